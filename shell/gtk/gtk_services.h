// The desktop shell's services: the native open dialog (GtkFileChooserNative), message dialogs with custom
// button labels, and the opener that hands URLs and folders to the desktop. Main loop only; every answer is
// given on the main loop once the person has answered or the desktop has taken the request.
#pragma once

#include <gtk/gtk.h>

#include "shell/assets/plugin_commands.h"

namespace quorvel::gtk {

class GtkServices final : public shell::ShellServices {
 public:
  // `parent` is the window dialogs belong to; it must outlive this object.
  explicit GtkServices(GtkWindow* parent) : parent_(parent) {}

  void openDialog(const shell::OpenDialogRequest& request, shell::Respond reply) override;
  void saveDialog(const shell::SaveDialogRequest& request, shell::Respond reply) override;
  void messageDialog(const shell::MessageDialogRequest& request, shell::Respond reply) override;
  void openUrl(const std::string& url, shell::Respond reply) override;
  void revealItemInDir(const std::string& path, shell::Respond reply) override;

 private:
  GtkWindow* parent_;
};

}  // namespace quorvel::gtk
