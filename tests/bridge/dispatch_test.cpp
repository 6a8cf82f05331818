// The bridge's contract with the interface: exact names, argument checks in declared order before anything
// runs, handlers on the worker pool, and failures in the one wire format.
#include "bridge/dispatch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/errors.h"

namespace quorvel::bridge {
namespace {

using nlohmann::json;

// Sends calls through a Bridge to small stand-alone commands and checks the Reply that comes back.
// A call is looked up in the CommandTable, its arguments are checked, its handler runs on a pool
// thread, and the result or exception becomes the Reply. The fixture gives each of its tests a
// fresh table, bridge and two-thread pool. The later tests build their own pools or WorkQueues,
// because they need exact thread counts. Their blocking handlers wait on an atomic release flag,
// which has to be set before those calls can finish.
class DispatchTest : public ::testing::Test {
 protected:
  // Commands are added after the bridge is built, here and again in a later test, so the bridge
  // has to see the table as it is at the time of the call.
  DispatchTest() : pool_(2), bridge_(table_, pool_) {
    // The order of the two ArgSpecs matters: when both keys are absent, the error must name path.
    // The last string is the prefix for failure messages.
    table_.add({"extract_pdf_pages",
                {ArgSpec{"path", ArgType::String}, ArgSpec{"expectedSha256", ArgType::String}},
                [this](const json& args) {
                  ran_ = true;
                  return CommandOutput::json(json{{"path", args["path"]}});
                },
                "PDF extraction task failed: "});
    // The false marks paths as optional; a call with limit alone is accepted.
    table_.add({"list",
                {ArgSpec{"limit", ArgType::Integer}, ArgSpec{"paths", ArgType::StringArray, false}},
                [](const json& args) { return CommandOutput::json(args["limit"]); }});
    table_.add({"throws_app", {}, [](const json&) -> CommandOutput {
                  throw AppError("Tag name cannot be empty.", "CloudRequestError", 402);
                }});
    // A BareError reaches the wire as a plain string, where an AppError becomes an object with
    // name, message and status.
    table_.add({"throws_bare", {}, [](const json&) -> CommandOutput {
                  throw BareError("error returned from database: (code: 5) database is locked");
                }});
    table_.add({"throws_other",
                {},
                [](const json&) -> CommandOutput { throw std::runtime_error("boom"); },
                "PDF inspection task failed: "});
    // The explicit length of 7 keeps the zero byte and the x after it. Built from the literal
    // alone, the string would end after the five bytes of "%PDF-".
    table_.add({"bytes", {}, [](const json&) { return CommandOutput::bytes(std::string("%PDF-\0x", 7)); }});
    // A thread id has no JSON form, so its hash is returned for comparison.
    table_.add({"where", {}, [](const json&) {
                  return CommandOutput::json(std::hash<std::thread::id>()(std::this_thread::get_id()));
                }});
  }

