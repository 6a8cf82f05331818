// Hands work to the GTK main loop from any thread. GTK and WebKit objects are touched only there.
#pragma once

#include <functional>

namespace quorvel::gtk {

// Queues `task` to run once on the default main context; safe from any thread.
void runOnMainLoop(std::function<void()> task);

}  // namespace quorvel::gtk
