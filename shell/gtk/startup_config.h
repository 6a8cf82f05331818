// Builds the shell configuration on a thread of its own with an 8 MiB stack and waits for it. The desktop
// program cannot run without it, so both failures end the process here with status 101.
#pragma once

#include <functional>

#include "shell/assets/shell_config.h"

namespace quorvel::gtk {

// Runs `build` on the configuration thread and returns its result. If the thread cannot be created, prints
// "unable to create thread with 8MiB stack"; if `build` throws, prints that the generated configuration
// context panicked during its creation. Either way the process exits with status 101.
shell::ShellConfig buildConfigOnLargeStack(const std::function<shell::ShellConfig()>& build);

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

}  // namespace quorvel::gtk
