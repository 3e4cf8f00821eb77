// The whole session, as the composition root wires it, against a relay on
// this machine, with a console that holds every write (as a console does
// while the user selects text): the session runs on regardless.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/session_wiring.h"
#include "console/console_writer.h"

namespace orvik {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// A console held from its first write until released.
struct heldConsole {
  std::mutex M;
  std::condition_variable Changed;
  bool Held = true;
  int Entered = 0;
  std::string Out, Err;

  consoleSink sink() {
    return [this](consoleStream which, std::string_view text) {
      std::unique_lock lock(M);
      ++Entered;
      Changed.notify_all();
      Changed.wait(lock, [&] { return !Held; });
      (which == consoleStream::out ? Out : Err) += text;
    };
  }
  void release() {
    {
      std::lock_guard lock(M);
      Held = false;
    }
    Changed.notify_all();
  }
};

// What the relay saw, in order.
struct relayLog {
  std::mutex M;
  std::condition_variable Changed;
  std::vector<std::string> Calls;

  void add(const std::string& call) {
    std::lock_guard lock(M);
    Calls.push_back(call);
    Changed.notify_all();
  }
  // Waits until the relay has seen the call the given number of times.
  bool waitFor(const std::string& call, int times = 1) {
    std::unique_lock lock(M);
    return Changed.wait_for(lock, seconds(60), [&] { return std::count(Calls.begin(), Calls.end(), call) >= times; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(M);
    return Calls;
  }
};

// A relay on a free loopback port, stopped at destruction.
struct loopbackRelay {
  httplib::Server Server;
  std::thread Thread;
  int Port = 0;

  void start() {
    Port = Server.bind_to_any_port("127.0.0.1");
    Thread = std::thread([this] { Server.listen_after_bind(); });
    while (!Server.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  ~loopbackRelay() {
    Server.stop();
    if (Thread.joinable()) Thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(Port); }
};

TEST(SessionConsoleTest, AHeldConsoleHoldsNeitherPollsNorResultsNorTheClose) {
  relayLog log;
  loopbackRelay relay;
  relay.Server.Post("/api/v1/sessions/start", [&](const httplib::Request&, httplib::Response& res) {
    log.add("start");
    res.set_content(R"({"session_id":"S-1","agent_secret":"x","expires_at":"2999-01-01T00:00:00Z",)"
                    R"("poll_interval_seconds":1})",
                    "application/json");
  });
  int polls = 0;
  relay.Server.Get("/api/v1/sessions/S-1/tasks", [&](const httplib::Request&, httplib::Response& res) {
    log.add("poll");
    const char* tasks = polls++ == 0 ? R"([{"task_id":"t1","type":"diagnostic.basic_info"},)"
                                       R"({"task_id":"t2","type":"diagnostic.no_such_type"}])"
                                     : "[]";
    res.set_content(std::string(R"({"tasks":)") + tasks + "}", "application/json");
  });
  relay.Server.Post(R"(/api/v1/sessions/S-1/tasks/(t\d)/result)",
                    [&](const httplib::Request& req, httplib::Response& res) {
                      log.add("result " + req.matches[1].str());
                      res.set_content("{}", "application/json");
                    });
  relay.Server.Post("/api/v1/sessions/S-1/close", [&](const httplib::Request&, httplib::Response& res) {
    log.add("close");
    res.set_content("{}", "application/json");
  });
  relay.start();

  heldConsole console;
  std::istringstream in;
  std::string summaryOut;
  {
    consoleWriter writer(console.sink());
    consoleIo io{in, writer.out(), writer.err(), &writer};
    commandLineOptions options;
    options.Server = relay.url();
    options.Yes = true;
    options.NoUpdate = true;
    auto session = std::async(std::launch::async, [&] { return runConnectedSession(options, io); });
    // A failed check below still lets the console go and ends the session,
    // so that the test ends with it.
    struct endAtFailure {
      heldConsole& Console;
      std::future<status>& Session;
      ~endAtFailure() {
        Console.release();
        if (Session.valid() && Session.wait_for(seconds(0)) != std::future_status::ready) kill(getpid(), SIGINT);
      }
    } guard{console, session};

    // Both results reach the relay and a later poll comes, with the console
    // held since the session's first line; then Ctrl+C.
    ASSERT_TRUE(log.waitFor("result t2")) << "the session waited on the console";
    ASSERT_TRUE(log.waitFor("poll", 2));
    kill(getpid(), SIGINT);
    bool ended = session.wait_for(seconds(60)) == std::future_status::ready;
    {
      std::lock_guard lock(console.M);
      EXPECT_EQ(console.Entered, 1) << "the console took more than its first write";
      EXPECT_EQ(console.Out, "");
    }
    console.release();
    ASSERT_TRUE(ended) << "the session waited on the console";
    EXPECT_TRUE(session.get());
    ASSERT_TRUE(writer.flush(seconds(30)));
  }
  auto calls = log.calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.back(), "close");
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"start", "poll", "result t1", "result t2"}));

  // Every line, in the order of the session.
  const std::string& out = console.Out;
  std::vector<std::string> lines = {"Session ID: S-1\n",
                                    "Prikupljam osnovne podatke o računalu...\n",
                                    "[OK] Gotovo.\n",
                                    "[i] Nije podržano na ovom računalu.\n",
                                    "Primljen signal interrupt, gasim sesiju...\n",
                                    "SESIJA ZAVRŠENA\n",
                                    "Izvršenih akcija: 2\n",
                                    "  uspješno:       1\n"};
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found + line.size();
  }
}

}  // namespace
}  // namespace orvik
