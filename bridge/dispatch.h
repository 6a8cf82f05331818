// Runs one call of the command table: name lookup, argument check, the handler as one job on the queue of
// its kind (bridge/work_queues.h), and the one place where failures become the wire format every shell sends:
//   bare failure      {"error": "<message>"}
//   application error {"error": {"name": "...", "message": "...", "status": <number, optional>}}
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/command_table.h"
#include "bridge/work_queues.h"
#include "bridge/worker_pool.h"

namespace quorvel::bridge {

struct Reply {
  enum class Kind { Json, Binary, Failure };
  // Why a call failed; shells map it to a transport status (HTTP 404, 400, 500).
  enum class Failure { None, UnknownCommand, BadArguments, Failed };

  Kind kind = Kind::Json;
  Failure failure = Failure::None;
  nlohmann::ordered_json value;  // the result (Json) or the error: a string or {name, message, status}
  std::string bytes;             // the body of a Binary reply

  bool ok() const { return kind != Kind::Failure; }
  // The status a transport that speaks HTTP answers with: 200, or 404, 400, 500 by the kind of failure.
  int httpStatus() const {
    switch (failure) {
      case Failure::None:
        return 200;
      case Failure::UnknownCommand:
        return 404;
      case Failure::BadArguments:
        return 400;
      case Failure::Failed:
        return 500;
    }
    return 500;
  }
  // {"error": value} for a failure.
  nlohmann::ordered_json failureBody() const { return nlohmann::ordered_json{{"error", value}}; }
};

class Bridge {
 public:
  Bridge(const CommandTable& table, WorkQueues& queues) : table_(table), queues_(&queues) {}
  // Every command on one pool, whatever its lane.
  Bridge(const CommandTable& table, WorkerPool& pool)
      : table_(table), sharedQueues_(std::make_shared<WorkQueues>(pool)), queues_(sharedQueues_.get()) {}

  // Answers exactly once through `done`: on the calling thread for an unknown name or bad arguments,
  // otherwise on a worker thread after the handler finished (or was cancelled). `args` is moved into the
  // job, never copied: a deeply nested value costs nothing more on the way.
  void call(const std::string& name, nlohmann::json&& args, std::function<void(Reply)> done) const;

  // Blocks the calling thread until the answer is there; for shells whose receiving threads may wait.
  Reply callAndWait(const std::string& name, nlohmann::json&& args) const;

 private:
  const CommandTable& table_;
  std::shared_ptr<WorkQueues> sharedQueues_;
  WorkQueues* queues_;
};

}  // namespace quorvel::bridge
