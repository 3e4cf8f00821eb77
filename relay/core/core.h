#pragma once

// What every layer of the relay above the store shares: time, random
// identifiers and secrets, digests, the audit chain, rate limits, the
// in-memory poll times and the counters for /metrics.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "relay/store/store.h"

namespace orvik::relay {

// Milliseconds since 1970 UTC; a seam so tests move time by hand.
using clockFn = std::function<int64_t()>;

/// The system clock in milliseconds since 1970 UTC.
int64_t systemNowMs();

/// ms as RFC 3339 in UTC with seconds: "2026-05-01T12:00:00Z".
std::string rfc3339Utc(int64_t ms);

/// count random bytes from the system's CSPRNG as lower-case hex.
std::string randomHex(size_t count);

/// A session ID to read over the phone: nine random digits in three groups,
/// "482-917-305".
std::string newSessionId();

/// SHA-256 of bytes as 64 lower-case hex characters.
std::string sha256Hex(std::string_view bytes);

/// Equal length and content, compared in time independent of the content.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The audit chain. A row's hash covers the previous row's hash and every
// field of the row, so an edited, removed or inserted row breaks the chain
// from there on.

/// The hash of row over row.PrevHash and its fields (Hash itself aside).
std::string auditRowHash(const auditRecord& row);

struct auditVerdict {
  bool Intact = true;
  int64_t Rows = 0;         // rows checked
  int64_t FirstBroken = 0;  // the first row whose hash or link does not hold
  std::string Reason;
};

/// Seals every pending audit row into the chain (in batches); returns how
/// many. Rows that arrive while it runs may wait for the next call.
result<int64_t> sealPendingAudit(store& db);

/// Seals the pending rows, then reads the whole log in order and checks every
/// hash and link.
result<auditVerdict> verifyAuditChain(store& db);

// Writes audit rows and one log line per row. Details never hold secrets or
// report text: sizes and digests only.
class auditLog {
 public:
  using logFn = std::function<void(const std::string& line)>;
  auditLog(store& db, clockFn now, logFn log) : db_(db), now_(std::move(now)), log_(std::move(log)) {}

  /// Appends a row; a failure is logged, and returned.
  status write(std::string_view actorKind, std::string_view actor, std::string_view action,
               std::string_view sessionId = {}, std::string_view taskId = {}, std::string detailsJson = "{}",
               std::string_view ip = {});
  /// A row for the store to write in the transaction of the change it
  /// records (sealed into the chain later); log it with logged() once the
  /// change is made.
  auditRecord row(std::string_view actorKind, std::string_view actor, std::string_view action,
                  std::string_view sessionId = {}, std::string_view taskId = {}, std::string detailsJson = "{}",
                  std::string_view ip = {}) const;
  /// The log line of a row the store wrote with its change (its place in
  /// the chain comes when it is sealed).
  void logged(const auditRecord& row);

 private:
  store& db_;
  clockFn now_;
  logFn log_;
};

// At most Limit events per key in any Window milliseconds.
class rateLimiter {
 public:
  rateLimiter(int64_t limit, int64_t windowMs) : limit_(limit), window_(windowMs) {}
  /// Counts an event for key at now; false (and not counted) when the key
  /// has had Limit events in the window already.
  bool allow(const std::string& key, int64_t now);
  /// Whether key is at its limit now, without counting.
  bool blocked(const std::string& key, int64_t now);
  /// Forgets key (a successful sign-in clears its failures).
  void reset(const std::string& key);

 private:
  void prune(std::deque<int64_t>& times, int64_t now);
  int64_t limit_;
  int64_t window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> events_;
};

// The last poll time of each session, kept in memory and written to the store
// in batches, so a poll writes nothing.
class pollTimes {
 public:
  void record(const std::string& sessionId, int64_t at);
  /// The times recorded since the last drain.
  std::vector<std::pair<std::string, int64_t>> drain();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, int64_t> pending_;
};

// Counters for /metrics.
struct relayMetrics {
  std::atomic<int64_t> Starts{0};
  std::atomic<int64_t> Polls{0};
  std::atomic<int64_t> Deliveries{0};
  std::atomic<int64_t> Results{0};
  std::atomic<int64_t> ResultRepeats{0};
  std::atomic<int64_t> ResultConflicts{0};
  std::atomic<int64_t> Extensions{0};
  std::atomic<int64_t> Closes{0};
  std::atomic<int64_t> Refusals{0};  // agent calls answered with another status than 200
  std::atomic<int64_t> SignInFailures{0};
  std::atomic<int64_t> StoreMicros{0};  // time spent in the store by the agent calls
  std::atomic<int64_t> StoreCalls{0};
};

/// The metrics in Prometheus text form, with the session counts by state.
std::string prometheusText(const relayMetrics& m, int64_t waiting, int64_t claimed);

}  // namespace orvik::relay
