/*
 * Wraps the task in a one-shot idle source that owns the heap copy: the task runs once, and the
 * source's destroy callback below then frees it.
 */
#include "shell/gtk/main_loop.h"

#include <glib.h>

#include <memory>

namespace quorvel::gtk {

void runOnMainLoop(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace quorvel::gtk
