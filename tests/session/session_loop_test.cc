// The session loop against fakes: every port and every line of the view is
// recorded as an event, and a fake clock moves only when the loop waits or
// pauses, so the loop's decisions are checked exactly and without sleeping.

#include "session/session_loop.h"

#include <algorithm>
#include <deque>
#include <new>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "console/progress.h"

namespace orvik {
namespace {

using namespace std::chrono;
using events = std::vector<std::string>;

system_clock::time_point at(const char* text) {
  system_clock::time_point t;
  EXPECT_TRUE(parseRfc3339(text, t)) << text;
  return t;
}

// The fixed fields carry no meaning for these tests; the fakes tell tasks apart by the identifier
// alone.
agentTask task(const char* id) { return agentTask{id, "diagnostic.basic_info", "", 0, nullptr}; }

TEST(SessionLoopTest, ShouldExtendSession) {
  const auto now = at("2026-01-10T12:00:00Z");
  struct {
    const char* Expiry;
    bool Want;
  } cases[] = {
      {"2026-01-10T12:15:00Z", true},
      {"2026-01-10T12:31:00Z", false},
      {"2026-01-10T12:29:59.9Z", true},
      {"2026-01-10T12:30:00Z", false},
      {"2026-01-10T13:15:00+01:00", true},
      {"2026-01-10T07:01:00-05:30", false},
      {"2026-01-10T11:00:00Z", true},
      {"not a time", false},
      {"", false},
      {"9999-12-31T23:59:59Z", false},
      {"0001-01-01T00:00:00Z", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldExtendSession(c.Expiry, now), c.Want) << c.Expiry;
}

TEST(SessionLoopTest, RetryTransient) {
  std::ostringstream out;
  std::vector<seconds> pauses;
  int calls = 0;
  auto print = [&out](std::string_view name, int attempt, int attempts, seconds pause, const error& e) {
    printRetry(out, "09:15:02", name, attempt, attempts, pause, e.Message);
  };
  status s = retryTransient(
      "poll", 5,
      [&]() -> status {
        ++calls;
        return fail("poll tasks failed: HTTP 500 boom");
      },
      print, [&](seconds d) { pauses.push_back(d); });
  ASSERT_FALSE(s);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(pauses, (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8)}));
  EXPECT_EQ(s.error().Message, "poll odustaje nakon 5 pokušaja: poll tasks failed: HTTP 500 boom");
  std::string text = out.str();
  EXPECT_NE(text.find("] poll greška (1/5), pauza 1s: poll tasks failed: HTTP 500 boom\n"), std::string::npos);
  EXPECT_NE(text.find("] poll greška (4/5), pauza 8s: "), std::string::npos);
  EXPECT_EQ(text.find("(5/5)"), std::string::npos);

  calls = 0;
  out.str("");
  s = retryTransient(
      "submit-result", 5, [&]() -> status { return ++calls < 3 ? status(fail("x")) : status(); }, print,
      [](seconds) {});
  EXPECT_TRUE(s);
  EXPECT_EQ(calls, 3);
}

TEST(SessionLoopTest, BackoffDelayCapsAt16) {
  EXPECT_EQ(backoffDelay(1), seconds(1));
  EXPECT_EQ(backoffDelay(5), seconds(16));
  // Doubling without the cap would make attempt 40 wait 2^39 seconds.
  EXPECT_EQ(backoffDelay(40), seconds(16));
}

// A relay, a dispatcher, a console and a clock in one. Answers are queued;
// when a queue runs dry the call succeeds (an empty poll, a submit, an
// extension to two hours ahead).
struct fakeSession {
  std::deque<result<std::vector<agentTask>>> Polls;
  std::deque<status> Submits;
  std::deque<result<std::string>> Extends;
  status CloseAnswer;
  std::function<taskResult(const agentTask&)> Run = [](const agentTask&) { return taskResult{"ok", "report", ""}; };
  // The label that the preparation of a task gives it; may throw.
  std::function<std::string_view(const agentTask&)> Label = [](const agentTask&) { return "Radim"; };
  int Prepared = 0;
  std::vector<std::string> Labels;  // as the progress lines showed them
  // The wait with this number (1-based) is where the user cancels.
  int CancelAtWait = 1;
  // The timer fires just as the user cancels: the wait reports the timer.
  bool TimerWins = false;
  // Called at the start of each port, by its event name; may throw or stop.
  std::function<void(const std::string&)> Hook = [](const std::string&) {};

