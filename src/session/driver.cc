/*
 * Runs one support session: optional update and consent, session start, a loop that fetches tasks,
 * executes them and submits redacted results, then close and summary. The calling thread makes the
 * requests; a second thread waits for a termination signal and shares one stop source with the
 * loop. Polling and submitting go through retryTransient, and the loop's outcome is held until the
 * session is closed and the second thread joined. The date helpers turn the server's expiry text
 * into a time point, which decides when the session is extended.
 */
#include "session/driver.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/identity.h"
#include "console/dialogue.h"
#include "console/summary.h"
#include "console/update_dialogue.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "sanitize/sanitize.h"
#include "session/relay_client.h"
#include "tasks/dispatch.h"
#include "update/update.h"

namespace orvik {
namespace {

using namespace std::chrono;

// Five tries leave pauses of 1, 2, 4 and 8 seconds, 15 in all, before a poll or submit gives up.
constexpr int kAttempts = 5;
constexpr auto kExtendBelow = minutes(30);
constexpr auto kUpdateTimeout = seconds(30);
constexpr auto kSessionTimeout = seconds(20);
// Sessions last hours; a longer interval is not a real one.
constexpr seconds kMaxPollInterval = hours(24);

// The length check comes first, so after success a caller may index up to pos + n - 1. On failure
// out may hold a partial number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 1970-01-01 y is now 1969, era 4, yoe 369 and doy 306; doe is then 135080, and 4 * 146097 +
  // 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Needs m from 1 to 12, as it indexes kDays; parseRfc3339 tests the month before calling.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A wait between polls that a cancellation ends at once.
bool waitOrCancel(std::stop_token stop, seconds interval) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so wait_for returns false for a timeout and a stop alike;
  // stop_requested tells them apart.
  return cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested();
}

}  // namespace

seconds pollInterval(int64_t relaySeconds) {
  if (relaySeconds < 1) return seconds(2);
  return seconds(std::min<int64_t>(relaySeconds, kMaxPollInterval.count()));
}

std::string stripTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool parseRfc3339(std::string_view s, system_clock::time_point& out) {
  int year, month, day, hour, minute, second;
  // The tests run left to right, so the size test has to precede s[4] and the later fixed
  // positions.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".25" adds 200000000 and then 50000000 nanoseconds. After nine digits scale is 0, so
      // further digits are accepted but add nothing.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return false;
  }
  int64_t offsetSeconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The first digits call proves only that two characters follow the sign, so the colon's
    // position needs its own bound.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return false;
    }
    offsetSeconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  // Subtracting the offset gives UTC: 12:00:00+02:00 has offsetSeconds 7200 and becomes 10:00:00.
  int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  out = system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
  return true;
}

// An expiry already past gives a negative difference and so true; exactly 30 minutes left, or text
// that does not parse, gives false.
bool shouldExtendSession(const std::string& expiry, system_clock::time_point now) {
  system_clock::time_point at;
  if (!parseRfc3339(expiry, at)) return false;
  return at - now < kExtendBelow;
}

std::string_view statusGloss(std::string_view status) {
  if (status == "ok") return "[OK] Gotovo.";
  if (status == "unsupported") return "[i] Nije podržano na ovom računalu.";
  return "[X] Greška.";
}

// Attempts count from 1 and give 1, 2, 4, 8 and 16 seconds; later ones stay at 16.
seconds backoffDelay(int attempt) {
  seconds d(1);
  for (int i = 1; i < attempt && d < seconds(16); ++i) d *= 2;
  return std::min(d, seconds(16));
}

status retryTransient(std::string_view name, int attempts, const std::function<status()>& op, std::ostream& out,
                      const std::function<void(seconds)>& sleep) {
  error last;
  for (int i = 1; i <= attempts; ++i) {
    status s = op();
    if (s) return {};
    last = s.error();
    if (i == attempts) break;
    seconds pause = backoffDelay(i);
    out << "[" << platform::localTimeStamp() << "] " << name << " greška (" << i << "/" << attempts << "), pauza "
        << pause.count() << "s: " << last.Message << "\n"
        << std::flush;
    sleep(pause);
  }
  return fail(wrapError(std::string(name) + " odustaje nakon " + std::to_string(attempts) + " pokušaja: ", last));
}

