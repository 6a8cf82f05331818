// The two ways an operation of this program fails, decided where the failure happens and turned into the
// bridge's wire format in one place (bridge/dispatch.cpp).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {

// An application error: a fixed English sentence that the screens show as it stands. `name` is the error
// kind the interface sees ("Error", "CloudOfflineError", ...); `status` is the HTTP status where one applies.
class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& message, std::string name = "Error", std::optional<int> status = {})
      : std::runtime_error(message), name_(std::move(name)), status_(status) {}

  const std::string& name() const { return name_; }
  std::optional<int> status() const { return status_; }

 private:
  std::string name_;
  std::optional<int> status_;
};

// A bare failure: database, file-system or library text. It reaches the interface as a plain message
// string, which the screens replace with their own fallback text.
class BareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel
