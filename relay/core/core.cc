/*
 * Supplies the relay with time, random values and digests, and builds on them an audit chain,
 * sliding-window rate limits, a buffer of poll times and the metrics text. An audit row filled by
 * row() is either appended and hashed at once through write(), or stored with the change it
 * records and hashed later by sealPendingAudit. Both ways use auditRowHash, which verifyAuditChain
 * computes again to check the log. The rate limiter and the poll buffer take times from their
 * callers and guard their maps with their own mutex.
 */
#include "relay/core/core.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace orvik::relay {
namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The division drops the milliseconds, so 1999 gives "1970-01-01T00:00:01Z". gmtime_r fills the
// local tm instead of a shared one, so threads can format at the same time.
std::string rfc3339Utc(int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string randomHex(size_t count) {
  (void)sodiumReady();
  std::string bytes(count, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a closing NUL, hence the extra byte that pop_back drops again: 16
  // random bytes need a buffer of 33 and return 32 characters.
  std::string hex(count * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

std::string newSessionId() {
  (void)sodiumReady();
  std::string id;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) id += '-';
    char digits[4];
    // The draw is uniform over 0 to 999, and zero padding keeps each group at three digits: 7
    // becomes "007". With the NUL that fills the buffer exactly.
    std::snprintf(digits, sizeof digits, "%03u", randombytes_uniform(1000));
    id += digits;
  }
  return id;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Different lengths return at once; only the content is kept out of the timing. Two empty views
// are equal without handing sodium_memcmp pointers that may be null.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  (void)sodiumReady();
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string auditRowHash(const auditRecord& row) {
  // The fields as one JSON array: unambiguous whatever the texts hold.
  nlohmann::json fields = nlohmann::json::array({row.PrevHash, row.Seq, row.At, row.ActorKind, row.Actor, row.Action,
                                                 row.SessionId, row.TaskId, row.DetailsJson, row.Ip});
  // The order of the fields is part of the hash: adding, moving or dropping one makes rows sealed
  // earlier fail verification. Invalid UTF-8 is replaced in the dump, which would otherwise throw.
  return sha256Hex(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

result<int64_t> sealPendingAudit(store& db) {
  // Small batches, each its own short transaction: on SQLite the store's
  // calls wait for each one, so a burst of 15 000 closes sealed in one go
  // would hold the closes after it (close p99 71 ms with 5 000 a batch).
  constexpr int64_t kBatch = 200;
  int64_t total = 0;
  // Bounded, so that rows arriving as fast as they are sealed do not hold
  // the caller: they wait for the next call.
  for (int round = 0; round < 500; ++round) {
    auto sealed = db.sealAudit(auditRowHash, kBatch);
    if (!sealed) return fail(sealed.error());
    total += *sealed;
    // A batch below 200 means nothing was left: 450 pending rows take rounds of 200, 200 and 50.
    // After 500 full rounds the call stops at 100 000 rows.
    if (*sealed < kBatch) break;
  }
  return total;
}

result<auditVerdict> verifyAuditChain(store& db) {
  // Rows written with their change but not sealed yet (also those a killed
  // relay left) take their place in the chain first.
  if (auto sealed = sealPendingAudit(db); !sealed) return fail(sealed.error());
  auditVerdict verdict;
  // These starting values demand that the first row has Seq 1 and an empty PrevHash. An empty log
  // counts as intact with 0 rows.
  std::string previous;
  int64_t expectedSeq = 1;
  int64_t after = 0;
  for (;;) {
    auto rows = db.auditRows(after, 1000, "");
    if (!rows) return fail(rows.error());
    if (rows->empty()) return verdict;
    for (const auditRecord& row : *rows) {
      ++verdict.Rows;
      std::string reason;
      // The gap is tested first because a missing row breaks the link too. With rows 1, 2 and 4,
      // the third row read finds 3 expected: the reason is "row 3 is missing", FirstBroken is 3
      // and Rows is 3.
      if (row.Seq != expectedSeq) {
        reason = "row " + std::to_string(expectedSeq) + " is missing";
      } else if (row.PrevHash != previous) {
        reason = "its link to the previous row does not match";
      } else if (auditRowHash(row) != row.Hash) {
        reason = "its hash does not match its content";
      }
      if (!reason.empty()) {
        verdict.Intact = false;
        verdict.FirstBroken = row.Seq != expectedSeq ? expectedSeq : row.Seq;
        verdict.Reason = reason;
        return verdict;
      }
      previous = row.Hash;
      expectedSeq = row.Seq + 1;
      after = row.Seq;
    }
  }
}

status auditLog::write(std::string_view actorKind, std::string_view actor, std::string_view action,
                       std::string_view sessionId, std::string_view taskId, std::string detailsJson,
                       std::string_view ip) {
  auto stored =
      db_.appendAudit(row(actorKind, actor, action, sessionId, taskId, std::move(detailsJson), ip), auditRowHash);
  if (!stored) {
    if (log_) log_("audit write failed: " + stored.error().Message);
    return fail(stored.error());
  }
  // Logs the record the store returned, not the one handed in, so that the line can show the row's
  // place in the chain.
  logged(*stored);
  return {};
}

auditRecord auditLog::row(std::string_view actorKind, std::string_view actor, std::string_view action,
                          std::string_view sessionId, std::string_view taskId, std::string detailsJson,
                          std::string_view ip) const {
  auditRecord row;
  row.At = now_();
  row.ActorKind = actorKind;
  row.Actor = actor;
  row.Action = action;
  row.SessionId = sessionId;
  row.TaskId = taskId;
  row.DetailsJson = std::move(detailsJson);
  row.Ip = ip;
  return row;
}

void auditLog::logged(const auditRecord& row) {
  if (!log_) return;
  // A row sealed later has no place in the chain yet: "audit" is then
  // "pending".
  nlohmann::json line = {{"audit", row.Seq > 0 ? nlohmann::json(row.Seq) : nlohmann::json("pending")},
                         {"actor_kind", row.ActorKind},
                         {"actor", row.Actor},
                         {"action", row.Action}};
  if (!row.SessionId.empty()) line["session_id"] = row.SessionId;
  if (!row.TaskId.empty()) line["task_id"] = row.TaskId;
  if (!row.Ip.empty()) line["ip"] = row.Ip;
  log_(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Needs mutex_ held and the times in ascending order, as it stops at the first one still inside
// the window. With a window of 1000 at now 5000, 4000 goes and 4001 stays.
void rateLimiter::prune(std::deque<int64_t>& times, int64_t now) {
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
}

bool rateLimiter::allow(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  // Forget keys now and then so that strangers' addresses do not pile up.
  if (events_.size() > 100000) {
    for (auto it = events_.begin(); it != events_.end();) {
      prune(it->second, now);
      it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
  }
  auto& times = events_[key];
  prune(times, now);
  // A refused event is not stored, so repeated attempts do not prolong the refusal: room returns
  // once the oldest counted event leaves the window.
  if (static_cast<int64_t>(times.size()) >= limit_) return false;
  times.push_back(now);
  return true;
}

bool rateLimiter::blocked(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  // find instead of [], so that asking about an unknown key adds no entry.
  auto it = events_.find(key);
  if (it == events_.end()) return false;
  prune(it->second, now);
  return static_cast<int64_t>(it->second.size()) >= limit_;
}

void rateLimiter::reset(const std::string& key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

void pollTimes::record(const std::string& sessionId, int64_t at) {
  std::lock_guard lock(mutex_);
  int64_t& slot = pending_[sessionId];
  // A new slot starts at 0 and only a later time replaces it, so calls that arrive out of order
  // keep the newest.
  if (at > slot) slot = at;
}

std::vector<std::pair<std::string, int64_t>> pollTimes::drain() {
  std::unordered_map<std::string, int64_t> taken;
  {
    std::lock_guard lock(mutex_);
    // Swapping keeps the lock short: the copy into a vector happens outside it, and polls recorded
    // meanwhile wait for the next drain.
    taken.swap(pending_);
  }
  return {taken.begin(), taken.end()};
}

std::string prometheusText(const relayMetrics& m, int64_t waiting, int64_t claimed) {
  std::string out;
  auto metric = [&](const char* name, const char* type, const char* help, int64_t value, const char* labels = "") {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    out += std::string(name) + labels + " " + std::to_string(value) + "\n";
  };
  // Written without metric() because one HELP and TYPE head must cover both samples, which differ
  // only in their label.
  out += "# HELP orvik_relay_sessions Open sessions by state.\n# TYPE orvik_relay_sessions gauge\n";
  out += "orvik_relay_sessions{state=\"waiting\"} " + std::to_string(waiting) + "\n";
  out += "orvik_relay_sessions{state=\"claimed\"} " + std::to_string(claimed) + "\n";
  metric("orvik_relay_starts_total", "counter", "Sessions started.", m.Starts);
  metric("orvik_relay_polls_total", "counter", "Polls answered.", m.Polls);
  metric("orvik_relay_deliveries_total", "counter", "Tasks handed out.", m.Deliveries);
  metric("orvik_relay_results_total", "counter", "First results stored.", m.Results);
  metric("orvik_relay_result_repeats_total", "counter", "Repeated results.", m.ResultRepeats);
  metric("orvik_relay_result_conflicts_total", "counter", "Different results for a finished task.", m.ResultConflicts);
  metric("orvik_relay_extensions_total", "counter", "Session extensions granted.", m.Extensions);
  metric("orvik_relay_closes_total", "counter", "Sessions closed by the agent.", m.Closes);
  metric("orvik_relay_refusals_total", "counter", "Agent calls refused.", m.Refusals);
  metric("orvik_relay_sign_in_failures_total", "counter", "Failed technician sign-ins.", m.SignInFailures);
  metric("orvik_relay_store_calls_total", "counter", "Store calls of the agent API.", m.StoreCalls);
  metric("orvik_relay_store_microseconds_total", "counter", "Time the agent API spent in the store.", m.StoreMicros);
  return out;
}

}  // namespace orvik::relay