  std::stop_source Stop;
  // Requested, with Stop, when the agent is being closed.
  std::stop_source Ending;
  events Log;
  // Wall answers the Now port and Mono the Monotonic port; advance moves both by the same amount,
  // so the two clocks never drift apart.
  system_clock::time_point Wall = at("2026-01-10T12:00:00Z");
  steady_clock::time_point Mono{};
  int Waits = 0;

  void advance(seconds d) {
    Wall += d;
    Mono += d;
  }

  sessionPorts ports() {
    sessionPorts p;
    p.Poll = [this]() -> result<std::vector<agentTask>> {
      event("poll");
      if (Polls.empty()) return std::vector<agentTask>{};
      auto r = Polls.front();
      Polls.pop_front();
      return r;
    };
    p.PrepareTask = [this](const agentTask& t) {
      ++Prepared;
      return preparedTask{Label(t), [this, &t](std::stop_token stop) {
                            event("run " + t.TaskID);
                            taskResult r = Run(t);
                            // The real task ends its processes at once on this stop.
                            if (stop.stop_requested()) r.Output += " (stopped)";
                            return r;
                          }};
    };
    // A limit other than the session's usual one is logged.
    auto within = [](milliseconds limit) {
      return limit == kSessionCallLimit ? std::string() : " within " + std::to_string(limit.count()) + "ms";
    };
    p.Submit = [this, within](const agentTask& t, const taskResult& r, milliseconds limit) -> status {
      event("submit " + t.TaskID + " " + r.Status + (r.Error.empty() ? "" : " (" + r.Error + ")") +
            (r.Output.find("(stopped)") != std::string::npos ? " stopped" : "") + within(limit));
      if (Submits.empty()) return {};
      auto s = Submits.front();
      Submits.pop_front();
      return s;
    };
    p.Extend = [this]() -> result<std::string> {
      event("extend");
      if (Extends.empty()) return std::string("2026-01-10T14:00:00Z");
      auto r = Extends.front();
      Extends.pop_front();
      return r;
    };
    p.Close = [this, within](milliseconds limit) {
      event("close" + within(limit));
      return CloseAnswer;
    };
    p.Wait = [this](seconds d, std::stop_token stop) {
      event("wait " + std::to_string(d.count()) + "s");
      if (++Waits == CancelAtWait) Stop.request_stop();
      // A cancellation ends the wait at once.
      if (stop.stop_requested() && !TimerWins) return true;
      advance(d);
      return false;
    };
    p.Pause = [this](seconds d, std::stop_token stop) {
      event("pause " + std::to_string(d.count()) + "s");
      // The end of the agent cuts the pause.
      if (stop.stop_requested()) return;
      advance(d);
    };
    p.Now = [this] { return Wall; };
    p.Monotonic = [this] { return Mono; };
    return p;
  }

  sessionView view() {
    sessionView v;
    v.TaskStarted = [this](const agentTask& t, std::string_view label) {
      Labels.emplace_back(label);
      event("started " + t.TaskID);
    };
    v.TaskDone = [this](const agentTask& t, const taskResult& r) {
      event("done " + t.TaskID + " " + std::string(statusGloss(r.Status)));
    };
    v.Retry = [this](std::string_view name, int attempt, int attempts, seconds pause, const error& e) {
      std::ostringstream line;
      printRetry(line, "--:--:--", name, attempt, attempts, pause, e.Message);
      event(line.str().substr(0, line.str().size() - 1));
    };
    v.Signal = [this](const std::string& name) { event("signal " + name); };
    v.Extended = [this](const std::string& expiry) { event("extended to " + expiry); };
    v.CloseFailed = [this](const error& e) { event("close failed: " + e.Message); };
    v.Summary = [this](std::string_view id, nanoseconds elapsed, int64_t executed, int64_t succeeded) {
      event("summary " + std::string(id) + " " + std::to_string(duration_cast<seconds>(elapsed).count()) + "s " +
            std::to_string(executed) + "/" + std::to_string(succeeded));
    };
    return v;
  }

