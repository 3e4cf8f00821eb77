#include "relay/store/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <random>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace orvik::relay {
namespace {

// Keys of the advisory locks that serialize what must be one at a time
// across every relay on the database.
constexpr int64_t kAuditLock = 7301;
constexpr int64_t kTechnicianLock = 7302;
constexpr int64_t kMigrationLock = 7303;

// libpq's handles, freed once.
struct connectionCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct resultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using pgConn = std::unique_ptr<PGconn, connectionCloser>;
using pgResult = std::unique_ptr<PGresult, resultCloser>;

// A parameter value: a number, a text, or raw bytes (sent in binary form).
struct pgBytes {
  std::string_view Bytes;
};
using pgValue = std::variant<int64_t, std::string_view, pgBytes>;

// One connection and the statements prepared on it, by their SQL text. The
// texts are constants of this file, never built from values.
struct connection {
  pgConn Conn;
  std::unordered_map<std::string, std::string> Prepared;
  std::string LastState;  // the SQLSTATE of the last failure
};

std::string errorText(PGconn* c) {
  std::string text = c != nullptr ? PQerrorMessage(c) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs one statement on c, prepared on its first use there, with values
// bound. binary asks for the rows in binary form (for bytea).
result<pgResult> execute(connection& c, const std::string& sql, const std::vector<pgValue>& values,
                         bool binary = false) {
  c.LastState.clear();
  auto [it, fresh] = c.Prepared.try_emplace(sql, "s" + std::to_string(c.Prepared.size()));
  if (fresh) {
    pgResult prepared(PQprepare(c.Conn.get(), it->second.c_str(), sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      const char* state = prepared ? PQresultErrorField(prepared.get(), PG_DIAG_SQLSTATE) : nullptr;
      c.LastState = state != nullptr ? state : "";
      c.Prepared.erase(it);
      return fail("postgresql prepare: " + errorText(c.Conn.get()));
    }
  }
  std::vector<std::string> texts(values.size());
  std::vector<const char*> pointers(values.size());
  std::vector<int> lengths(values.size());
  std::vector<int> formats(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (const int64_t* n = std::get_if<int64_t>(&values[i])) {
      texts[i] = std::to_string(*n);
      pointers[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    } else if (const std::string_view* s = std::get_if<std::string_view>(&values[i])) {
      // PostgreSQL's text holds no NUL byte (a report may: the agent sends
      // control characters as \u0000): each becomes U+FFFD, as the agent
      // does with bytes that are not UTF-8, rather than the whole write
      // failing.
      texts[i] = std::string(*s);
      for (size_t at = texts[i].find('\0'); at != std::string::npos; at = texts[i].find('\0', at + 3)) {
        texts[i].replace(at, 1, "\xEF\xBF\xBD");
      }
      pointers[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    } else {
      const pgBytes& b = std::get<pgBytes>(values[i]);
      pointers[i] = b.Bytes.data();
      lengths[i] = static_cast<int>(b.Bytes.size());
      formats[i] = 1;
    }
  }
  pgResult r(PQexecPrepared(c.Conn.get(), it->second.c_str(), static_cast<int>(values.size()), pointers.data(),
                            lengths.data(), formats.data(), binary ? 1 : 0));
  ExecStatusType st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    c.LastState = state != nullptr ? state : "";
    return fail("postgresql: " + errorText(c.Conn.get()));
  }
  return r;
}

// Runs SQL without values through the simple protocol (transaction control,
// the migrations' files with several statements).
status plain(connection& c, const std::string& sql) {
  c.LastState.clear();
  pgResult r(PQexec(c.Conn.get(), sql.c_str()));
  ExecStatusType st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    c.LastState = state != nullptr ? state : "";
    return fail("postgresql: " + errorText(c.Conn.get()));
  }
  return {};
}

std::string text(const PGresult* r, int row, int column) {
  return std::string(PQgetvalue(r, row, column), static_cast<size_t>(PQgetlength(r, row, column)));
}

int64_t number(const PGresult* r, int row, int column) {
  const char* v = PQgetvalue(r, row, column);
  int64_t n = 0;
  std::from_chars(v, v + PQgetlength(r, row, column), n);
  return n;
}

int64_t changedRows(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  int64_t value = 0;
  std::from_chars(n, n + std::char_traits<char>::length(n), value);
  return value;
}

// A PostgreSQL array literal of texts ({"a","b"}), passed as one bound value.
std::string textArray(const std::vector<std::string_view>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

std::string numberArray(const std::vector<int64_t>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(items[i]);
  }
  return out + "}";
}

constexpr std::string_view kSessionFields =
    "id, secret_hash, hostname, username, client_version, symptom, source_ip, started_at, expires_at, closed_at, "
    "end_reason, claimed_by, claimed_at, poll_interval, last_poll_at, last_activity_at";
constexpr std::string_view kTaskFields =
    "session_id, task_id, seq, type, description, timeout_seconds, parameters_json, state, created_by, created_at, "
    "confirmed_by, confirmed_at, delivered_at, delivery_count, cancelled_by, cancelled_at";
constexpr std::string_view kTechnicianFields = "id, login, pwhash, role, disabled, created_at, last_login_at";
constexpr std::string_view kResultFields =
    "session_id, task_id, status, output, error, received_at, body_bytes, body_sha256, repeats, conflicts";
constexpr std::string_view kAuditFields =
    "seq, at, actor_kind, actor, action, session_id, task_id, details_json, ip, prev_hash, hash";
constexpr std::string_view kPendingFields = "id, at, actor_kind, actor, action, session_id, task_id, details_json, ip";
constexpr std::string_view kReleaseFields =
    "version, sha256, size_bytes, built_at, signed, signed_at, file_name, published_by, published_at, state";

std::string selectFrom(std::string_view fields, std::string_view rest) {
  return "SELECT " + std::string(fields) + " " + std::string(rest);
}

sessionRecord readSession(const PGresult* r, int i) {
  sessionRecord s;
  s.Id = text(r, i, 0);
  s.SecretHash = text(r, i, 1);
  s.Hostname = text(r, i, 2);
  s.Username = text(r, i, 3);
  s.ClientVersion = text(r, i, 4);
  s.Symptom = text(r, i, 5);
  s.SourceIp = text(r, i, 6);
  s.StartedAt = number(r, i, 7);
  s.ExpiresAt = number(r, i, 8);
  s.ClosedAt = number(r, i, 9);
  s.EndReason = text(r, i, 10);
  s.ClaimedBy = number(r, i, 11);
  s.ClaimedAt = number(r, i, 12);
  s.PollIntervalSeconds = number(r, i, 13);
  s.LastPollAt = number(r, i, 14);
  s.LastActivityAt = number(r, i, 15);
  return s;
}

// A task's fields (kTaskFields) from column base on.
taskRecord readTaskAt(const PGresult* r, int i, int base) {
  taskRecord t;
  t.SessionId = text(r, i, base + 0);
  t.TaskId = text(r, i, base + 1);
  t.Seq = number(r, i, base + 2);
  t.Type = text(r, i, base + 3);
  t.Description = text(r, i, base + 4);
  t.TimeoutSeconds = number(r, i, base + 5);
  t.ParametersJson = text(r, i, base + 6);
  t.State = text(r, i, base + 7);
  t.CreatedBy = number(r, i, base + 8);
  t.CreatedAt = number(r, i, base + 9);
  t.ConfirmedBy = number(r, i, base + 10);
  t.ConfirmedAt = number(r, i, base + 11);
  t.DeliveredAt = number(r, i, base + 12);
  t.DeliveryCount = number(r, i, base + 13);
  t.CancelledBy = number(r, i, base + 14);
  t.CancelledAt = number(r, i, base + 15);
  return t;
}

taskRecord readTask(const PGresult* r, int i) { return readTaskAt(r, i, 0); }

// fields ("a, b, c") with each name qualified by table ("t.a, t.b, t.c").
std::string qualified(std::string_view table, std::string_view fields) {
  std::string out;
  size_t from = 0;
  while (from < fields.size()) {
    size_t comma = fields.find(',', from);
    std::string_view name = fields.substr(from, comma == std::string_view::npos ? comma : comma - from);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += std::string(table) + "." + std::string(name);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

// The delivery of takeDeliverableTasks, for the session $1 at $2 with the
// pause's end $3: the rows are chosen and locked by one sub-select that skips
// rows another poll holds, and once that poll has committed, the pause keeps
// them from this one.
constexpr std::string_view kDeliverySet =
    "UPDATE task SET state = 'delivered', delivered_at = CASE WHEN delivered_at = 0 THEN $2::bigint ELSE "
    "delivered_at END, last_delivered_at = $2::bigint, delivery_count = delivery_count + 1 WHERE session_id = $1 "
    "AND task_id IN (SELECT task_id FROM task WHERE session_id = $1 AND (state = 'queued' OR (state = "
    "'delivered' AND last_delivered_at <= $3::bigint)) FOR UPDATE SKIP LOCKED)";

technicianRecord readTechnician(const PGresult* r, int i) {
  technicianRecord t;
  t.Id = number(r, i, 0);
  t.Login = text(r, i, 1);
  t.PasswordHash = text(r, i, 2);
  t.Role = text(r, i, 3);
  t.Disabled = number(r, i, 4) != 0;
  t.CreatedAt = number(r, i, 5);
  t.LastLoginAt = number(r, i, 6);
  return t;
}

resultRecord readResult(const PGresult* r, int i) {
  resultRecord out;
  out.SessionId = text(r, i, 0);
  out.TaskId = text(r, i, 1);
  out.Status = text(r, i, 2);
  out.Output = text(r, i, 3);
  out.Error = text(r, i, 4);
  out.ReceivedAt = number(r, i, 5);
  out.BodyBytes = number(r, i, 6);
  out.BodySha256 = text(r, i, 7);
  out.Repeats = number(r, i, 8);
  out.Conflicts = number(r, i, 9);
  return out;
}

auditRecord readAudit(const PGresult* r, int i) {
  auditRecord a;
  a.Seq = number(r, i, 0);
  a.At = number(r, i, 1);
  a.ActorKind = text(r, i, 2);
  a.Actor = text(r, i, 3);
  a.Action = text(r, i, 4);
  a.SessionId = text(r, i, 5);
  a.TaskId = text(r, i, 6);
  a.DetailsJson = text(r, i, 7);
  a.Ip = text(r, i, 8);
  a.PrevHash = text(r, i, 9);
  a.Hash = text(r, i, 10);
  return a;
}

releaseRecord readRelease(const PGresult* r, int i) {
  releaseRecord out;
  out.Version = text(r, i, 0);
  out.Sha256 = text(r, i, 1);
  out.SizeBytes = number(r, i, 2);
  out.BuiltAt = text(r, i, 3);
  out.Signed = number(r, i, 4) != 0;
  out.SignedAt = text(r, i, 5);
  out.FileName = text(r, i, 6);
  out.PublishedBy = text(r, i, 7);
  out.PublishedAt = number(r, i, 8);
  out.State = text(r, i, 9);
  return out;
}

template <class Read>
auto allRows(const PGresult* r, Read read) {
  std::vector<decltype(read(r, 0))> rows;
  int n = PQntuples(r);
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows.push_back(read(r, i));
  return rows;
}

template <class Read>
auto firstRow(const PGresult* r, Read read) -> std::optional<decltype(read(r, 0))> {
  if (PQntuples(r) == 0) return std::nullopt;
  return read(r, 0);
}

// values, then a pending audit row's key and fields (kPendingFields).
std::vector<pgValue> withPending(std::vector<pgValue> values, std::string_view key, const auditRecord& a) {
  for (pgValue v : {pgValue(key), pgValue(a.At), pgValue(a.ActorKind), pgValue(a.Actor), pgValue(a.Action),
                    pgValue(a.SessionId), pgValue(a.TaskId), pgValue(a.DetailsJson), pgValue(a.Ip)}) {
    values.push_back(v);
  }
  return values;
}

// 16 hex digits from the system's random device, for the keys of one store's
// pending audit rows.
std::string randomTag() {
  std::random_device device;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%08x%08x", device(), device());
  return tag;
}

class postgresStore final : public store {
 public:
  postgresStore(std::string url, int connections) : url_(std::move(url)), capacity_(std::max(1, connections)) {}

  // Opens the first connection (so that a wrong URL fails at start) and
  // applies the migrations under a lock that a second relay starting at the
  // same time waits for.
  status migrate() {
    auto c = borrow();
    if (!c) return fail(c.error());
    connection& db = **c;
    auto locked = execute(db, "SELECT pg_advisory_lock($1::bigint)", {kMigrationLock});
    if (!locked) return fail(locked.error());
    status out = applyMigrations(db);
    (void)execute(db, "SELECT pg_advisory_unlock($1::bigint)", {kMigrationLock});
    return out;
  }

  // Sessions.

  status addSession(const sessionRecord& s) override {
    return run(
        "INSERT INTO agent_session (" + std::string(kSessionFields) +
            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)",
        {s.Id, s.SecretHash, s.Hostname, s.Username, s.ClientVersion, s.Symptom, s.SourceIp, s.StartedAt, s.ExpiresAt,
         s.ClosedAt, s.EndReason, s.ClaimedBy, s.ClaimedAt, s.PollIntervalSeconds, s.LastPollAt, s.LastActivityAt});
  }

  result<bool> startSession(const sessionRecord& s, const auditRecord& a) override {
    // One statement and one commit: the session, and its audit row only when
    // the session went in (an id taken already adds neither).
    std::string key = pendingKey();
    auto added = changes(
        "WITH s AS (INSERT INTO agent_session (" + std::string(kSessionFields) +
            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) ON CONFLICT (id) DO "
            "NOTHING RETURNING id) INSERT INTO audit_pending (" +
            std::string(kPendingFields) +
            ") SELECT $17::text, $18::bigint, $19::text, $20::text, $21::text, $22::text, $23::text, $24::text, "
            "$25::text FROM s",
        withPending({s.Id, s.SecretHash, s.Hostname, s.Username, s.ClientVersion, s.Symptom, s.SourceIp, s.StartedAt,
                     s.ExpiresAt, s.ClosedAt, s.EndReason, s.ClaimedBy, s.ClaimedAt, s.PollIntervalSeconds,
                     s.LastPollAt, s.LastActivityAt},
                    key, a));
    if (!added) return fail(added.error());
    return *added == 1;
  }

  result<std::optional<sessionRecord>> findSession(const std::string& id) override {
    return queryOne(selectFrom(kSessionFields, "FROM agent_session WHERE id = $1"), {id}, readSession);
  }

  result<std::vector<sessionRecord>> listSessions(sessionFilter filter, int64_t now, int64_t limit) override {
    const char* where = "";
    switch (filter) {
      case sessionFilter::waiting:
        where = "WHERE closed_at = 0 AND expires_at > $1 AND claimed_by = 0";
        break;
      case sessionFilter::claimed:
        where = "WHERE closed_at = 0 AND expires_at > $1 AND claimed_by <> 0";
        break;
      case sessionFilter::ended:
        where = "WHERE (closed_at <> 0 OR expires_at <= $1)";
        break;
      case sessionFilter::all:
        where = "WHERE $1::bigint IS NOT NULL";
        break;
    }
    return queryAll(selectFrom(kSessionFields,
                               "FROM agent_session " + std::string(where) + " ORDER BY started_at DESC, id LIMIT $2"),
                    {now, limit}, readSession);
  }

  result<int64_t> countWaitingSessions(int64_t now) override {
    return count("SELECT COUNT(*) FROM agent_session WHERE closed_at = 0 AND expires_at > $1 AND claimed_by = 0",
                 {now});
  }

  result<changeOutcome> claimSession(const std::string& id, int64_t technician, int64_t now, bool force) override {
    auto changed = force ? changes(
                               "UPDATE agent_session SET claimed_by = $1, claimed_at = $2 WHERE id = $3 AND "
                               "closed_at = 0 AND expires_at > $2",
                               {technician, now, id})
                         : changes(
                               "UPDATE agent_session SET claimed_by = $1, claimed_at = $2 WHERE id = $3 AND "
                               "closed_at = 0 AND expires_at > $2 AND (claimed_by = 0 OR claimed_by = $1)",
                               {technician, now, id});
    return sessionOutcome(changed, id);
  }

  result<changeOutcome> extendSession(const std::string& id, int64_t expiresAt) override {
    return sessionOutcome(
        changes("UPDATE agent_session SET expires_at = $1 WHERE id = $2 AND closed_at = 0", {expiresAt, id}), id);
  }

  result<changeOutcome> endSession(const std::string& id, int64_t now, const std::string& reason) override {
    // One statement: the session ends and its undelivered tasks expire
    // together, or neither.
    auto ended = count(
        "WITH ended AS (UPDATE agent_session SET closed_at = $2, end_reason = $3 WHERE id = $1 AND "
        "closed_at = 0 RETURNING id), expired AS (UPDATE task SET state = 'expired' WHERE session_id "
        "IN (SELECT id FROM ended) AND state IN ('awaiting_confirmation', 'queued')) "
        "SELECT COUNT(*) FROM ended",
        {id, now, reason});
    return sessionOutcome(ended, id);
  }

  result<changeOutcome> closeSession(const std::string& id, int64_t now, const auditRecord& a) override {
    // As endSession, with the audit row in the same statement.
    std::string key = pendingKey();
    auto ended = count(
        "WITH ended AS (UPDATE agent_session SET closed_at = $2, end_reason = 'closed' WHERE id = $1 AND "
        "closed_at = 0 RETURNING id), expired AS (UPDATE task SET state = 'expired' WHERE session_id "
        "IN (SELECT id FROM ended) AND state IN ('awaiting_confirmation', 'queued')), logged AS (INSERT INTO "
        "audit_pending (" +
            std::string(kPendingFields) +
            ") SELECT $3::text, $4::bigint, $5::text, $6::text, $7::text, $8::text, $9::text, $10::text, $11::text "
            "FROM ended) SELECT COUNT(*) FROM ended",
        withPending({id, now}, key, a));
    return sessionOutcome(ended, id);
  }

  result<std::vector<std::string>> expireSessions(int64_t now) override {
    // Two relays sweeping at once: each session is ended by one of them and
    // named only in its answer.
    return queryAll(
        "WITH ended AS (UPDATE agent_session SET closed_at = $1, end_reason = 'expired' WHERE "
        "closed_at = 0 AND expires_at <= $1 RETURNING id), expired AS (UPDATE task SET state = "
        "'expired' WHERE session_id IN (SELECT id FROM ended) AND state IN ('awaiting_confirmation', "
        "'queued')) SELECT id FROM ended ORDER BY id",
        {now}, [](const PGresult* r, int i) { return text(r, i, 0); });
  }

  status touchSessionActivity(const std::string& id, int64_t now) override {
    return run("UPDATE agent_session SET last_activity_at = $1 WHERE id = $2 AND last_activity_at < $1", {now, id});
  }

  status recordPolls(const std::vector<std::pair<std::string, int64_t>>& polls) override {
    if (polls.empty()) return {};
    std::vector<std::pair<std::string, int64_t>> sorted = polls;
    std::sort(sorted.begin(), sorted.end());
    // In chunks, each one transaction that locks its rows in the order of
    // their ids first: two relays writing overlapping batches wait for each
    // other instead of deadlocking.
    constexpr size_t kChunk = 2000;
    for (size_t from = 0; from < sorted.size(); from += kChunk) {
      std::vector<std::string_view> ids;
      std::vector<int64_t> times;
      for (size_t i = from; i < std::min(sorted.size(), from + kChunk); ++i) {
        ids.push_back(sorted[i].first);
        times.push_back(sorted[i].second);
      }
      std::string idList = textArray(ids);
      std::string timeList = numberArray(times);
      status s = transaction([&](connection& c) -> status {
        if (auto r =
                execute(c, "SELECT id FROM agent_session WHERE id = ANY($1::text[]) ORDER BY id FOR UPDATE", {idList});
            !r)
          return fail(r.error());
        if (auto r = execute(c,
                             "UPDATE agent_session AS s SET last_poll_at = v.at FROM unnest($1::text[], "
                             "$2::bigint[]) AS v(id, at) WHERE s.id = v.id AND s.last_poll_at < v.at",
                             {idList, timeList});
            !r)
          return fail(r.error());
        return {};
      });
      if (!s) return s;
    }
    return {};
  }

  // Tasks and results.

  result<taskRecord> addTask(const taskRecord& task) override {
    taskRecord stored = task;
    status s = transaction([&](connection& c) -> status {
      // The session's row lock orders two relays adding to one queue.
      if (auto r = execute(c, "SELECT id FROM agent_session WHERE id = $1 FOR UPDATE", {task.SessionId}); !r)
        return fail(r.error());
      auto seq = execute(c, "SELECT COALESCE(MAX(seq), 0) + 1 FROM task WHERE session_id = $1", {task.SessionId});
      if (!seq) return fail(seq.error());
      stored.Seq = number(seq->get(), 0, 0);
      auto w = execute(
          c,
          "INSERT INTO task (" + std::string(kTaskFields) +
              ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)",
          {stored.SessionId, stored.TaskId, stored.Seq, stored.Type, stored.Description, stored.TimeoutSeconds,
           stored.ParametersJson, stored.State, stored.CreatedBy, stored.CreatedAt, stored.ConfirmedBy,
           stored.ConfirmedAt, stored.DeliveredAt, stored.DeliveryCount, stored.CancelledBy, stored.CancelledAt});
      if (!w) return fail(w.error());
      return {};
    });
    if (!s) return fail(s.error());
    return stored;
  }

  result<std::optional<taskRecord>> findTask(const std::string& sessionId, const std::string& taskId) override {
    return queryOne(selectFrom(kTaskFields, "FROM task WHERE session_id = $1 AND task_id = $2"), {sessionId, taskId},
                    readTask);
  }

  result<std::vector<taskRecord>> sessionTasks(const std::string& sessionId) override {
    return queryAll(selectFrom(kTaskFields, "FROM task WHERE session_id = $1 ORDER BY seq"), {sessionId}, readTask);
  }

  result<std::vector<taskRecord>> takeDeliverableTasks(const std::string& sessionId, int64_t now) override {
    // One statement, one index: a poll that finds nothing changes nothing.
    auto tasks = queryAll(std::string(kDeliverySet) + " RETURNING " + std::string(kTaskFields),
                          {sessionId, now, now - kRedeliveryPauseMs}, readTask);
    if (tasks) {
      std::sort(tasks->begin(), tasks->end(), [](const taskRecord& a, const taskRecord& b) { return a.Seq < b.Seq; });
    }
    return tasks;
  }

  result<std::optional<polledSession>> pollSession(const std::string& sessionId, const std::string& secretHash,
                                                   int64_t now) override {
    // One statement: the session by its key, and the delivery only when the
    // secret's hash is the session's and it is open. An idle poll reads the
    // session's row and the task index and changes nothing; one row comes
    // back per task handed out, or one with the task's columns null.
    static const std::string sql =
        "WITH s AS (SELECT " + std::string(kSessionFields) + " FROM agent_session WHERE id = $1), d AS (" +
        std::string(kDeliverySet) +
        " AND EXISTS (SELECT 1 FROM s WHERE secret_hash = $4 AND closed_at = 0 AND expires_at > $2::bigint) "
        "RETURNING " +
        std::string(kTaskFields) + ") SELECT " + qualified("s", kSessionFields) + ", " + qualified("d", kTaskFields) +
        " FROM s LEFT JOIN d ON true ORDER BY d.seq";
    auto r = once(sql, {sessionId, now, now - kRedeliveryPauseMs, secretHash});
    if (!r) return fail(r.error());
    const PGresult* rows = r->get();
    int n = PQntuples(rows);
    if (n == 0) return std::optional<polledSession>();
    polledSession out;
    out.Session = readSession(rows, 0);
    constexpr int kTaskBase = 16;
    for (int i = 0; i < n; ++i) {
      if (!PQgetisnull(rows, i, kTaskBase)) out.Tasks.push_back(readTaskAt(rows, i, kTaskBase));
    }
    return std::optional<polledSession>(std::move(out));
  }

  result<changeOutcome> confirmTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                    int64_t now) override {
    return taskOutcome(changes("UPDATE task SET state = 'queued', confirmed_by = $1, confirmed_at = $2 WHERE "
                               "session_id = $3 AND task_id = $4 AND state = 'awaiting_confirmation'",
                               {technician, now, sessionId, taskId}),
                       sessionId, taskId);
  }

  result<changeOutcome> cancelTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                   int64_t now) override {
    return taskOutcome(changes("UPDATE task SET state = 'cancelled', cancelled_by = $1, cancelled_at = $2 WHERE "
                               "session_id = $3 AND task_id = $4 AND state IN ('awaiting_confirmation', 'queued')",
                               {technician, now, sessionId, taskId}),
                       sessionId, taskId);
  }

