// SPDX-License-Identifier: MIT
// The page protocol over a fake transport: message kinds, refusals, the order of answers and
// events, and the one-at-a-time rule, with a small command table of its own.
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/helpers.h"

namespace torvane::shell {
namespace {

using namespace std::chrono_literals;

// Holds task commands until a test lets them go.
struct Gate {
  // The mutex guards open; tests set it through set() while task commands block in wait() on
  // worker threads.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  // Blocks until open is true. The predicate form re-checks after spurious wake-ups and returns at
  // once if the gate is already open.
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
  // Changes open under the lock, then wakes every waiter, since several task commands may be
  // blocked on the gate at once.
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
    }
    changed.notify_all();
  }
};

// The commands are capture-free lambdas in a file-scope table, so they reach the test only through
// globals. SetUp closes the gate and TearDown opens it, so no worker stays blocked after a test
// ends.
Gate gate;
// Counts runs of echo, the one main command that touches it, so a test can show that no command
// ran at all.
int main_runs = 0;

// clang-format off
const std::vector<Command> fake_commands = {
  {"echo", {{"text"}}, Runs::main,
   [](const Values& v, EventSink&) -> Answer { ++main_runs; return Json(*v[0]); }},
  {"wait", {}, Runs::task,
   [](const Values&, EventSink&) -> Answer { gate.wait(); return Json("waited"); }},
  {"emit", {}, Runs::task,
   [](const Values&, EventSink& events) -> Answer {
     // The event goes out before the gate is waited on, so the test can see the event's script
     // while the answer is still held back.
     events.emit("progress", Json{{"at", 1}});
     gate.wait();
     return Json("emitted");
   }},
  {"single", {}, Runs::task,
   [](const Values&, EventSink&) -> Answer { gate.wait(); return Json("single done"); },
   "Already running"},
  {"refuse", {}, Runs::main,
   [](const Values&, EventSink&) -> Answer { return std::unexpected<Error>("No such game"); }},
  {"give_up", {}, Runs::task,
   [](const Values&, EventSink&) -> Answer {
     // Returns an error of kind cancelled rather than the default kind, so the test can check that
     // the kind survives the trip from the worker to the page.
     return std::unexpected(Error(ErrorKind::cancelled, "Cancelled"));
   }},
  {"stoppable", {}, Runs::task,
   [](const Values&, EventSink&, StopToken stop) -> Answer {
     // A command may take a StopToken as a third parameter; its answer shows whether a stop had
     // been requested by the time it ran.
     return Json(stop.stop_requested() ? "stopped" : "ran");
   }},
};
// clang-format on

// The main loop is the test's own thread: posted jobs run when the test says so.
class FakeTransport final : public Transport {
 public:
  // Queues the job and wakes run_posted. The ticket is this job's position among all posts, and
  // with hand_over set the posting thread then waits until run_posted has run at least that many
  // jobs.
  void post(std::function<void()> job) override {
    std::unique_lock lock(mutex_);
    posted_.push_back(std::move(job));
    const std::size_t ticket = ++posted_count_;
    arrived_.notify_all();
    // A main loop that runs the job before the posting thread moves on: whatever that
    // thread still holds is then released after the job.
    if (hand_over) ran_.wait(lock, [&] { return ran_count_ >= ticket; });
  }
  // Records the script in seen rather than running it, so events and replies land in one ordered
  // record.
  void evaluate(const std::string& script) override { seen.push_back("script " + script); }
  // Answers synchronously with the preset folder. An unset folder stands for a cancelled picker,
  // which the bridge answers with null.
  void pick_folder(const std::string& title, const std::string& start,
                   std::function<void(std::optional<std::string>)> chosen) override {
    seen.push_back("picker " + title + " at " + start);
    chosen(folder);
  }
  void pick_file(const std::string& title,
                 std::function<void(std::optional<std::string>)> chosen) override {
    seen.push_back("file picker " + title);
    chosen(file);
  }
  // The bridge compares this with its own page before running anything; tests change uri to play
  // another page.
  std::string page_uri() override { return uri; }

