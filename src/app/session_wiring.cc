#include "app/session_wiring.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/identity.h"
#include "console/dialogue.h"
#include "console/progress.h"
#include "console/summary.h"
#include "console/update_dialogue.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "sanitize/sanitize.h"
#include "session/relay_address.h"
#include "session/relay_client.h"
#include "session/session_loop.h"
#include "tasks/dispatch.h"
#include "update/update.h"

namespace orvik {
namespace {

using namespace std::chrono;

constexpr auto kUpdateTimeout = seconds(30);
// Sessions last hours; a longer interval is not a real one.
constexpr seconds kMaxPollInterval = hours(24);

// A wait between polls that a cancellation ends at once.
bool waitOrCancel(seconds interval, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested();
}

// The relay client, the task dispatch and the clocks, for the session of
// the given start reply.
// showArguments puts each command's full argument list into the reports.
sessionPorts relayPorts(const platform::httpClient& client, const std::string& baseUrl,
                        const startSessionResponse& session, bool showArguments) {
  sessionPorts p;
  p.Poll = [&] { return pollTasks(client, baseUrl, session.SessionID, session.AgentSecret); };
  p.RunTask = [showArguments](const agentTask& task, std::stop_token stop) {
    return truncateResult(sanitizeResult(executeAgentTask(task, showArguments, std::move(stop))));
  };
  p.Submit = [&](const agentTask& task, const taskResult& r, milliseconds limit) {
    return submitTaskResult(platform::httpClient{limit}, baseUrl, session.SessionID, session.AgentSecret, task.TaskID,
                            r.Status, r.Output, r.Error);
  };
  p.Extend = [&] { return extendSession(client, baseUrl, session.SessionID, session.AgentSecret); };
  p.Close = [&](milliseconds limit) {
    return closeSession(platform::httpClient{limit}, baseUrl, session.SessionID, session.AgentSecret);
  };
  p.Wait = waitOrCancel;
  p.Pause = [](seconds d, std::stop_token stop) { waitOrCancel(d, std::move(stop)); };
  p.Now = [] { return system_clock::now(); };
  p.Monotonic = [] { return steady_clock::now(); };
  return p;
}

// The console's lines, each with the local time stamp where it has one.
sessionView consoleView(const consoleIo& io) {
  std::ostream& out = io.Out;
  std::ostream& err = io.Err;
  sessionView v;
  v.TaskStarted = [&out](const agentTask& task) {
    printTaskStarted(out, platform::localTimeStamp(), humanLabel(task.Type));
  };
  v.TaskDone = [&out](const agentTask&, const taskResult& r) {
    printTaskOutcome(out, platform::localTimeStamp(), r.Status);
  };
  v.Retry = [&out](std::string_view name, int attempt, int attempts, seconds pause, const error& e) {
    printRetry(out, platform::localTimeStamp(), name, attempt, attempts, pause, e.Message);
  };
  v.Signal = [&out](const std::string& name) { printSignal(out, platform::localTimeStamp(), name); };
  v.Extended = [&out](const std::string& expiry) { printExtended(out, platform::localTimeStamp(), expiry); };
  v.CloseFailed = [&err](const error& e) { printCloseFailure(err, e.Message); };
  v.Summary = [&out](std::string_view id, nanoseconds elapsed, int64_t executed, int64_t succeeded) {
    printSessionSummary(out, std::string(id), elapsed, executed, succeeded);
  };
  return v;
}

// The signal watcher: a thread that waits for the first interrupt or
// termination signal, shows it and cancels the session. It ends when the
// session is cancelled; it can never keep the session from returning.
// A termination (the window closed, a log-off, a shutdown; SIGTERM or SIGHUP
// on POSIX) also requests ending: Windows ends the process about 5 s later,
// so the running task is stopped at once instead of being let finish, as it
// is after Ctrl+C.
class signalWatcher {
 public:
  signalWatcher(std::stop_source& context, std::stop_source& ending, const sessionView& view) : context_(context) {
    try {
      subscription_ = platform::subscribeTerminationSignals();
      thread_ = std::thread([&context, &ending, &view, sub = subscription_.get()] {
        try {
          auto name = platform::waitForSignal(*sub, context.get_token());
          if (!name) return;
          if (*name == "terminated") ending.request_stop();
          view.Signal(*name);
        } catch (...) {
          // The line could not be shown; the cancellation still matters.
        }
        context.request_stop();
      });
    } catch (...) {
      // Without a watcher nobody would read the queued signals: end the
      // subscription, so that Ctrl+C and closing the window keep their usual
      // effect and end the process.
      subscription_.reset();
    }
  }
  // Ends the watcher, then the subscription. The watcher waits for the
  // cancellation, so that comes first.
  ~signalWatcher() {
    context_.request_stop();
    if (thread_.joinable()) thread_.join();
    subscription_.reset();
  }
  signalWatcher(const signalWatcher&) = delete;
  signalWatcher& operator=(const signalWatcher&) = delete;

 private:
  std::stop_source& context_;
  platform::signalSubscriptionPtr subscription_;
  std::thread thread_;
};

}  // namespace

seconds pollInterval(int64_t relaySeconds) {
  if (relaySeconds < 1) return seconds(2);
  return seconds(std::min<int64_t>(relaySeconds, kMaxPollInterval.count()));
}

std::string stripTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

status runConnectedSession(const commandLineOptions& options, consoleIo io) {
  const std::string baseUrl = stripTrailingSlashes(options.Server);
  // The agent secret would cross the network in clear: say so before anything
  // is sent, and go on (an operator may run a relay on a private network).
  if (isUnencryptedRemoteRelay(baseUrl)) io.Err << kPlainHttpWarning << "\n" << std::flush;
  cleanupOldExe();

  if (!options.NoUpdate) {
    platform::httpClient updateClient{duration_cast<milliseconds>(kUpdateTimeout)};
    auto info = fetchVersionInfo(updateClient, baseUrl);
    if (info && info->Available && isNewerVersion(info->Version, kVersion)) {
      maybeApplyUpdate(updateClient, baseUrl, *info, consoleUpdateDialogue(io.In, io.Out));
    }
  }

  std::string symptom = options.Symptom;
  if (!options.Yes) {
    if (!askConsent(io.In, io.Out)) {
      printSessionDeclined(io.Out);
      return {};
    }
    if (symptom.empty()) symptom = askSymptom(io.In, io.Out);
  }

  std::string username = platform::getEnv("USERNAME");
  if (username.empty()) username = platform::getEnv("USER");

  // Everything the running session needs is made before the start, so that
  // once the session exists nothing stands between it and the loop, which
  // closes it on every way out.
  const platform::httpClient client{kSessionCallLimit};
  startSessionResponse session;
  const sessionPorts ports = relayPorts(client, baseUrl, session, options.DebugCommands);
  const sessionView view = consoleView(io);
  std::stop_source context;
  std::stop_source ending;

  auto started = startSession(client, baseUrl, platform::hostName(), username, std::string(kVersion), symptom);
  if (!started) return fail(started.error());
  session = std::move(*started);
  const sessionRun run{session.SessionID, session.ExpiresAt, pollInterval(session.PollIntervalSeconds)};
  printSessionStarted(io.Out, session.SessionID, session.ExpiresAt);

  // The subscription lasts through the close step and the summary, which
  // the loop runs on its way out, so a second Ctrl+C then is swallowed.
  signalWatcher watcher(context, ending, view);
  return runSessionLoop(run, ports, view, context.get_token(), ending.get_token());
}

}  // namespace orvik
