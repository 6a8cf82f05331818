/*
 * Answers dialogs and link requests from a script. Each dialog method turns its request into JSON
 * and passes it to nextAnswer, which records it and takes the oldest queued answer; the method
 * then checks that answer's shape before replying. One mutex guards the members and is held only
 * while they are touched, so replies and the planter run after it is released. An answer must be
 * queued before its dialog opens, since nothing waits for one.
 */
#include "shell/headless/test_services.h"

#include <stdexcept>

namespace quorvel::headless {
namespace {

// An empty array passes, so a queued [] reaches dialogAnswer as no paths, not as a failure.
bool isPathList(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

}  // namespace

void TestServices::queueDialogAnswers(const std::vector<nlohmann::json>& answers) {
  std::lock_guard lock(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

nlohmann::json TestServices::state() const {
  std::lock_guard lock(mutex_);
  return {{"dialogs", dialogs_},
          {"openedUrls", openedUrls_},
          {"revealedItems", revealedItems_},
          {"pendingAnswers", answers_.size()}};
}

std::optional<nlohmann::json> TestServices::nextAnswer(nlohmann::json request) {
  std::lock_guard lock(mutex_);
  // Recorded even when no answer is queued, and under the same lock as the pop, so requests are
  // listed in the order they took their answers.
  dialogs_.push_back(std::move(request));
  if (answers_.empty()) return std::nullopt;
  nlohmann::json answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void TestServices::openDialog(const shell::OpenDialogRequest& request, shell::Respond reply) {
  // Created as an array so that a request without filters is recorded with [] and not null.
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& filter : request.filters) {
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  nlohmann::json asked{{"dialog", "open"},
                       {"multiple", request.multiple},
                       {"directory", request.directory},
                       {"filters", filters}};
  if (request.title) asked["title"] = *request.title;
  const auto answer = nextAnswer(std::move(asked));
  if (!answer || answer->is_null()) return reply(shell::jsonReply(nullptr));
  std::vector<std::string> paths;
  if (answer->is_string()) {
    paths.push_back(answer->get<std::string>());
  } else if (isPathList(*answer)) {
    paths = answer->get<std::vector<std::string>>();
  } else {
    // The unusable answer has already left the queue, so the next dialog gets the one after it.
    return reply(shell::bareFailure("The queued dialog answer is not a path or a list of paths"));
  }
  reply(shell::jsonReply(shell::dialogAnswer(paths, request.multiple)));
}

void TestServices::saveDialog(const shell::SaveDialogRequest& request, shell::Respond reply) {
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& filter : request.filters) {
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  nlohmann::json asked{{"dialog", "save"}, {"filters", filters}};
  if (request.title) asked["title"] = *request.title;
  if (request.defaultName) asked["defaultName"] = *request.defaultName;
  const auto answer = nextAnswer(std::move(asked));
  if (!answer || answer->is_null()) return reply(shell::jsonReply(nullptr));
  if (!answer->is_string()) return reply(shell::bareFailure("The queued dialog answer is not a path"));
  reply(shell::jsonReply(*answer));
}

void TestServices::messageDialog(const shell::MessageDialogRequest& request, shell::Respond reply) {
  nlohmann::json asked{{"dialog", "message"},
                       {"message", request.message},
                       {"kind", request.kind},
                       {"okLabel", request.okLabel}};
  if (request.title) asked["title"] = *request.title;
  if (request.cancelLabel) asked["cancelLabel"] = *request.cancelLabel;
  const auto answer = nextAnswer(std::move(asked));
  // With buttons "Delete" and "Keep" (cancel), an empty queue, a null or a number answers "Keep";
  // without a cancel button it answers the OK label.
  const std::string dismissed = request.cancelLabel.value_or(request.okLabel);
  if (!answer || !answer->is_string()) return reply(shell::jsonReply(dismissed));
  const std::string label = answer->get<std::string>();
  // An unset cancelLabel equals no string, so a dialog with one button accepts only okLabel.
  if (label != request.okLabel && label != request.cancelLabel) {
    return reply(shell::bareFailure("The queued answer \"" + label + "\" is not a button of this dialog"));
  }
  reply(shell::jsonReply(label));
}

void TestServices::openUrl(const std::string& url, shell::Respond reply) {
  {
    // The inner block drops the lock before the reply: the mutex is not recursive, so a reply that
    // called state() on this thread could not take it again.
    std::lock_guard lock(mutex_);
    openedUrls_.push_back(url);
  }
  reply(shell::jsonReply(nullptr));
}

void TestServices::revealItemInDir(const std::string& path, shell::Respond reply) {
  {
    std::lock_guard lock(mutex_);
    revealedItems_.push_back(path);
  }
  reply(shell::jsonReply(nullptr));
}

void TestServices::setPageTextPlanter(PageTextPlanter planter) {
  std::lock_guard lock(mutex_);
  planter_ = std::move(planter);
}

void TestServices::plantPageText(const std::string& paperId, std::int64_t pageNumber,
                                 const std::string& text) {
  PageTextPlanter planter;
  {
    std::lock_guard lock(mutex_);
    // Copied so the planter runs unlocked: its database work does not hold up dialogs, and
    // setPageTextPlanter may replace it meanwhile.
    planter = planter_;
  }
  if (!planter) throw std::logic_error("this shell cannot plant page text");
  planter(paperId, pageNumber, text);
}

}  // namespace quorvel::headless
