// The shell services of the headless shell in a form tests drive: dialogs answer from a queue the test
// fills, opened URLs and revealed items are recorded instead of leaving the machine, and every request
// is kept so a test can check what the interface asked for. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "shell/assets/plugin_commands.h"

namespace quorvel::headless {

class TestServices final : public shell::ShellServices {
 public:
  // Queues answers in order. For the open dialog an answer is null (cancelled), a path or a list of
  // paths; for the message dialog it is the label of the button to press.
  void queueDialogAnswers(const std::vector<nlohmann::json>& answers);
  // {"dialogs": [requests, in order], "openedUrls": [...], "revealedItems": [...], "pendingAnswers": n}
  nlohmann::json state() const;

  // Writes a page's indexed text as it stands, bypassing the rule that a usable text is never replaced: how
  // tests plant the text an older extraction left behind. Set by the program that owns the database.
  using PageTextPlanter =
      std::function<void(const std::string& paperId, std::int64_t pageNumber, const std::string& text)>;
  void setPageTextPlanter(PageTextPlanter planter);
  // Runs the planter; throws std::logic_error when none is set.
  void plantPageText(const std::string& paperId, std::int64_t pageNumber, const std::string& text);

  void openDialog(const shell::OpenDialogRequest& request, shell::Respond reply) override;
  void saveDialog(const shell::SaveDialogRequest& request, shell::Respond reply) override;
  void messageDialog(const shell::MessageDialogRequest& request, shell::Respond reply) override;
  void openUrl(const std::string& url, shell::Respond reply) override;
  void revealItemInDir(const std::string& path, shell::Respond reply) override;

 private:
  // The next queued answer, or nullopt when the queue is empty (the dialog then counts as dismissed).
  std::optional<nlohmann::json> nextAnswer(nlohmann::json request);

  mutable std::mutex mutex_;
  PageTextPlanter planter_;
  std::deque<nlohmann::json> answers_;
  std::vector<nlohmann::json> dialogs_;
  std::vector<std::string> openedUrls_;
  std::vector<std::string> revealedItems_;
};

}  // namespace quorvel::headless