  // Waits for `count` posted jobs and runs them in the order posted.
  void run_posted(std::size_t count) {
    // Each round waits for a job, then runs it with the lock released, so a job may post again,
    // since post takes the same mutex, without deadlock.
    for (std::size_t i = 0; i < count; ++i) {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return !posted_.empty(); });
      auto job = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      job();
      // Destroys the job and its captures here on the test thread before the run is counted. A
      // hand-over post therefore resumes only after that release, which
      // ATaskReplyIsReleasedOnTheMainThread relies on.
      job = nullptr;
      lock.lock();
      // Raising ran_count_ under the lock and notifying lets a post waiting for its ticket
      // continue.
      ++ran_count_;
      ran_.notify_all();
    }
  }

  std::string uri = "torvane://app/index.html";
  std::optional<std::string> folder;
  std::optional<std::string> file;
  // It is filled both from the test thread and from posted jobs, which also run on the test
  // thread.
  std::vector<std::string> seen;  // scripts, dialogs and replies, in order
  // Off by default, so a worker posting an answer does not block until a test calls run_posted.
  bool hand_over = false;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable ran_;
  // posted_count_ numbers the posts and ran_count_ the completed runs. Both only grow, so a ticket
  // once reached stays reached.
  std::size_t posted_count_ = 0;
  std::size_t ran_count_ = 0;
  std::deque<std::function<void()>> posted_;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The gate and main_runs are globals shared by every test, so each test starts with the gate
  // closed and the count at zero.
  void SetUp() override {
    gate.set(false);
    main_runs = 0;
  }
  void TearDown() override { gate.set(true); }

  // The reply callback appends to the same seen vector as the transport, so replies and scripts
  // appear in the order they happened.
  void send(std::string_view message) {
    bridge.receive(message, [this](const std::string& text) { transport.seen.push_back(text); });
  }

  FakeTransport transport;
  // Members are built in declaration order, so the transport exists before the bridge that holds
  // it and is destroyed after it.
  Bridge bridge{transport, fake_commands};
};

// Adds an extra key "deep" holding `arrays` nested empty arrays. With the outer object at level 1
// and args at level 2, 62 arrays reach level 64 and are accepted, while 63 reach level 65 and are
// refused, as the cases below expect.
std::string nested(int arrays) {
  return R"({"invoke":"echo","args":{"text":"deep","deep":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}";
}