  // The order of these members matters: bridge_ is constructed from table_ and pool_, so it must
  // be declared after both, and it is then destroyed before them.
  WorkerPool pool_;
  CommandTable table_;
  Bridge bridge_;
  // Set on a pool thread and read on the test's thread, hence atomic.
  std::atomic<bool> ran_ = false;
};

TEST_F(DispatchTest, RejectsCallsBeforeRunningAnything) {
  struct Case {
    const char* name;
    const char* command;
    json args;
    Reply::Failure failure;
    const char* message;
  };
  const Case cases[] = {
      {"unknown name", "read_pdf", json::object(), Reply::Failure::UnknownCommand,
       "Command read_pdf not found"},
      {"other letter case", "Extract_PDF_Pages", json::object(), Reply::Failure::UnknownCommand,
       "Command Extract_PDF_Pages not found"},
      {"missing first key", "extract_pdf_pages", json{{"expectedSha256", "ab"}}, Reply::Failure::BadArguments,
       "command extract_pdf_pages missing required key path"},
      {"path checked before digest", "extract_pdf_pages", json::object(), Reply::Failure::BadArguments,
       "command extract_pdf_pages missing required key path"},
      {"path as a number", "extract_pdf_pages", json{{"path", 5}, {"expectedSha256", "ab"}},
       Reply::Failure::BadArguments,
       "invalid args `path` for command `extract_pdf_pages`: invalid type: integer `5`, expected a string"},
      {"null for a required string", "extract_pdf_pages",
       json{{"path", "/a.pdf"}, {"expectedSha256", nullptr}}, Reply::Failure::BadArguments,
       "invalid args `expectedSha256` for command `extract_pdf_pages`: invalid type: null, expected a "
       "string"},
      {"string for an integer", "list", json{{"limit", "5"}}, Reply::Failure::BadArguments,
       "invalid args `limit` for command `list`: invalid type: string \"5\", expected an integer"},
      {"array with a number", "list", json{{"limit", 5}, {"paths", json::array({"/a", 3})}},
       Reply::Failure::BadArguments,
       "invalid args `paths` for command `list`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = bridge_.callAndWait(c.command, json(c.args));
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.failure, c.failure);
    // Both sides are converted to plain json, so the comparison does not depend on the type that
    // reply.value uses.
    EXPECT_EQ(json(reply.value), json(c.message));
  }
  // Only extract_pdf_pages sets this flag, so it vouches for the rejected calls to that command.
  EXPECT_FALSE(ran_);
}

TEST_F(DispatchTest, TurnsEachKindOfFailureIntoTheWireFormat) {
  // Compared as text: the name, message, status order of an error object is part of the format.
  EXPECT_EQ(bridge_.callAndWait("throws_app", {}).failureBody().dump(),
            R"({"error":{"name":"CloudRequestError","message":"Tag name cannot be empty.","status":402}})");
  EXPECT_EQ(bridge_.callAndWait("throws_bare", {}).failureBody().dump(),
            R"({"error":"error returned from database: (code: 5) database is locked"})");
  EXPECT_EQ(bridge_.callAndWait("throws_other", {}).failureBody().dump(),
            R"({"error":"PDF inspection task failed: boom"})");
}

TEST_F(DispatchTest, KeepsTheKeyOrderOfRecords) {
  table_.add({"record", {}, [](const json&) {
                // Plain json sorts its keys and would give kind, ok, path. The expected text has
                // path first, so the order must survive from the handler to the reply.
                nlohmann::ordered_json record;
                record["path"] = "/a.pdf";
                record["kind"] = "file";
                record["ok"] = true;
                return CommandOutput::json(record);
              }});
  EXPECT_EQ(bridge_.callAndWait("record", {}).value.dump(), R"({"path":"/a.pdf","kind":"file","ok":true})");
}

TEST_F(DispatchTest, AnswersResultsAndBinaryBodies) {
  const Reply json_reply =
      bridge_.callAndWait("extract_pdf_pages", json{{"path", "/a.pdf"}, {"expectedSha256", "x"}});
  ASSERT_TRUE(json_reply.ok());
  EXPECT_EQ(json(json_reply.value), json({{"path", "/a.pdf"}}));
  // A whole number written as 7.0 passes the integer check. json compares 7 and 7.0 as equal, so
  // this does not pin down which form comes back.
  EXPECT_EQ(json(bridge_.callAndWait("list", json{{"limit", 7.0}}).value), json(7.0));

  const Reply binary = bridge_.callAndWait("bytes", {});
  ASSERT_EQ(binary.kind, Reply::Kind::Binary);
  EXPECT_EQ(binary.bytes, std::string("%PDF-\0x", 7));
}

TEST_F(DispatchTest, RunsHandlersOffTheCallingThread) {
  const auto caller = std::hash<std::thread::id>()(std::this_thread::get_id());
  // The caller is alive and waiting during the call, so its thread id cannot have been reused by a
  // pool thread.
  EXPECT_NE(bridge_.callAndWait("where", {}).value.get<std::size_t>(), caller);
}

TEST(WorkerPoolStop, AnswersQueuedCallsAsCancelledWithThePrefix) {
  // One thread is essential: the first call occupies it, which keeps the second in the queue for
  // stop() to cancel.
  WorkerPool pool(1);
  CommandTable table;
  std::atomic<bool> started = false;
  std::atomic<bool> release = false;
  table.add({"slow",
             {},
             [&](const nlohmann::json&) {
               started = true;
               while (!release) std::this_thread::yield();
               return CommandOutput::json(1);
             },
             "PDF folder scan failed: "});
  Bridge bridge(table, pool);
  // A promise accepts one value and throws on a second, so these also require that a call is not
  // answered twice.
  std::promise<Reply> first;
  std::promise<Reply> second;
  bridge.call("slow", {}, [&](Reply reply) { first.set_value(std::move(reply)); });
  bridge.call("slow", {}, [&](Reply reply) { second.set_value(std::move(reply)); });
  // Stop only once the first call runs; stopping earlier would rightly cancel both.
  while (!started) std::this_thread::yield();
  // Run on a separate thread because this one still has to set release. If stop() waits for the
  // running handler, calling it here would never return.
  std::thread stopper([&] { pool.stop(); });
  const Reply cancelled = second.get_future().get();  // answered by stop() while the first still runs
  // Set only after the cancelled reply has arrived. A stop() that let the running call finish
  // before answering the queue would hang on the line above.
  release = true;
  // Joining is required before the std::thread is destroyed, as destroying a joinable one ends the
  // program.
  stopper.join();
  EXPECT_EQ(first.get_future().get().value, 1);
  EXPECT_EQ(cancelled.value, "PDF folder scan failed: task was cancelled");
}

// Work of one kind fills its own queue only: while every file and cloud thread is held (and more of that work
// waits behind them), an interactive call still answers, and so does a search.
TEST(WorkQueuesTest, ACheapCallNeverWaitsBehindAnotherKindOfWork) {
  // With one thread per lane, a single blocked call holds the whole lane.
  LaneSizes sizes;
  sizes.interactive = 1;
  sizes.files = 1;
  sizes.search = 1;
  sizes.cloud = 1;
  WorkQueues queues(sizes);
  CommandTable table;
  std::atomic<bool> release = false;
  const auto blocking = [&](const nlohmann::json&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CommandOutput::json("slow");
  };
  table.add({"extract", {}, blocking});
  table.add({"analyze", {}, blocking});
  // No lane is set for this command, so it also checks that the default lane is not one of the two
  // being held.
  table.add({"settings", {}, [](const nlohmann::json&) { return CommandOutput::json("cheap"); }});
  table.add({"search", {}, [](const nlohmann::json&) { return CommandOutput::json("found"); }});
  table.setLane("extract", Lane::Files);
  table.setLane("analyze", Lane::Cloud);
  table.setLane("search", Lane::Search);
  Bridge bridge(table, queues);

  std::vector<std::future<Reply>> slow;
  // Two calls per held lane: the first takes the thread, the second waits behind it.
  for (const char* name : {"extract", "extract", "analyze", "analyze"}) {
    // The promise is shared because the callback outlives this turn of the loop, and because a
    // promise cannot be copied while a shared_ptr can.
    auto promise = std::make_shared<std::promise<Reply>>();
    slow.push_back(promise->get_future());
    bridge.call(name, {}, [promise](Reply reply) { promise->set_value(std::move(reply)); });
  }
  for (const char* name : {"settings", "search"}) {
    SCOPED_TRACE(name);
    auto answer = std::async(std::launch::async, [&] { return bridge.callAndWait(name, {}); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok());
  }
  // A zero wait only polls. All four must still be unanswered, or the quick replies above would
  // not show that the lanes are separate.
  for (auto& call : slow) EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before the get() calls below, which would otherwise wait for handlers that never
  // return.
  release = true;
  for (auto& call : slow) EXPECT_EQ(call.get().value, "slow");
  queues.stop();
}

TEST(WorkQueuesTest, ANameMustBeRegisteredToChangeItsQueue) {
  CommandTable table;
  // A lane can be set only after add(), so a mistyped name fails during set-up instead of leaving
  // a command in the wrong queue.
  EXPECT_THROW(table.setLane("missing", Lane::Files), std::logic_error);
}

// The files lane follows the processors this process may run on (taskset, a container's cpuset), never
// fewer than two; measured on this thread with its affinity narrowed, then put back.
TEST(WorkQueuesTest, TheFilesLaneIsSizedToTheAllowedProcessors) {
  // The set is cleared first, and pid 0 means the calling thread.
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // The numbers are collected because allowed processors need not start at 0 or be adjacent.
    // With 2 and 5 allowed, a mask naming only processor 0 could be refused.
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  }
  struct Case {
    std::size_t processors;
    std::size_t lane;
  };
  // One processor still gives two threads, the lower limit; from two upward the lane equals the
  // count.
  for (const Case c : {Case{1, 2}, Case{2, 2}, Case{3, 3}}) {
    // A machine with too few processors skips the case, since it cannot be narrowed to that many.
    if (allowed.size() < c.processors) continue;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (std::size_t i = 0; i < c.processors; ++i) CPU_SET(allowed[i], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    const std::size_t lane = LaneSizes::forThisMachine().files;
    // Restored before the result is checked, so a wrong size does not leave this thread, or
    // threads it starts later, confined to the narrowed set.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(lane, c.lane) << c.processors << " processors";
  }
  if (allowed.size() > 2) {
    // Above two the lower limit plays no part, so the full count is expected, with no cap.
    EXPECT_EQ(LaneSizes::forThisMachine().files, allowed.size());
  }
}

}  // namespace
}  // namespace quorvel::bridge