  void event(const std::string& e) {
    // Logged before the hook runs, so an event whose hook throws still appears in the log.
    Log.push_back(e);
    Hook(e);
  }

  status run(const std::string& expiry = "2026-01-10T14:00:00Z") {
    const sessionPorts p = ports();
    const sessionView v = view();
    return runSessionLoop(sessionRun{"s-1", expiry, seconds(2)}, p, v, Stop.get_token(), Ending.get_token());
  }

  // What the signal watcher does for "terminated".
  void terminate() {
    Ending.request_stop();
    Stop.request_stop();
  }
};

TEST(SessionLoopTest, OneBatchThenCancelledWhileWaiting) {
  fakeSession f;
  f.Polls = {std::vector{task("a"), task("b")}};
  // The second task ends without an error but also without "ok", to separate the two counts.
  f.Run = [](const agentTask& t) { return taskResult{t.TaskID == "a" ? "ok" : "unsupported", "", ""}; };
  EXPECT_TRUE(f.run());
  // "2/1" counts both tasks as executed and only a as succeeded. The first wait is cancelled,
  // hence 0s.
  EXPECT_EQ(f.Log, (events{"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "started b", "run b",
                           "submit b unsupported", "done b [i] Nije podržano na ovom računalu.", "wait 2s", "close",
                           "summary s-1 0s 2/1"}));
}

TEST(SessionLoopTest, CancellationTakesEffectOnlyAtItsThreePoints) {
  struct {
    const char* Name;
    std::string CancelAt;  // the event during which the user cancels
    int CancelAtWait;
    bool TimerWins;
    events Want;
    std::string Expiry = "2026-01-10T14:00:00Z";
  } cases[] = {
      {"while waiting",
       "",
       2,
       false,
       {"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "started b", "run b", "submit b ok",
        "done b [OK] Gotovo.", "wait 2s", "poll", "wait 2s", "close", "summary s-1 2s 2/2"}},
      // The timer fires just as the user cancels: the next pass does not poll.
      {"at the top of the loop",
       "wait 2s",
       0,
       true,
       {"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "started b", "run b", "submit b ok",
        "done b [OK] Gotovo.", "wait 2s", "close", "summary s-1 2s 2/2"}},
      // A running task is finished, submitted and counted, and the extension
      // check after it still runs; the rest of the batch is neither run nor
      // reported.
      {"during a task",
       "run a",
       0,
       false,
       {"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "extend",
        "extended to 2026-01-10T14:00:00Z", "close", "summary s-1 0s 1/1"},
       "2026-01-10T12:15:00Z"},
      // A relay call under way runs to its end.
      {"during a poll", "poll", 0, false, {"poll", "close", "summary s-1 0s 0/0"}},
  };
  for (const auto& c : cases) {
    fakeSession f;
    f.Polls = {std::vector{task("a"), task("b")}};
    f.CancelAtWait = c.CancelAtWait;
    f.TimerWins = c.TimerWins;
    f.Hook = [&f, &c](const std::string& e) {
      if (e == c.CancelAt) f.Stop.request_stop();
    };
    EXPECT_TRUE(f.run(c.Expiry)) << c.Name;
    EXPECT_EQ(f.Log, c.Want) << c.Name;
  }
}

TEST(SessionLoopTest, RetryPauseIsNotCutShortByCancellation) {
  fakeSession f;
  f.Polls = {fail("down"), std::vector{task("a")}};
  f.Hook = [&f](const std::string& e) {
    // The request arrives as the pause begins, before the fake clock has moved.
    if (e == "pause 1s") f.Stop.request_stop();
  };
  EXPECT_TRUE(f.run());
  // The full second passes and the second attempt is still made. It fetches task a, but the stop
  // is seen before that task starts, so the counts stay at 0/0.
  EXPECT_EQ(f.Log, (events{"poll", "[--:--:--] poll greška (1/5), pauza 1s: down", "pause 1s", "poll", "close",
                           "summary s-1 1s 0/0"}));
}

// Closing the window (or a log-off, a shutdown) leaves about 5 s: unlike
// Ctrl+C, the running task is stopped at once, its result goes out in one
// short attempt, nothing is retried or extended, and the close has its own
// short limit.
TEST(SessionLoopTest, EndingStopsTheTaskAndFitsTheCloseIntoWindowsTime) {
  struct {
    const char* Name;
    std::string TerminateAt;  // the event during which the window is closed
    std::deque<status> Submits;
    bool WantOk;
    events Want;
  } cases[] = {
      {"during a task",
       "run a",
       {},
       true,
       {"poll", "started a", "run a", "submit a ok stopped within 1500ms", "done a [OK] Gotovo.", "close within 3000ms",
        "summary s-1 0s 1/1"}},
      {"during a task whose result cannot go out",
       "run a",
       {fail("relay slow")},
       false,
       {"poll", "started a", "run a", "submit a ok stopped within 1500ms", "close within 3000ms",
        "summary s-1 0s 0/0"}},
      {"during a submit's retry pause",
       "pause 1s",
       {fail("down")},
       false,
       {"poll", "started a", "run a", "submit a ok", "[--:--:--] submit-result greška (1/5), pauza 1s: down",
        "pause 1s", "close within 3000ms", "summary s-1 0s 0/0"}},
      {"during a poll's retry pause",
       "pause 1s",
       {},
       true,
       {"poll", "[--:--:--] poll greška (1/5), pauza 1s: down", "pause 1s", "close within 3000ms",
        "summary s-1 0s 0/0"}},
      {"while waiting",
       "wait 2s",
       {},
       true,
       {"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "extend",
        "extended to 2026-01-10T14:00:00Z", "started b", "run b", "submit b ok", "done b [OK] Gotovo.", "wait 2s",
        "close within 3000ms", "summary s-1 0s 2/2"}},
  };
  for (const auto& c : cases) {
    fakeSession f;
    if (std::string(c.Name) == "during a poll's retry pause") {
      f.Polls = {fail("down"), std::vector{task("a")}};
    } else {
      f.Polls = {std::vector{task("a"), task("b")}};
    }
    f.Submits = c.Submits;
    f.CancelAtWait = 0;
    f.Hook = [&f, &c](const std::string& e) {
      if (e == c.TerminateAt) f.terminate();
    };
    // An expiry that would ask for an extension after every task.
    status s = f.run("2026-01-10T12:15:00Z");
    EXPECT_EQ(bool(s), c.WantOk) << c.Name;
    EXPECT_EQ(f.Log, c.Want) << c.Name;
  }
}

TEST(SessionLoopTest, CtrlCLetsTheRunningTaskFinish) {
  fakeSession f;
  f.Polls = {std::vector{task("a"), task("b")}};
  f.Hook = [&f](const std::string& e) {
    if (e == "run a") f.Stop.request_stop();
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.Log, (events{"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "close",
                           "summary s-1 0s 1/1"}));
}

TEST(SessionLoopTest, PollRetriesAndGivesUp) {
  fakeSession f;
  f.Polls = {fail("e1"), fail("e2"), fail("e3"), fail("e4"), std::vector{task("a")}};
  EXPECT_TRUE(f.run());
  // Each failed attempt logs three events: poll, retry line and pause. The first retry line is
  // thus at index 1 and the fourth at 3 * 3 + 1 = 10.
  EXPECT_EQ(f.Log[1], "[--:--:--] poll greška (1/5), pauza 1s: e1");
  EXPECT_EQ(f.Log[10], "[--:--:--] poll greška (4/5), pauza 8s: e4");
  // 15s is the sum of the pauses, 1 + 2 + 4 + 8; the cancelled wait adds nothing.
  EXPECT_EQ(f.Log.back(), "summary s-1 15s 1/1");

  fakeSession g;
  g.Polls = {fail("e1"), fail("e2"), fail("e3"), fail("e4"), fail("e5")};
  status s = g.run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, "poll odustaje nakon 5 pokušaja: e5");
  EXPECT_EQ(std::count(g.Log.begin(), g.Log.end(), "poll"), 5);
  // No retry line after the last attempt; the summary comes before the error
  // is returned.
  EXPECT_EQ(events(g.Log.end() - 4, g.Log.end()), (events{"pause 8s", "poll", "close", "summary s-1 15s 0/0"}));
}