status runConnectedSession(const std::string& serverUrl, bool skipConsent, bool skipUpdate, const std::string& symptomFlag,
                           sessionIo io) {
  const std::string baseUrl = stripTrailingSlashes(serverUrl);
  cleanupOldExe();

  if (!skipUpdate) {
    platform::httpClient updateClient{duration_cast<milliseconds>(kUpdateTimeout)};
    auto info = fetchVersionInfo(updateClient, baseUrl);
    // A failed version lookup is passed over and the session goes on.
    if (info && info->Available && isNewerVersion(info->Version, kVersion)) {
      maybeApplyUpdate(updateClient, baseUrl, *info, consoleUpdateDialogue(io.In, io.Out));
    }
  }

  std::string symptom = symptomFlag;
  if (!skipConsent) {
    // Refusal returns success; startSession has not run yet, so there is nothing to close.
    if (!askConsent(io.In, io.Out)) {
      io.Out << "\nSesija prekinuta od strane korisnika.\n" << std::flush;
      return {};
    }
    if (symptom.empty()) symptom = askSymptom(io.In, io.Out);
  }

  std::string username = platform::getEnv("USERNAME");
  if (username.empty()) username = platform::getEnv("USER");

  const platform::httpClient client{duration_cast<milliseconds>(kSessionTimeout)};
  auto started = startSession(client, baseUrl, platform::hostName(), username, std::string(kVersion), symptom);
  if (!started) return fail(started.error());
  startSessionResponse session = std::move(*started);
  const seconds interval = pollInterval(session.PollIntervalSeconds);

  io.Out << "\nPrivremena ORVIK podrška je pokrenuta.\n"
         << "Session ID: " << session.SessionID << "\n"
         << "Vrijedi do: " << session.ExpiresAt << "\n\n"
         << "Pošaljite Session ID ORVIK IT podršci. Zatvorite ovaj prozor za prekid sesije.\n"
         << "Dijagnostika je read-only. Popravci se izvršavaju samo nakon Velmorove potvrde na serveru.\n\n"
         << std::flush;

  std::stop_source context;
  // Owned here, while the watcher holds a raw pointer to it, so the thread must be joined before
  // the reset below.
  platform::signalSubscriptionPtr subscription = platform::subscribeTerminationSignals();
  std::thread watcher([&io, &context, sub = subscription.get()] {
    auto name = platform::waitForSignal(*sub, context.get_token());
    if (!name) return;
    io.Out << "\n[" << platform::localTimeStamp() << "] Primljen signal " << *name << ", gasim sesiju...\n"
           << std::flush;
    context.request_stop();
  });

  const auto startTime = steady_clock::now();
  int64_t executed = 0;
  int64_t succeeded = 0;
  std::string expiry = session.ExpiresAt;
  auto sleeper = [](seconds d) { std::this_thread::sleep_for(d); };

  auto pollLoop = [&]() -> status {
    for (;;) {
      // A stop is looked for here, before each task and during the wait; a task already begun
      // still goes on to its submit.
      if (context.stop_requested()) return {};
      std::vector<agentTask> tasks;
      status polled = retryTransient(
          "poll", kAttempts,
          [&]() -> status {
            auto r = pollTasks(client, baseUrl, session.SessionID, session.AgentSecret);
            if (!r) return fail(r.error());
            tasks = std::move(*r);
            return {};
          },
          io.Out, sleeper);
      if (!polled) return polled;

      for (const agentTask& task : tasks) {
        if (context.stop_requested()) return {};
        io.Out << "[" << platform::localTimeStamp() << "] " << humanLabel(task.Type) << "...\n" << std::flush;
        // Redaction runs before truncation so that patterns meet whole values. An AKIA key id cut
        // to ten characters after its prefix would no longer match, since the pattern needs
        // sixteen.
        taskResult result = truncateResult(sanitizeResult(executeAgentTask(task)));
        // The result is computed outside the retried step, so a repeated submit sends the same
        // result without executing the task again.
        status submitted = retryTransient(
            "submit-result", kAttempts,
            [&] {
              return submitTaskResult(client, baseUrl, session.SessionID, session.AgentSecret, task.TaskID,
                                      result.Status, result.Output, result.Error);
            },
            io.Out, sleeper);
        if (!submitted) return submitted;
        io.Out << "[" << platform::localTimeStamp() << "]   " << statusGloss(result.Status) << "\n" << std::flush;
        // Counts submitted results; a task whose submit gives up is left out of the summary.
        ++executed;
        if (result.Status == "ok") ++succeeded;
        if (shouldExtendSession(expiry, system_clock::now())) {
          auto extended = extendSession(client, baseUrl, session.SessionID, session.AgentSecret);
          // A failed extension leaves expiry as it was, so the next submitted task tries again.
          if (extended) {
            expiry = *extended;
            io.Out << "[" << platform::localTimeStamp() << "] Sesija produljena, vrijedi do: " << expiry << "\n"
                   << std::flush;
          }
        }
      }
      if (waitOrCancel(context.get_token(), interval)) return {};
    }
  };

  status outcome = pollLoop();

  // The close step and the summary run on every way out; the signal
  // subscription lasts through them, so a second Ctrl+C is swallowed.
  if (status closed = closeSession(client, baseUrl, session.SessionID, session.AgentSecret); !closed) {
    io.Err << "Close greška (sesija će ipak isteći za 2h): " << closed.error().Message << "\n" << std::flush;
  }
  printSessionSummary(io.Out, session.SessionID, steady_clock::now() - startTime, executed, succeeded);
  // Without a signal the watcher is still waiting; this stop releases it, or join would block.
  context.request_stop();
  watcher.join();
  subscription.reset();
  return outcome;
}

}  // namespace orvik
