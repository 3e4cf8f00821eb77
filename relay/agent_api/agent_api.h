#pragma once

// The agent's side of the relay: the five session calls and /download, as
// the agent reads them. Success is 200 and nothing else; a refusal the agent
// must not take as success gets another status with a one-line text.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "relay/core/core.h"
#include "relay/http/http_types.h"
#include "relay/store/store.h"

namespace orvik::relay {

struct agentSettings {
  int64_t SessionLifetimeMs = 2 * 3600 * 1000;  // a session's first end, and what an extension adds from now
  int64_t MaxLifetimeMs = 4 * 3600 * 1000;      // no end beyond this from the start
  int64_t ActivityWindowMs = 30 * 60 * 1000;    // "in use": a technician queued or read within this
  int64_t PollIntervalSeconds = 5;
  int64_t MaxWaitingSessions = 500;
};

// The number of waiting sessions for the cap on starts: counted in the store
// at most once a second, and counted up by this relay's own starts in
// between, so that a start does not count every open session. Another relay's
// starts of the last second are missed: the cap may be passed by that many.
// While one start asks the store, the others go on with the last answer
// instead of waiting for it (in a burst of starts the count takes longer).
class waitingCount {
 public:
  /// The count at now; count() asks the store when the last answer is older
  /// than a second, outside the lock. Only the first call, with no answer
  /// yet, waits for the store.
  result<int64_t> get(int64_t now, const std::function<result<int64_t>()>& count);
  /// One more, started here.
  void added();

 private:
  std::mutex mutex_;
  bool known_ = false;
  bool refreshing_ = false;  // a call asks the store for a newer answer
  int64_t at_ = 0;
  int64_t value_ = 0;
};

// What the agent calls need, wired by the composition root.
struct agentApi {
  store& Store;
  auditLog& Audit;
  relayMetrics& Metrics;
  pollTimes& Polls;
  rateLimiter& StartLimit;  // per source address
  clockFn Now;
  agentSettings Settings;
  waitingCount Waiting;
};

// The largest bodies: a start's JSON, a result (a valid one is about 600 KB
// at most once escaped), and nothing for the other calls.
inline constexpr uint64_t kStartBodyLimit = 16 * 1024;
inline constexpr uint64_t kResultBodyLimit = 2 * 1024 * 1024;

/// Whether path belongs to the agent's API (/api/v1/sessions/... or /download/...).
bool isAgentPath(std::string_view path);

/// The body limit of an agent call by method and path.
uint64_t agentBodyLimit(std::string_view method, std::string_view path);

/// Answers one agent call.
httpResponse handleAgentRequest(agentApi& api, const httpRequest& request);

/// Ends the sessions whose time is up (each an audited "expiry") and writes
/// the poll times gathered since the last sweep in one batch.
status sweepSessions(agentApi& api);

}  // namespace orvik::relay