TEST(SessionLoopTest, SubmitGivesUpAndTheTaskIsNotCounted) {
  fakeSession f;
  f.Polls = {std::vector{task("a"), task("b")}};
  // The first entry is the success for task a; the five failures use up all attempts for task b.
  f.Submits = {{}, fail("e1"), fail("e2"), fail("e3"), fail("e4"), fail("gone")};
  status s = f.run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message, "submit-result odustaje nakon 5 pokušaja: gone");
  EXPECT_EQ(std::count(f.Log.begin(), f.Log.end(), "submit b ok"), 5);
  // Only the submission is repeated. The task itself ran once and its result was kept for the
  // retries.
  EXPECT_EQ(std::count(f.Log.begin(), f.Log.end(), "run b"), 1);
  // Task b ran, but its result never reached the relay, so the summary counts only a.
  EXPECT_EQ(events(f.Log.end() - 3, f.Log.end()), (events{"submit b ok", "close", "summary s-1 15s 1/1"}));
}

TEST(SessionLoopTest, ExtensionDecisions) {
  struct {
    const char* Name;
    std::string Expiry;
    std::deque<result<std::string>> Extends;
    events Want;  // the extension events, in order
  } cases[] = {
      {"15 minutes left", "2026-01-10T12:15:00Z", {}, {"extend", "extended to 2026-01-10T14:00:00Z"}},
      {"31 minutes left", "2026-01-10T12:31:00Z", {}, {}},
      {"passed", "2026-01-10T11:00:00+01:00", {}, {"extend", "extended to 2026-01-10T14:00:00Z"}},
      {"not a date-time", "soon", {}, {}},
      // A failed extension shows nothing and is tried after the next task.
      {"failed once",
       "2026-01-10T12:15:00Z",
       {fail("HTTP 500")},
       {"extend", "extend", "extended to 2026-01-10T14:00:00Z"}},
      // An empty new expiry is shown as it came and never extended again.
      {"empty reply", "2026-01-10T12:15:00Z", {std::string()}, {"extend", "extended to "}},
  };
  for (const auto& c : cases) {
    fakeSession f;
    f.Polls = {std::vector{task("a"), task("b"), task("c")}};
    f.Extends = c.Extends;
    EXPECT_TRUE(f.run(c.Expiry)) << c.Name;
    events got;
    for (const auto& e : f.Log) {
      if (e.starts_with("extend")) got.push_back(e);
    }
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(SessionLoopTest, ExtensionComesAfterTheTaskIsReported) {
  fakeSession f;
  f.Polls = {std::vector{task("a")}};
  // 15 minutes after the fake clock's start, so the one task is followed by an extension.
  EXPECT_TRUE(f.run("2026-01-10T12:15:00Z"));
  EXPECT_EQ(f.Log, (events{"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "extend",
                           "extended to 2026-01-10T14:00:00Z", "wait 2s", "close", "summary s-1 0s 1/1"}));
}

TEST(SessionLoopTest, TaskThatThrowsBecomesAnErrorResult) {
  fakeSession f;
  f.Polls = {std::vector{task("a"), task("b"), task("c"), task("d")}};
  f.Run = [](const agentTask& t) -> taskResult {
    if (t.TaskID == "a") throw std::bad_alloc();
    if (t.TaskID == "b") throw std::length_error("basic_string::_M_create");
    if (t.TaskID == "c") throw 42;
    return taskResult{"ok", "report", ""};
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.Log, (events{"poll",
                           "started a",
                           "run a",
                           "submit a error (internal error: std::bad_alloc)",
                           "done a [X] Greška.",
                           "started b",
                           "run b",
                           "submit b error (internal error: basic_string::_M_create)",
                           "done b [X] Greška.",
                           "started c",
                           "run c",
                           "submit c error (internal error: unknown exception)",
                           "done c [X] Greška.",
                           "started d",
                           "run d",
                           "submit d ok",
                           "done d [OK] Gotovo.",
                           "wait 2s",
                           "close",
                           "summary s-1 0s 4/1"}));
}

// Each task is prepared once, its label goes to its progress line, and a
// preparation that throws fails that task alone.
TEST(SessionLoopTest, EachTaskIsPreparedOnceForItsLabelAndItsRun) {
  fakeSession f;
  f.Polls = {std::vector{task("a"), task("b"), task("c")}};
  f.Label = [](const agentTask& t) -> std::string_view {
    if (t.TaskID == "b") throw std::runtime_error("boom");
    return t.TaskID == "a" ? "Testiram DNS" : "Provjeravam diskove";
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.Prepared, 3);
  EXPECT_EQ(f.Labels, (std::vector<std::string>{"Testiram DNS", "", "Provjeravam diskove"}));
  EXPECT_EQ(f.Log, (events{"poll", "started a", "run a", "submit a ok", "done a [OK] Gotovo.", "started b",
                           "submit b error (internal error: boom)", "done b [X] Greška.", "started c", "run c",
                           "submit c ok", "done c [OK] Gotovo.", "wait 2s", "close", "summary s-1 0s 3/2"}));
}

TEST(SessionLoopTest, CloseAndSummaryOnEveryWayOut) {
  struct {
    const char* Name;
    std::string ThrowAt;  // the event whose port or line throws, once
    bool WantError;       // the loop ends with "internal error: boom"
    // One event that must be in the log, as the sign of how the loop took the exception; its
    // position is not checked.
    std::string WantEvent;
  } cases[] = {
      // A port that throws fails like its relay call would: retried, passed
      // over for the extension, reported for the close.
      {"poll throws", "poll", false, "[--:--:--] poll greška (1/5), pauza 1s: internal error: boom"},
      {"submit throws", "submit a ok", false, "[--:--:--] submit-result greška (1/5), pauza 1s: internal error: boom"},
      {"extension throws", "extend", false, "wait 2s"},
      {"close throws", "close", false, "close failed: internal error: boom"},
      // Anything else ends the session, which is still closed.
      {"wait throws", "wait 2s", true, "done a [OK] Gotovo."},
      {"a console line throws", "started a", true, "poll"},
  };
  for (const auto& c : cases) {
    fakeSession f;
    f.Polls = {std::vector{task("a")}};
    bool thrown = false;
    f.Hook = [&](const std::string& e) {
      // The flag limits the fault to one occurrence, so the retry that follows a failed poll or
      // submission can succeed.
      if (e == c.ThrowAt && !thrown) {
        thrown = true;
        throw std::runtime_error("boom");
      }
    };
    // The near expiry is needed by the row that throws in "extend"; with a distant one that port
    // would not be called.
    status s = f.run("2026-01-10T12:15:00Z");
    EXPECT_EQ(!s, c.WantError) << c.Name;
    if (!s) {
      EXPECT_EQ(s.error().Message, "internal error: boom") << c.Name;
    }
    EXPECT_NE(std::find(f.Log.begin(), f.Log.end(), c.WantEvent), f.Log.end()) << c.Name;
    // The event is logged before its hook throws, so a close that fails is counted too. One entry
    // means that it was not tried again.
    EXPECT_EQ(std::count(f.Log.begin(), f.Log.end(), "close"), 1) << c.Name;
    auto summaries = std::count_if(f.Log.begin(), f.Log.end(), [](const auto& e) { return e.starts_with("summary"); });
    EXPECT_EQ(summaries, 1) << c.Name;
    // The summary comes last even after a failed close or an exception that ends the loop.
    EXPECT_TRUE(f.Log.back().starts_with("summary s-1 ")) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