// Unknown keys in args are ignored. A title or defaultPath of the wrong type becomes an empty
// string, whereas a picker message whose payload is not an object, an empty object, a top-level
// array, cut-off JSON or an empty message all get the same "does not understand" reply.
TEST_F(BridgeTest, AnswersEachKindOfMessage) {
  transport.folder = "/home/me/Games";
  transport.file = "/home/me/Boots.zip";
  const struct {
    std::string message;
    std::vector<std::string> seen;
  } cases[] = {
      {R"({"invoke":"echo","args":{"text":"hi","extra":1}})", {R"({"ok":"hi"})"}},
      {R"({"invoke":"echo"})",
       {R"({"error":{"kind":"other","message":"invalid args `text` for command `echo`: command echo missing required key text"}})"}},
      {R"({"invoke":"refuse"})", {R"({"error":{"kind":"other","message":"No such game"}})"}},
      {R"({"invoke":"nope","args":{}})",
       {R"({"error":{"kind":"other","message":"command nope not found"}})"}},
      {R"({"invoke":5})",
       {R"({"error":{"kind":"other","message":"the command name is not a text"}})"}},
      {R"({"pickFolder":{"title":"Pick","defaultPath":"/home"}})",
       {"picker Pick at /home", R"({"ok":"/home/me/Games"})"}},
      {R"({"pickFolder":{"title":7}})", {"picker  at ", R"({"ok":"/home/me/Games"})"}},
      {R"({"pickFolder":"now"})",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {R"({"pickFile":{"title":"Add"}})", {"file picker Add", R"({"ok":"/home/me/Boots.zip"})"}},
      {R"({"pickFile":{"title":["Add"]}})", {"file picker ", R"({"ok":"/home/me/Boots.zip"})"}},
      {R"({"pickFile":true})",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {R"({})",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {R"([{"invoke":"echo"}])",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {R"({"invoke":"echo",)",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {"",
       {R"({"error":{"kind":"other","message":"the shell does not understand this message"}})"}},
      {nested(62), {R"({"ok":"deep"})"}},
      {nested(63),
       {R"({"error":{"kind":"other","message":"invalid args: the message is nested deeper than 64 levels"}})"}},
      {nested(200000),
       {R"({"error":{"kind":"other","message":"invalid args: the message is nested deeper than 64 levels"}})"}},
  };
  // seen is cleared for each case, so every row lists only what its own message produced, pickers
  // included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    transport.seen.clear();
    send(c.message);
    EXPECT_EQ(transport.seen, c.seen);
  }
}

// With neither title nor defaultPath given, both reach the picker as empty strings, and the unset
// folder gives an ok of null.
TEST_F(BridgeTest, CancelledPickerAnswersNull) {
  send(R"({"pickFolder":{}})");
  EXPECT_EQ(transport.seen, (std::vector<std::string>{"picker  at ", R"({"ok":null})"}));
}

// Only the transport's default uri may run commands. Another scheme, another host under the same
// scheme, about:blank and an empty uri all get the refusal for both invoke and pickFolder, and no
// picker is opened.
TEST_F(BridgeTest, RunsNothingForAnotherPage) {
  for (const char* uri : {"http://127.0.0.1:8080/", "asset://localhost/%2Fstore%2Fa.html",
                          "torvane://other/index.html", "about:blank", ""}) {
    SCOPED_TRACE(uri);
    transport.uri = uri;
    transport.seen.clear();
    send(R"({"invoke":"echo","args":{"text":"hi"}})");
    send(R"({"pickFolder":{}})");
    EXPECT_EQ(
        transport.seen,
        std::vector<std::string>(
            2, R"({"error":{"kind":"other","message":"Command not available on this page"}})"));
  }
  // Shows that echo's function itself never ran, not merely that its answer was replaced.
  EXPECT_EQ(main_runs, 0);
}

// Main commands answer inside send itself, so both echoes are seen while wait is still blocked.
// The task's answer arrives only through a posted job once the gate is open.
TEST_F(BridgeTest, MainCommandsAnswerInArrivalOrderBeforeAnEarlierTask) {
  send(R"({"invoke":"echo","args":{"text":"first"}})");
  send(R"({"invoke":"wait"})");
  send(R"({"invoke":"echo","args":{"text":"second"}})");
  EXPECT_EQ(transport.seen, (std::vector<std::string>{R"({"ok":"first"})", R"({"ok":"second"})"}));
  gate.set(true);
  // The worker posts the task's answer to the main loop; it reaches seen only when the test runs
  // that job.
  transport.run_posted(1);
  EXPECT_EQ(transport.seen.back(), R"({"ok":"waited"})");
}

TEST_F(BridgeTest, AnEventDuringATaskReachesThePageBeforeItsAnswer) {
  send(R"({"invoke":"emit"})");
  // The first posted job is the event's script, sent while emit still waits on the closed gate.
  transport.run_posted(1);
  EXPECT_EQ(transport.seen,
            std::vector<std::string>{R"(script window.__torvaneDispatch("progress", {"at":1}))"});
  gate.set(true);
  transport.run_posted(1);
  EXPECT_EQ(transport.seen.back(), R"({"ok":"emitted"})");
}

// The page tells a cancel from a failure by the kind alone, as the answer of a task carries
// it across threads.
TEST_F(BridgeTest, AFailureReachesThePageWithItsKind) {
  // The cancelled answer arrives through a posted job, like every task answer.
  send(R"({"invoke":"give_up"})");
  transport.run_posted(1);
  EXPECT_EQ(transport.seen,
            std::vector<std::string>{R"({"error":{"kind":"cancelled","message":"Cancelled"}})"});
}

// Each dropped file set is one posted event; the quotes inside a path are escaped in the JSON
// given to the script.
TEST_F(BridgeTest, DroppedFilesReachThePageAsPaths) {
  bridge.files_dropped({"/home/me/Gold \"Boots\".zip", "/tmp/x.bundle"});
  transport.run_posted(1);
  EXPECT_EQ(
      transport.seen,
      std::vector<std::string>{
          R"(script window.__torvaneDispatch("files-dropped", {"paths":["/home/me/Gold \"Boots\".zip","/tmp/x.bundle"]}))"});
}

// The second call is refused at once with the command's own text while the first is held at the
// gate. Once the first has answered, a new call is accepted and runs again.
TEST_F(BridgeTest, RefusesASecondCallOfAOneAtATimeTaskWhileTheFirstRuns) {
  send(R"({"invoke":"single"})");
  send(R"({"invoke":"single"})");
  EXPECT_EQ(transport.seen,
            std::vector<std::string>{R"({"error":{"kind":"other","message":"Already running"}})"});
  gate.set(true);
  transport.run_posted(1);
  EXPECT_EQ(transport.seen.back(), R"({"ok":"single done"})");
  send(R"({"invoke":"single"})");
  transport.run_posted(1);
  EXPECT_EQ(transport.seen.back(), R"({"ok":"single done"})");
}

// Links that arrive before the page asks are held, and the first takeLinks returns them in order,
// a link the parser refuses included as an error entry. Once the page has asked, its next
// takeLinks returns an empty list and later links come as add-link events through posted scripts.
TEST_F(BridgeTest, LinksWaitForThePageThenArriveAsEvents) {
  bridge.receive_link("torvane://add?url=https%3A%2F%2Fexample.org%2Fa.zip&name=Gold");
  bridge.receive_link("torvane://add?url=file%3A%2F%2F%2Fetc%2Fpasswd");
  EXPECT_TRUE(transport.seen.empty());
  send(R"({"takeLinks":true})");
  const std::string waiting =
      R"x({"ok":[{"url":"https://example.org/a.zip","host":"example.org","name":"Gold","sha256":null},)x"
      R"x({"error":"This link cannot be used: the address is not a web address (http or https)"}]})x";
  EXPECT_EQ(transport.seen, std::vector<std::string>{waiting});
  transport.seen.clear();
  send(R"({"takeLinks":true})");
  bridge.receive_link("torvane://add?url=http%3A%2F%2F127.0.0.1%2Fb");
  transport.run_posted(1);
  const std::string event =
      R"x(script window.__torvaneDispatch("add-link", {"url":"http://127.0.0.1/b","host":"127.0.0.1","name":null,"sha256":null}))x";
  EXPECT_EQ(transport.seen, (std::vector<std::string>{R"({"ok":[]})", event}));
}

// The backend's reply holds web-view objects that may only be released on the main thread,
// however the worker and the main loop interleave.
TEST_F(BridgeTest, ATaskReplyIsReleasedOnTheMainThread) {
  // With hand_over set, a worker posting the answer waits until the test thread has run that job,
  // so the worker's release of its own references can happen on either side of the job's run.
  transport.hand_over = true;
  gate.set(true);
  // Three rounds give the worker and the test thread more than one chance to interleave
  // differently.
  for (int round = 0; round < 3; ++round) {
    std::promise<std::thread::id> released;
    {
      // The witness is copied into the reply callback and this scope's copy ends at the closing
      // brace. The bridge then holds the last owner, and the deleter records the thread that drops
      // it.
      std::shared_ptr<int> witness(new int(0), [&released](int* value) {
        released.set_value(std::this_thread::get_id());
        delete value;
      });
      bridge.receive(R"({"invoke":"wait"})",
                     [this, witness](const std::string& text) { transport.seen.push_back(text); });
    }
    transport.run_posted(1);
    auto where = released.get_future();
    // Bounds the wait, so a reply that is never released fails the test instead of hanging it.
    ASSERT_EQ(where.wait_for(test::patience), std::future_status::ready);
    EXPECT_EQ(where.get(), std::this_thread::get_id()) << "round " << round;
    EXPECT_EQ(transport.seen.back(), R"({"ok":"waited"})");
  }
}

// A Cancel that comes while a stoppable task still waits for a worker reaches it once it runs.
TEST_F(BridgeTest, ACancelReachesATaskStillWaitingForAWorker) {
  // The stoppable call is sent after four calls held by the gate, and the cancel is issued before
  // the gate opens.
  for (int i = 0; i < 4; ++i) send(R"({"invoke":"wait"})");
  send(R"({"invoke":"stoppable"})");
  cancel_running_installs();
  gate.set(true);
  // There are five posted answers: the four waits and the stoppable call, which must report
  // exactly one stop.
  transport.run_posted(5);
  EXPECT_EQ(std::ranges::count(transport.seen, std::string(R"({"ok":"stopped"})")), 1);
  // A later call has a stop request of its own.
  send(R"({"invoke":"stoppable"})");
  // The new call starts with a fresh stop request, so the earlier cancel does not reach it and it
  // answers "ran".
  transport.run_posted(1);
  EXPECT_EQ(transport.seen.back(), R"({"ok":"ran"})");
}

}  // namespace
}  // namespace torvane::shell
