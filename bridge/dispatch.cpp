/*
 * Takes a call from its name to exactly one Reply. Bridge::call answers a failed lookup or
 * argument check at once; otherwise it queues a job in which runHandler turns the handler's output
 * or exception into the reply. callAndWait is the same path with a future at its end.
 */
#include "bridge/dispatch.h"

#include <future>
#include <memory>

#include "common/errors.h"

namespace quorvel::bridge {
namespace {

Reply failure(Reply::Failure why, nlohmann::ordered_json error) {
  Reply reply;
  reply.kind = Reply::Kind::Failure;
  reply.failure = why;
  reply.value = std::move(error);
  return reply;
}

Reply runHandler(const Command& command, const nlohmann::json& args) {
  try {
    CommandOutput output = command.handler(args);
    Reply reply;
    if (output.binary) {
      reply.kind = Reply::Kind::Binary;
      reply.bytes = std::move(*output.binary);
    } else {
      reply.value = std::move(output.value);
    }
    return reply;
  } catch (const AppError& error) {
    nlohmann::ordered_json body{{"name", error.name()}, {"message", error.what()}};
    if (error.status()) body["status"] = *error.status();
    return failure(Reply::Failure::Failed, std::move(body));
  } catch (const BareError& error) {
    return failure(Reply::Failure::Failed, error.what());
  } catch (const std::exception& error) {
    // Only exceptions that neither type above covers get the command's prefix; a BareError's
    // message goes out unchanged.
    return failure(Reply::Failure::Failed, command.failurePrefix + error.what());
  } catch (...) {
    return failure(Reply::Failure::Failed, command.failurePrefix + "the task failed with an unknown error");
  }
}

}  // namespace

void Bridge::call(const std::string& name, nlohmann::json&& args, std::function<void(Reply)> done) const {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    done(failure(Reply::Failure::UnknownCommand, "Command " + name + " not found"));
    return;
  }
  try {
    checkArgs(name, args, command->args);
  } catch (const ArgumentError& error) {
    done(failure(Reply::Failure::BadArguments, error.what()));
    return;
  }
  // Shared because std::function must be copyable: copies of the job then share one argument
  // value. The command is held by pointer, so the table has to outlive the queued jobs.
  auto shared = std::make_shared<nlohmann::json>(std::move(args));
  queues_->submit(command->lane, [command, shared, done = std::move(done)](bool cancelled) {
    if (cancelled) {
      done(failure(Reply::Failure::Failed, command->failurePrefix + "task was cancelled"));
      return;
    }
    done(runHandler(*command, *shared));
  });
}

Reply Bridge::callAndWait(const std::string& name, nlohmann::json&& args) const {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  // The promise is shared for the same reason. Calling this from a worker can deadlock if the job
  // needs the very thread that is waiting.
  call(name, std::move(args), [promise](Reply reply) { promise->set_value(std::move(reply)); });
  return answer.get();
}

}  // namespace quorvel::bridge