  using store::recordResult;
  result<resultOutcome> recordResult(const resultRecord& r, const resultAudit* audit) override {
    resultOutcome out = resultOutcome::stored;
    status s = transaction([&](connection& c) -> status {
      // The task's row lock makes two submits of one result (through two
      // relays) take turns: the second sees the first's row.
      auto state = execute(c, "SELECT state FROM task WHERE session_id = $1 AND task_id = $2 FOR UPDATE",
                           {r.SessionId, r.TaskId});
      if (!state) return fail(state.error());
      if (PQntuples(state->get()) == 0) {
        out = resultOutcome::unknownTask;
        return {};
      }
      auto previous = execute(c, "SELECT body_sha256 FROM task_result WHERE session_id = $1 AND task_id = $2",
                              {r.SessionId, r.TaskId});
      if (!previous) return fail(previous.error());
      if (PQntuples(previous->get()) > 0) {
        out = text(previous->get(), 0, 0) == r.BodySha256 ? resultOutcome::repeat : resultOutcome::conflict;
        auto w = execute(c,
                         out == resultOutcome::repeat
                             ? "UPDATE task_result SET repeats = repeats + 1 WHERE session_id = $1 AND task_id = $2"
                             : "UPDATE task_result SET conflicts = conflicts + 1 WHERE session_id = $1 AND "
                               "task_id = $2",
                         {r.SessionId, r.TaskId});
        if (!w) return fail(w.error());
        if (out == resultOutcome::conflict && audit != nullptr) return addPendingAudit(c, audit->Conflict);
        return {};
      }
      if (text(state->get(), 0, 0) != kTaskDelivered) {
        out = resultOutcome::notDelivered;
        return {};
      }
      out = resultOutcome::stored;
      if (auto w =
              execute(c,
                      "INSERT INTO task_result (" + std::string(kResultFields) +
                          ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 0, 0)",
                      {r.SessionId, r.TaskId, r.Status, r.Output, r.Error, r.ReceivedAt, r.BodyBytes, r.BodySha256});
          !w)
        return fail(w.error());
      if (auto w = execute(c, "UPDATE task SET state = 'done' WHERE session_id = $1 AND task_id = $2",
                           {r.SessionId, r.TaskId});
          !w)
        return fail(w.error());
      return audit != nullptr ? addPendingAudit(c, audit->Stored) : status{};
    });
    if (!s) return fail(s.error());
    return out;
  }

  result<std::optional<resultRecord>> findResult(const std::string& sessionId, const std::string& taskId) override {
    return queryOne(selectFrom(kResultFields, "FROM task_result WHERE session_id = $1 AND task_id = $2"),
                    {sessionId, taskId}, readResult);
  }

  // Technicians.

  result<technicianRecord> addTechnician(const technicianRecord& t) override {
    technicianRecord stored = t;
    status s = transaction([&](connection& c) -> status {
      if (auto r = execute(c, "SELECT pg_advisory_xact_lock($1::bigint)", {kTechnicianLock}); !r)
        return fail(r.error());
      auto id = execute(c, "SELECT COALESCE(MAX(id), 0) + 1 FROM technician", {});
      if (!id) return fail(id.error());
      stored.Id = number(id->get(), 0, 0);
      auto w = execute(
          c, "INSERT INTO technician (" + std::string(kTechnicianFields) + ") VALUES ($1, $2, $3, $4, $5, $6, $7)",
          {stored.Id, stored.Login, stored.PasswordHash, stored.Role, int64_t{stored.Disabled}, stored.CreatedAt,
           stored.LastLoginAt});
      if (!w) return fail(w.error());
      return {};
    });
    if (!s) return fail(s.error());
    return stored;
  }

  result<std::optional<technicianRecord>> findTechnician(const std::string& login) override {
    return queryOne(selectFrom(kTechnicianFields, "FROM technician WHERE login = $1"), {login}, readTechnician);
  }

  result<std::optional<technicianRecord>> findTechnicianById(int64_t id) override {
    return queryOne(selectFrom(kTechnicianFields, "FROM technician WHERE id = $1"), {id}, readTechnician);
  }

  result<std::vector<technicianRecord>> listTechnicians() override {
    return queryAll(selectFrom(kTechnicianFields, "FROM technician ORDER BY login"), {}, readTechnician);
  }

  result<changeOutcome> setPasswordHash(const std::string& login, const std::string& hash) override {
    return notFoundOr(changes("UPDATE technician SET pwhash = $1 WHERE login = $2", {hash, login}));
  }

  result<changeOutcome> setDisabled(const std::string& login, bool disabled) override {
    return notFoundOr(changes("UPDATE technician SET disabled = $1 WHERE login = $2", {int64_t{disabled}, login}));
  }

  result<changeOutcome> setRole(const std::string& login, const std::string& role) override {
    return notFoundOr(changes("UPDATE technician SET role = $1 WHERE login = $2", {role, login}));
  }

  status setLastLogin(int64_t technician, int64_t now) override {
    return run("UPDATE technician SET last_login_at = $1 WHERE id = $2", {now, technician});
  }

  status setTotp(const totpRecord& t) override {
    return transaction([&](connection& c) -> status {
      for (const char* sql : {"DELETE FROM recovery_code WHERE technician_id = $1",
                              "DELETE FROM technician_totp WHERE technician_id = $1"}) {
        if (auto w = execute(c, sql, {t.TechnicianId}); !w) return fail(w.error());
      }
      if (auto w = execute(c, "INSERT INTO technician_totp (technician_id, sealed_seed, last_step) VALUES ($1, $2, 0)",
                           {t.TechnicianId, t.SealedSeed});
          !w) {
        return fail(w.error());
      }
      for (const std::string& hash : t.RecoveryHashes) {
        if (auto w =
                execute(c, "INSERT INTO recovery_code (technician_id, hash) VALUES ($1, $2)", {t.TechnicianId, hash});
            !w) {
          return fail(w.error());
        }
      }
      return {};
    });
  }

  result<std::optional<totpRecord>> findTotp(int64_t technician) override {
    auto found = queryOne("SELECT technician_id, sealed_seed, last_step FROM technician_totp WHERE technician_id = $1",
                          {technician}, [](const PGresult* r, int i) {
                            totpRecord t;
                            t.TechnicianId = number(r, i, 0);
                            t.SealedSeed = text(r, i, 1);
                            t.LastStep = number(r, i, 2);
                            return t;
                          });
    if (!found || !found->has_value()) return found;
    auto hashes = queryAll("SELECT hash FROM recovery_code WHERE technician_id = $1", {technician},
                           [](const PGresult* r, int i) { return text(r, i, 0); });
    if (!hashes) return fail(hashes.error());
    (*found)->RecoveryHashes = std::move(*hashes);
    return found;
  }

  status deleteTotp(int64_t technician) override {
    return transaction([&](connection& c) -> status {
      if (auto w = execute(c, "DELETE FROM recovery_code WHERE technician_id = $1", {technician}); !w)
        return fail(w.error());
      if (auto w = execute(c, "DELETE FROM technician_totp WHERE technician_id = $1", {technician}); !w) {
        return fail(w.error());
      }
      return {};
    });
  }

  result<changeOutcome> useTotpStep(int64_t technician, int64_t step) override {
    // One conditional update decides between two sign-ins with one code,
    // also through two relays.
    auto n = changes("UPDATE technician_totp SET last_step = $1 WHERE technician_id = $2 AND last_step < $1",
                     {step, technician});
    if (!n) return fail(n.error());
    return *n == 1 ? changeOutcome::done : changeOutcome::wrongState;
  }

  result<changeOutcome> useRecoveryCode(int64_t technician, const std::string& hash) override {
    return notFoundOr(changes("DELETE FROM recovery_code WHERE technician_id = $1 AND hash = $2", {technician, hash}));
  }

  status addWebSession(const webSessionRecord& w) override {
    return run(
        "INSERT INTO web_session (token_hash, technician_id, csrf_hash, created_at, last_seen_at, expires_at, "
        "ip, user_agent) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {w.TokenHash, w.TechnicianId, w.CsrfHash, w.CreatedAt, w.LastSeenAt, w.ExpiresAt, w.Ip, w.UserAgent});
  }

  result<std::optional<webSessionRecord>> findWebSession(const std::string& tokenHash) override {
    return queryOne(
        "SELECT token_hash, technician_id, csrf_hash, created_at, last_seen_at, expires_at, ip, "
        "user_agent FROM web_session WHERE token_hash = $1",
        {tokenHash}, [](const PGresult* r, int i) {
          webSessionRecord w;
          w.TokenHash = text(r, i, 0);
          w.TechnicianId = number(r, i, 1);
          w.CsrfHash = text(r, i, 2);
          w.CreatedAt = number(r, i, 3);
          w.LastSeenAt = number(r, i, 4);
          w.ExpiresAt = number(r, i, 5);
          w.Ip = text(r, i, 6);
          w.UserAgent = text(r, i, 7);
          return w;
        });
  }

  status touchWebSession(const std::string& tokenHash, int64_t now) override {
    return run("UPDATE web_session SET last_seen_at = $1 WHERE token_hash = $2 AND last_seen_at < $1",
               {now, tokenHash});
  }

  status deleteWebSession(const std::string& tokenHash) override {
    return run("DELETE FROM web_session WHERE token_hash = $1", {tokenHash});
  }

  status deleteWebSessionsOf(int64_t technician) override {
    return run("DELETE FROM web_session WHERE technician_id = $1", {technician});
  }

  // Policies.

  result<std::vector<std::pair<std::string, std::string>>> taskPolicies() override {
    return queryAll("SELECT type, mode FROM task_policy ORDER BY type", {}, [](const PGresult* r, int i) {
      return std::pair<std::string, std::string>(text(r, i, 0), text(r, i, 1));
    });
  }

  status setTaskPolicy(const std::string& type, const std::string& mode) override {
    return run(
        "INSERT INTO task_policy (type, mode) VALUES ($1, $2) ON CONFLICT (type) DO UPDATE SET mode = "
        "EXCLUDED.mode",
        {type, mode});
  }

  // Audit.

  result<auditRecord> appendAudit(const auditRecord& row, const auditHasher& hasher) override {
    // Group commit: the rows of every thread of this relay that arrive while
    // a batch is being written go together in the next one, so that a burst
    // of starts or closes takes the chain's turn once per batch instead of
    // once per row. Each caller returns when its own batch has committed.
    pendingAudit mine{row, &hasher, false, {}};
    std::unique_lock lock(auditMutex_);
    auditQueue_.push_back(&mine);
    while (!mine.Finished) {
      if (auditWriting_) {
        auditDone_.wait(lock);
        continue;
      }
      auditWriting_ = true;
      size_t take = std::min(auditQueue_.size(), kAuditBatch);
      std::vector<pendingAudit*> batch(auditQueue_.begin(), auditQueue_.begin() + static_cast<ptrdiff_t>(take));
      auditQueue_.erase(auditQueue_.begin(), auditQueue_.begin() + static_cast<ptrdiff_t>(take));
      lock.unlock();
      status written = writeAuditBatch(batch);
      lock.lock();
      for (pendingAudit* p : batch) {
        p->Outcome = written;
        p->Finished = true;
      }
      auditWriting_ = false;
      auditDone_.notify_all();
    }
    if (!mine.Outcome) return fail(mine.Outcome.error());
    return mine.Row;
  }

  result<int64_t> sealAudit(const auditHasher& hasher, int64_t limit) override {
    // Nothing waiting (the common case) costs one read and no lock.
    auto any = count("SELECT COUNT(*) FROM (SELECT 1 FROM audit_pending LIMIT 1) AS p", {});
    if (!any) return fail(any.error());
    if (*any == 0) return int64_t{0};
    int64_t sealed = 0;
    status s = transaction([&](connection& c) -> status {
      // The pending rows are durable already: a seal lost with the database
      // server's last fraction of a second leaves them pending, to be sealed
      // again, so its commit need not wait for the disk.
      if (auto r = plain(c, "SET LOCAL synchronous_commit TO off"); !r) return r;
      if (auto r = execute(c, "SELECT pg_advisory_xact_lock($1::bigint)", {kAuditLock}); !r) return fail(r.error());
      // Read after the lock is held: what another relay sealed before is gone.
      auto pending =
          execute(c, "SELECT " + std::string(kPendingFields) + " FROM audit_pending ORDER BY at, id LIMIT $1", {limit});
      if (!pending) return fail(pending.error());
      int n = PQntuples(pending->get());
      sealed = n;
      if (n == 0) return {};
      std::vector<auditRecord> rows(static_cast<size_t>(n));
      std::vector<std::string_view> keys;
      std::vector<std::pair<auditRecord*, const auditHasher*>> chained;
      for (int i = 0; i < n; ++i) {
        auditRecord& r = rows[static_cast<size_t>(i)];
        const PGresult* p = pending->get();
        r.At = number(p, i, 1);
        r.ActorKind = text(p, i, 2);
        r.Actor = text(p, i, 3);
        r.Action = text(p, i, 4);
        r.SessionId = text(p, i, 5);
        r.TaskId = text(p, i, 6);
        r.DetailsJson = text(p, i, 7);
        r.Ip = text(p, i, 8);
        keys.push_back(std::string_view(PQgetvalue(p, i, 0), static_cast<size_t>(PQgetlength(p, i, 0))));
        chained.emplace_back(&r, &hasher);
      }
      if (auto w = insertChained(c, chained); !w) return w;
      if (auto w = execute(c, "DELETE FROM audit_pending WHERE id = ANY($1::text[])", {textArray(keys)}); !w)
        return fail(w.error());
      return {};
    });
    if (!s) return fail(s.error());
    return sealed;
  }

  result<std::vector<auditRecord>> auditRows(int64_t afterSeq, int64_t limit, const std::string& sessionId) override {
    if (sessionId.empty()) {
      return queryAll(selectFrom(kAuditFields, "FROM audit WHERE seq > $1 ORDER BY seq LIMIT $2"), {afterSeq, limit},
                      readAudit);
    }
    return queryAll(selectFrom(kAuditFields, "FROM audit WHERE seq > $1 AND session_id = $2 ORDER BY seq LIMIT $3"),
                    {afterSeq, sessionId, limit}, readAudit);
  }

  // Releases.

  status addRelease(const releaseRecord& r, const std::vector<releaseFile>& files) override {
    return transaction([&](connection& c) -> status {
      if (auto w = execute(c,
                           "INSERT INTO update_release (" + std::string(kReleaseFields) +
                               ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                           {r.Version, r.Sha256, r.SizeBytes, r.BuiltAt, int64_t{r.Signed}, r.SignedAt, r.FileName,
                            r.PublishedBy, r.PublishedAt, r.State});
          !w)
        return fail(w.error());
      for (const releaseFile& f : files) {
        if (auto w = execute(c, "INSERT INTO update_file (version, name, bytes) VALUES ($1, $2, $3)",
                             {r.Version, f.Name, pgBytes{f.Bytes}});
            !w)
          return fail(w.error());
      }
      return {};
    });
  }

  result<std::vector<releaseRecord>> listReleases() override {
    return queryAll(selectFrom(kReleaseFields, "FROM update_release ORDER BY published_at DESC, version DESC"), {},
                    readRelease);
  }

  result<changeOutcome> setReleaseState(const std::string& version, const std::string& state) override {
    return notFoundOr(changes("UPDATE update_release SET state = $1 WHERE version = $2", {state, version}));
  }

  result<std::optional<releaseFile>> findReleaseFile(const std::string& version, const std::string& name) override {
    auto c = borrow();
    if (!c) return fail(c.error());
    // In binary form: the name's bytes as they are, the file's without
    // bytea's hex escaping.
    auto r =
        execute(**c, "SELECT name, bytes FROM update_file WHERE version = $1 AND name = $2", {version, name}, true);
    if (!r) return fail(r.error());
    return firstRow(r->get(), [](const PGresult* res, int i) {
      releaseFile f;
      f.Name = text(res, i, 0);
      f.Bytes = text(res, i, 1);
      return f;
    });
  }

  // Retention.

  result<purgeCounts> purge(int64_t cutoff, int64_t now) override {
    purgeCounts counts;
    status s = transaction([&](connection& c) -> status {
      constexpr std::string_view kOld = "SELECT id FROM agent_session WHERE closed_at <> 0 AND closed_at < $1";
      auto results = execute(
          c, "DELETE FROM task_result WHERE received_at < $1 OR session_id IN (" + std::string(kOld) + ")", {cutoff});
      if (!results) return fail(results.error());
      counts.Results = changedRows(results->get());
      auto tasks = execute(c, "DELETE FROM task WHERE session_id IN (" + std::string(kOld) + ")", {cutoff});
      if (!tasks) return fail(tasks.error());
      counts.Tasks = changedRows(tasks->get());
      auto sessions = execute(c, "DELETE FROM agent_session WHERE closed_at <> 0 AND closed_at < $1", {cutoff});
      if (!sessions) return fail(sessions.error());
      counts.Sessions = changedRows(sessions->get());
      auto web = execute(c, "DELETE FROM web_session WHERE expires_at <= $1", {now});
      if (!web) return fail(web.error());
      counts.WebSessions = changedRows(web->get());
      return {};
    });
    if (!s) return fail(s.error());
    return counts;
  }

 private:
  // A connection borrowed from the pool for one operation; given back when
  // it goes out of scope, or dropped when it broke.
  class borrowed {
   public:
    borrowed(postgresStore& owner, std::unique_ptr<connection> c) : owner_(&owner), c_(std::move(c)) {}
    borrowed(borrowed&& other) noexcept : owner_(other.owner_), c_(std::move(other.c_)) {}
    borrowed& operator=(borrowed&&) = delete;
    ~borrowed() {
      if (c_) owner_->giveBack(std::move(c_));
    }
    connection& operator*() { return *c_; }

   private:
    postgresStore* owner_;
    std::unique_ptr<connection> c_;
  };

  result<borrowed> borrow() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty() || open_ < capacity_; });
    if (!idle_.empty()) {
      std::unique_ptr<connection> c = std::move(idle_.back());
      idle_.pop_back();
      return borrowed(*this, std::move(c));
    }
    ++open_;
    lock.unlock();
    auto c = std::make_unique<connection>();
    c->Conn.reset(PQconnectdb(url_.c_str()));
    if (c->Conn == nullptr || PQstatus(c->Conn.get()) != CONNECTION_OK) {
      std::string why = errorText(c->Conn.get());
      lock.lock();
      --open_;
      available_.notify_one();
      return fail("postgresql connect: " + why);
    }
    // Notices ("relation already exists, skipping") are not for the log.
    PQsetNoticeProcessor(
        c->Conn.get(), [](void*, const char*) {}, nullptr);
    return borrowed(*this, std::move(c));
  }

  void giveBack(std::unique_ptr<connection> c) {
    // A connection that broke, or that a failure left inside a transaction,
    // is closed; the next borrow opens a fresh one.
    bool usable = PQstatus(c->Conn.get()) == CONNECTION_OK;
    if (usable && PQtransactionStatus(c->Conn.get()) != PQTRANS_IDLE) usable = plain(*c, "ROLLBACK").has_value();
    if (!usable) c.reset();
    std::lock_guard lock(mutex_);
    if (c) {
      idle_.push_back(std::move(c));
    } else {
      --open_;
    }
    available_.notify_one();
  }

  // Runs body in one transaction, committed when it succeeds. A deadlock or
  // a serialization failure between relays is tried again a few times.
  template <class Body>
  status transaction(Body body) {
    auto c = borrow();
    if (!c) return fail(c.error());
    connection& db = **c;
    for (int attempt = 0;; ++attempt) {
      if (auto s = plain(db, "BEGIN"); !s) return s;
      status s = body(db);
      if (s) s = plain(db, "COMMIT");
      if (s) return s;
      std::string state = db.LastState;
      (void)plain(db, "ROLLBACK");
      if (attempt < 4 && (state == "40P01" || state == "40001")) continue;
      return s;
    }
  }

  // An audit row waiting for its batch, on its caller's stack.
  struct pendingAudit {
    auditRecord Row;
    const auditHasher* Hasher = nullptr;
    bool Finished = false;
    status Outcome;
  };
  static constexpr size_t kAuditBatch = 500;

  // Appends batch to the chain in one transaction, in order, and fills each
  // row's Seq, PrevHash and Hash. One chain for every relay on the database:
  // batches take turns under the advisory lock, and the chain's last row is
  // read after the lock is held (a statement of its own, so its snapshot
  // sees the previous holder's commit). The turn ends at a commit that does
  // not wait for the disk: the next commit that does (any answered change)
  // makes these rows durable too, and they stay in order. A crash of the
  // database server loses at most the rows of its last fraction of a
  // second, never a link; a relay killed before the commit loses the batch
  // whole, and none of its callers has answered yet.
  status writeAuditBatch(std::vector<pendingAudit*>& batch) {
    return transaction([&](connection& c) -> status {
      if (auto r = plain(c, "SET LOCAL synchronous_commit TO off"); !r) return r;
      if (auto r = execute(c, "SELECT pg_advisory_xact_lock($1::bigint)", {kAuditLock}); !r) return fail(r.error());
      std::vector<std::pair<auditRecord*, const auditHasher*>> rows;
      for (pendingAudit* p : batch) rows.emplace_back(&p->Row, p->Hasher);
      return insertChained(c, rows);
    });
  }

  // Inside a transaction that holds the chain's lock: links rows after the
  // chain's last row (read here, in a statement after the lock was taken,
  // so its snapshot sees the previous holder's commit), fills each one's
  // Seq, PrevHash and Hash, and inserts them with one statement.
  status insertChained(connection& c, const std::vector<std::pair<auditRecord*, const auditHasher*>>& rows) {
    auto last = execute(c, "SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1", {});
    if (!last) return fail(last.error());
    bool any = PQntuples(last->get()) > 0;
    int64_t seq = any ? number(last->get(), 0, 0) : 0;
    std::string previous = any ? text(last->get(), 0, 1) : std::string();
    std::vector<int64_t> seqs, ats;
    std::vector<std::string_view> kinds, actors, actions, sessions, tasks, details, ips, prevs, hashes;
    for (const auto& [row, hasher] : rows) {
      auditRecord& r = *row;
      r.Seq = ++seq;
      r.PrevHash = previous;
      r.Hash = (*hasher)(r);
      previous = r.Hash;
      seqs.push_back(r.Seq);
      ats.push_back(r.At);
      kinds.push_back(r.ActorKind);
      actors.push_back(r.Actor);
      actions.push_back(r.Action);
      sessions.push_back(r.SessionId);
      tasks.push_back(r.TaskId);
      details.push_back(r.DetailsJson);
      ips.push_back(r.Ip);
      prevs.push_back(r.PrevHash);
      hashes.push_back(r.Hash);
    }
    std::vector<std::string> lists = {numberArray(seqs),  numberArray(ats),    textArray(kinds), textArray(actors),
                                      textArray(actions), textArray(sessions), textArray(tasks), textArray(details),
                                      textArray(ips),     textArray(prevs),    textArray(hashes)};
    std::vector<pgValue> values(lists.begin(), lists.end());
    auto w = execute(c,
                     "INSERT INTO audit (" + std::string(kAuditFields) +
                         ") SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::text[], $4::text[], $5::text[], "
                         "$6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::text[])",
                     values);
    if (!w) return fail(w.error());
    return {};
  }

  // Inside a transaction: a, pending, for sealAudit.
  status addPendingAudit(connection& c, const auditRecord& a) {
    std::string key = pendingKey();
    auto w = execute(
        c,
        "INSERT INTO audit_pending (" + std::string(kPendingFields) + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        withPending({}, key, a));
    if (!w) return fail(w.error());
    return {};
  }

  // A pending audit row's key: this store's random tag and its count, so
  // that the rows of one relay within one millisecond keep their order.
  std::string pendingKey() {
    char count[24];
    std::snprintf(count, sizeof count, "%016llx", static_cast<unsigned long long>(++pendingCount_));
    return pendingTag_ + "-" + count;
  }

  status applyMigrations(connection& db) {
    if (auto s = plain(db,
                       "CREATE TABLE IF NOT EXISTS schema_migration (number BIGINT PRIMARY KEY, name TEXT NOT "
                       "NULL, applied_at BIGINT NOT NULL)");
        !s)
      return s;
    for (const migration& m : schemaMigrations()) {
      auto applied = execute(db, "SELECT COUNT(*) FROM schema_migration WHERE number = $1", {m.Number});
      if (!applied) return fail(applied.error());
      if (number(applied->get(), 0, 0) > 0) continue;
      if (auto s = plain(db, "BEGIN"); !s) return s;
      status step = plain(db, std::string(m.Sql));
      if (step) {
        auto row = execute(db,
                           "INSERT INTO schema_migration (number, name, applied_at) VALUES ($1, $2, "
                           "(EXTRACT(EPOCH FROM now()) * 1000)::bigint)",
                           {m.Number, m.Name});
        if (!row) step = fail(row.error());
      }
      if (step) step = plain(db, "COMMIT");
      if (!step) {
        (void)plain(db, "ROLLBACK");
        return fail("migration " + std::string(m.Name) + ": " + step.error().Message);
      }
    }
    return {};
  }

  result<pgResult> once(const std::string& sql, const std::vector<pgValue>& values) {
    auto c = borrow();
    if (!c) return fail(c.error());
    return execute(**c, sql, values);
  }

  status run(const std::string& sql, const std::vector<pgValue>& values) {
    auto r = once(sql, values);
    if (!r) return fail(r.error());
    return {};
  }

  result<int64_t> changes(const std::string& sql, const std::vector<pgValue>& values) {
    auto r = once(sql, values);
    if (!r) return fail(r.error());
    return changedRows(r->get());
  }

  result<int64_t> count(const std::string& sql, const std::vector<pgValue>& values) {
    auto r = once(sql, values);
    if (!r) return fail(r.error());
    return PQntuples(r->get()) > 0 ? number(r->get(), 0, 0) : 0;
  }

  template <class Read>
  auto queryAll(const std::string& sql, const std::vector<pgValue>& values, Read read)
      -> result<std::vector<decltype(read(nullptr, 0))>> {
    auto r = once(sql, values);
    if (!r) return fail(r.error());
    return allRows(r->get(), read);
  }

  template <class Read>
  auto queryOne(const std::string& sql, const std::vector<pgValue>& values, Read read)
      -> result<std::optional<decltype(read(nullptr, 0))>> {
    auto r = once(sql, values);
    if (!r) return fail(r.error());
    return firstRow(r->get(), read);
  }

  result<changeOutcome> sessionOutcome(const result<int64_t>& changed, const std::string& id) {
    if (!changed) return fail(changed.error());
    if (*changed > 0) return changeOutcome::done;
    auto exists = count("SELECT COUNT(*) FROM agent_session WHERE id = $1", {id});
    if (!exists) return fail(exists.error());
    return *exists > 0 ? changeOutcome::wrongState : changeOutcome::notFound;
  }

  result<changeOutcome> taskOutcome(const result<int64_t>& changed, const std::string& sessionId,
                                    const std::string& taskId) {
    if (!changed) return fail(changed.error());
    if (*changed > 0) return changeOutcome::done;
    auto exists = count("SELECT COUNT(*) FROM task WHERE session_id = $1 AND task_id = $2", {sessionId, taskId});
    if (!exists) return fail(exists.error());
    return *exists > 0 ? changeOutcome::wrongState : changeOutcome::notFound;
  }

  static result<changeOutcome> notFoundOr(const result<int64_t>& changed) {
    if (!changed) return fail(changed.error());
    return *changed > 0 ? changeOutcome::done : changeOutcome::notFound;
  }

  std::string url_;
  int capacity_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<connection>> idle_;
  int open_ = 0;
  std::mutex auditMutex_;
  std::condition_variable auditDone_;
  std::vector<pendingAudit*> auditQueue_;
  bool auditWriting_ = false;
  std::string pendingTag_ = randomTag();
  std::atomic<uint64_t> pendingCount_{0};
};

}  // namespace

result<std::unique_ptr<store>> openPostgresStore(const std::string& url, int connections) {
  auto s = std::make_unique<postgresStore>(url, connections);
  if (auto m = s->migrate(); !m) return fail("open store postgresql: " + m.error().Message);
  return std::unique_ptr<store>(std::move(s));
}

}  // namespace orvik::relay
