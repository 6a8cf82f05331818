/*
 * Runs the build callback on a pthread with an enlarged stack and joins it. The outcome travels
 * back through a ConfigJob on the caller's stack, which the join keeps valid.
 */
#include "shell/gtk/startup_config.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace quorvel::gtk {
namespace {

struct ConfigJob {
  const std::function<shell::ShellConfig()>* build;
  std::optional<shell::ShellConfig> result;
  std::string failure;
};

void* runConfigJob(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  // Nothing may escape a thread's entry function, or std::terminate would end the process without
  // the message; failures are stored for the caller instead.
  try {
    job->result = (*job->build)();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "quorvel: " << message << std::endl;
  std::exit(101);
}

}  // namespace

shell::ShellConfig buildConfigOnLargeStack(const std::function<shell::ShellConfig()>& build) {
  ConfigJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error code rather than setting errno, so the first failure is
  // kept in status and given to strerror.
  int status = pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, runConfigJob, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
  pthread_join(thread, nullptr);
  if (!job.result) {
    fail("the generated configuration context panicked during its creation: " + job.failure);
  }
  return std::move(*job.result);
}

}  // namespace quorvel::gtk
