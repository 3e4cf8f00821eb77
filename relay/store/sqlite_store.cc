#include "relay/store/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <random>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>

namespace orvik::relay {
namespace {

// One value bound to a statement's next parameter.
using bindValue = std::variant<int64_t, std::string_view, std::nullptr_t>;

// 16 hex digits from the system's random device, for the keys of one store's
// pending audit rows.
std::string randomTag() {
  std::random_device device;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%08x%08x", device(), device());
  return tag;
}

class sqliteStore final : public store {
 public:
  explicit sqliteStore(sqlite3* db) : db_(db) {}
  ~sqliteStore() override {
    if (checkpointer_.joinable()) {
      {
        std::lock_guard lock(checkpointMutex_);
        checkpointStopping_ = true;
      }
      checkpointStop_.notify_all();
      checkpointer_.join();
    }
    sqlite3_close(checkpointDb_);
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  // Checkpoints the WAL once a second from a connection of its own, so that
  // copying pages into the file and waiting for the disk happen beside the
  // store's calls, not inside whichever commit passes the WAL's limit while
  // every other call waits for it. Without that connection SQLite's own
  // checkpoints stay.
  void startCheckpoints(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &checkpointDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(checkpointDb_);
      checkpointDb_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(checkpointDb_, 1000);
    {
      std::lock_guard lock(mutex_);
      if (!exec("PRAGMA wal_autocheckpoint = 0")) return;
    }
    checkpointer_ = std::thread([this] {
      std::unique_lock lock(checkpointMutex_);
      while (!checkpointStop_.wait_for(lock, std::chrono::seconds(1), [this] { return checkpointStopping_; })) {
        sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      }
    });
  }

  status migrate() {
    std::lock_guard lock(mutex_);
    if (auto s = exec("CREATE TABLE IF NOT EXISTS schema_migration (number BIGINT PRIMARY KEY, name TEXT NOT NULL, "
                      "applied_at BIGINT NOT NULL)");
        !s)
      return s;
    for (const migration& m : schemaMigrations()) {
      auto applied = queryOne("SELECT COUNT(*) FROM schema_migration WHERE number = ?", {m.Number},
                              [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
      if (!applied) return fail(applied.error());
      if (applied->value_or(0) > 0) continue;
      if (auto s = exec("BEGIN IMMEDIATE"); !s) return s;
      status step = exec(std::string(m.Sql));
      if (step) {
        step =
            run("INSERT INTO schema_migration (number, name, applied_at) VALUES (?, ?, "
                "CAST(strftime('%s','now') AS INTEGER) * 1000)",
                {m.Number, m.Name});
      }
      if (!step) {
        (void)exec("ROLLBACK");
        return fail("migration " + std::string(m.Name) + ": " + step.error().Message);
      }
      if (auto s = exec("COMMIT"); !s) return s;
    }
    return {};
  }

  // Sessions.

  status addSession(const sessionRecord& s) override {
    std::lock_guard lock(mutex_);
    return insertSession(s);
  }

  result<bool> startSession(const sessionRecord& s, const auditRecord& a) override {
    std::lock_guard lock(mutex_);
    bool added = false;
    status done = transaction([&]() -> status {
      auto taken = queryOne("SELECT 1 FROM agent_session WHERE id = ?", {s.Id},
                            [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
      if (!taken) return fail(taken.error());
      if (taken->has_value()) return {};
      if (auto w = insertSession(s); !w) return w;
      if (auto w = addPendingAudit(a); !w) return w;
      added = true;
      return {};
    });
    if (!done) return fail(done.error());
    return added;
  }

  result<std::optional<sessionRecord>> findSession(const std::string& id) override {
    std::lock_guard lock(mutex_);
    return queryOne(std::string(kSessionColumns) + " WHERE id = ?", {id}, readSession);
  }

  result<std::vector<sessionRecord>> listSessions(sessionFilter filter, int64_t now, int64_t limit) override {
    std::lock_guard lock(mutex_);
    std::string sql(kSessionColumns);
    switch (filter) {
      case sessionFilter::waiting:
        sql += " WHERE closed_at = 0 AND expires_at > ? AND claimed_by = 0";
        break;
      case sessionFilter::claimed:
        sql += " WHERE closed_at = 0 AND expires_at > ? AND claimed_by <> 0";
        break;
      case sessionFilter::ended:
        sql += " WHERE (closed_at <> 0 OR expires_at <= ?)";
        break;
      case sessionFilter::all:
        sql += " WHERE ? = ?";
        break;
    }
    sql += " ORDER BY started_at DESC, id LIMIT ?";
    if (filter == sessionFilter::all) return queryAll(sql, {now, now, limit}, readSession);
    return queryAll(sql, {now, limit}, readSession);
  }

  result<int64_t> countWaitingSessions(int64_t now) override {
    std::lock_guard lock(mutex_);
    auto n = queryOne("SELECT COUNT(*) FROM agent_session WHERE closed_at = 0 AND expires_at > ? AND claimed_by = 0",
                      {now}, [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
    if (!n) return fail(n.error());
    return n->value_or(0);
  }

  result<changeOutcome> claimSession(const std::string& id, int64_t technician, int64_t now, bool force) override {
    std::lock_guard lock(mutex_);
    auto changed = changes(force ? "UPDATE agent_session SET claimed_by = ?, claimed_at = ? WHERE id = ? AND "
                                   "closed_at = 0 AND expires_at > ?"
                                 : "UPDATE agent_session SET claimed_by = ?, claimed_at = ? WHERE id = ? AND "
                                   "closed_at = 0 AND expires_at > ? AND (claimed_by = 0 OR claimed_by = ?)",
                           force ? std::vector<bindValue>{technician, now, id, now}
                                 : std::vector<bindValue>{technician, now, id, now, technician});
    return outcome(changed, "agent_session", id);
  }

  result<changeOutcome> extendSession(const std::string& id, int64_t expiresAt) override {
    std::lock_guard lock(mutex_);
    auto changed = changes("UPDATE agent_session SET expires_at = ? WHERE id = ? AND closed_at = 0", {expiresAt, id});
    return outcome(changed, "agent_session", id);
  }

  result<changeOutcome> endSession(const std::string& id, int64_t now, const std::string& reason) override {
    std::lock_guard lock(mutex_);
    if (auto s = exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    auto changed = changes("UPDATE agent_session SET closed_at = ?, end_reason = ? WHERE id = ? AND closed_at = 0",
                           {now, reason, id});
    if (changed && *changed > 0) {
      if (auto s = expireOpenTasks(id); !s) changed = fail(s.error());
    }
    if (!changed) {
      (void)exec("ROLLBACK");
      return fail(changed.error());
    }
    if (auto s = exec("COMMIT"); !s) return fail(s.error());
    return outcome(changed, "agent_session", id);
  }

  result<changeOutcome> closeSession(const std::string& id, int64_t now, const auditRecord& a) override {
    std::lock_guard lock(mutex_);
    if (auto s = exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    auto changed = changes(
        "UPDATE agent_session SET closed_at = ?, end_reason = 'closed' WHERE id = ? AND closed_at = 0", {now, id});
    if (changed && *changed > 0) {
      status s = expireOpenTasks(id);
      if (s) s = addPendingAudit(a);
      if (!s) changed = fail(s.error());
    }
    if (!changed) {
      (void)exec("ROLLBACK");
      return fail(changed.error());
    }
    if (auto s = exec("COMMIT"); !s) return fail(s.error());
    return outcome(changed, "agent_session", id);
  }

  result<std::vector<std::string>> expireSessions(int64_t now) override {
    std::lock_guard lock(mutex_);
    auto ids = queryAll("SELECT id FROM agent_session WHERE closed_at = 0 AND expires_at <= ? ORDER BY id", {now},
                        [](sqlite3_stmt* st) { return columnText(st, 0); });
    if (!ids || ids->empty()) return ids;
    if (auto s = exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    for (const std::string& id : *ids) {
      status s = run("UPDATE agent_session SET closed_at = ?, end_reason = 'expired' WHERE id = ? AND closed_at = 0",
                     {now, id});
      if (s) s = expireOpenTasks(id);
      if (!s) {
        (void)exec("ROLLBACK");
        return fail(s.error());
      }
    }
    if (auto s = exec("COMMIT"); !s) return fail(s.error());
    return ids;
  }

  status touchSessionActivity(const std::string& id, int64_t now) override {
    std::lock_guard lock(mutex_);
    return run("UPDATE agent_session SET last_activity_at = ? WHERE id = ? AND last_activity_at < ?", {now, id, now});
  }

  status recordPolls(const std::vector<std::pair<std::string, int64_t>>& polls) override {
    // In chunks, each its own transaction, so that the calls of agents
    // waiting for the store get their turn between them: thousands of rows
    // in one go would hold every poll for as long.
    constexpr size_t kChunk = 500;
    for (size_t from = 0; from < polls.size(); from += kChunk) {
      std::lock_guard lock(mutex_);
      status s = transaction([&]() -> status {
        for (size_t i = from; i < std::min(polls.size(), from + kChunk); ++i) {
          const auto& [id, at] = polls[i];
          if (auto r = run("UPDATE agent_session SET last_poll_at = ? WHERE id = ? AND last_poll_at < ?", {at, id, at});
              !r)
            return r;
        }
        return {};
      });
      if (!s) return s;
    }
    return {};
  }

  // Tasks and results.

  result<taskRecord> addTask(const taskRecord& task) override {
    std::lock_guard lock(mutex_);
    taskRecord stored = task;
    status s = transaction([&]() -> status {
      auto seq = queryOne("SELECT COALESCE(MAX(seq), 0) + 1 FROM task WHERE session_id = ?", {task.SessionId},
                          [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
      if (!seq) return fail(seq.error());
      stored.Seq = seq->value_or(1);
      return run(
          "INSERT INTO task (session_id, task_id, seq, type, description, timeout_seconds, parameters_json, "
          "state, created_by, created_at, confirmed_by, confirmed_at, delivered_at, delivery_count, "
          "cancelled_by, cancelled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {stored.SessionId, stored.TaskId, stored.Seq, stored.Type, stored.Description, stored.TimeoutSeconds,
           stored.ParametersJson, stored.State, stored.CreatedBy, stored.CreatedAt, stored.ConfirmedBy,
           stored.ConfirmedAt, stored.DeliveredAt, stored.DeliveryCount, stored.CancelledBy, stored.CancelledAt});
    });
    if (!s) return fail(s.error());
    return stored;
  }

  result<std::optional<taskRecord>> findTask(const std::string& sessionId, const std::string& taskId) override {
    std::lock_guard lock(mutex_);
    return queryOne(std::string(kTaskColumns) + " WHERE session_id = ? AND task_id = ?", {sessionId, taskId}, readTask);
  }

  result<std::vector<taskRecord>> sessionTasks(const std::string& sessionId) override {
    std::lock_guard lock(mutex_);
    return queryAll(std::string(kTaskColumns) + " WHERE session_id = ? ORDER BY seq", {sessionId}, readTask);
  }

  result<std::vector<taskRecord>> takeDeliverableTasks(const std::string& sessionId, int64_t now) override {
    std::lock_guard lock(mutex_);
    auto tasks = queryAll(std::string(kTaskColumns) +
                              " WHERE session_id = ? AND (state = 'queued' OR (state = "
                              "'delivered' AND last_delivered_at <= ?)) ORDER BY seq",
                          {sessionId, now - kRedeliveryPauseMs}, readTask);
    if (!tasks || tasks->empty()) return tasks;
    status s = transaction([&]() -> status {
      for (taskRecord& t : *tasks) {
        if (t.DeliveredAt == 0) t.DeliveredAt = now;
        t.DeliveryCount += 1;
        t.State = kTaskDelivered;
        if (auto r = run("UPDATE task SET state = 'delivered', delivered_at = ?, last_delivered_at = ?, "
                         "delivery_count = ? WHERE session_id = ? AND task_id = ?",
                         {t.DeliveredAt, now, t.DeliveryCount, t.SessionId, t.TaskId});
            !r)
          return r;
      }
      return {};
    });
    if (!s) return fail(s.error());
    return tasks;
  }

  result<std::optional<polledSession>> pollSession(const std::string& sessionId, const std::string& secretHash,
                                                   int64_t now) override {
    std::lock_guard lock(mutex_);
    // One query over the session's key and the task index: the session and
    // its deliverable tasks, one row per task (or one with the task's
    // columns null). Only when there is one to hand out does a transaction
    // follow.
    static const std::string sql =
        "SELECT s.id, s.secret_hash, s.hostname, s.username, s.client_version, s.symptom, s.source_ip, "
        "s.started_at, s.expires_at, s.closed_at, s.end_reason, s.claimed_by, s.claimed_at, s.poll_interval, "
        "s.last_poll_at, s.last_activity_at, t.session_id, t.task_id, t.seq, t.type, t.description, "
        "t.timeout_seconds, t.parameters_json, t.state, t.created_by, t.created_at, t.confirmed_by, t.confirmed_at, "
        "t.delivered_at, t.delivery_count, t.cancelled_by, t.cancelled_at FROM agent_session AS s LEFT JOIN task AS "
        "t ON t.session_id = s.id AND (t.state = 'queued' OR (t.state = 'delivered' AND t.last_delivered_at <= ?)) "
        "WHERE s.id = ? ORDER BY t.seq";
    constexpr int kTaskBase = 16;
    std::optional<polledSession> out;
    auto rows = queryAll(sql, {now - kRedeliveryPauseMs, sessionId}, [&](sqlite3_stmt* st) {
      if (!out) out = polledSession{readSession(st), {}};
      if (sqlite3_column_type(st, kTaskBase) != SQLITE_NULL) out->Tasks.push_back(readTaskAt(st, kTaskBase));
      return 0;
    });
    if (!rows) return fail(rows.error());
    if (!out || out->Tasks.empty()) return out;
    const sessionRecord& session = out->Session;
    if (session.SecretHash != secretHash || session.ClosedAt != 0 || session.ExpiresAt <= now) {
      out->Tasks.clear();
      return out;
    }
    std::vector<taskRecord> handedOut;
    status s = transaction([&]() -> status {
      // Each row changes only while it is still deliverable: another
      // process on the same file may have handed it out since the read.
      for (taskRecord& t : out->Tasks) {
        if (t.DeliveredAt == 0) t.DeliveredAt = now;
        t.DeliveryCount += 1;
        t.State = kTaskDelivered;
        auto changed = changes(
            "UPDATE task SET state = 'delivered', delivered_at = ?, last_delivered_at = ?, delivery_count = "
            "delivery_count + 1 WHERE session_id = ? AND task_id = ? AND (state = 'queued' OR (state = 'delivered' "
            "AND last_delivered_at <= ?))",
            {t.DeliveredAt, now, t.SessionId, t.TaskId, now - kRedeliveryPauseMs});
        if (!changed) return fail(changed.error());
        if (*changed == 1) handedOut.push_back(t);
      }
      return {};
    });
    if (!s) return fail(s.error());
    out->Tasks = std::move(handedOut);
    return out;
  }

  result<changeOutcome> confirmTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                    int64_t now) override {
    std::lock_guard lock(mutex_);
    auto changed = changes(
        "UPDATE task SET state = 'queued', confirmed_by = ?, confirmed_at = ? WHERE session_id = ? "
        "AND task_id = ? AND state = 'awaiting_confirmation'",
        {technician, now, sessionId, taskId});
    return taskOutcome(changed, sessionId, taskId);
  }

  result<changeOutcome> cancelTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                   int64_t now) override {
    std::lock_guard lock(mutex_);
    auto changed = changes(
        "UPDATE task SET state = 'cancelled', cancelled_by = ?, cancelled_at = ? WHERE "
        "session_id = ? AND task_id = ? AND state IN ('awaiting_confirmation', 'queued')",
        {technician, now, sessionId, taskId});
    return taskOutcome(changed, sessionId, taskId);
  }

  using store::recordResult;
  result<resultOutcome> recordResult(const resultRecord& r, const resultAudit* audit) override {
    std::lock_guard lock(mutex_);
    resultOutcome out = resultOutcome::stored;
    status s = transaction([&]() -> status {
      auto state = queryOne("SELECT state FROM task WHERE session_id = ? AND task_id = ?", {r.SessionId, r.TaskId},
                            [](sqlite3_stmt* st) { return columnText(st, 0); });
      if (!state) return fail(state.error());
      if (!state->has_value()) {
        out = resultOutcome::unknownTask;
        return {};
      }
      auto previous = queryOne("SELECT body_sha256 FROM task_result WHERE session_id = ? AND task_id = ?",
                               {r.SessionId, r.TaskId}, [](sqlite3_stmt* st) { return columnText(st, 0); });
      if (!previous) return fail(previous.error());
      if (previous->has_value()) {
        out = **previous == r.BodySha256 ? resultOutcome::repeat : resultOutcome::conflict;
        if (auto w = run(out == resultOutcome::repeat
                             ? "UPDATE task_result SET repeats = repeats + 1 WHERE session_id = ? AND task_id = ?"
                             : "UPDATE task_result SET conflicts = conflicts + 1 WHERE session_id = ? AND task_id = ?",
                         {r.SessionId, r.TaskId});
            !w)
          return w;
        if (out == resultOutcome::conflict && audit != nullptr) return addPendingAudit(audit->Conflict);
        return {};
      }
      if (**state != kTaskDelivered) {
        out = resultOutcome::notDelivered;
        return {};
      }
      if (auto w = run("INSERT INTO task_result (session_id, task_id, status, output, error, received_at, body_bytes, "
                       "body_sha256, repeats, conflicts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
                       {r.SessionId, r.TaskId, r.Status, r.Output, r.Error, r.ReceivedAt, r.BodyBytes, r.BodySha256});
          !w)
        return w;
      if (auto w = run("UPDATE task SET state = 'done' WHERE session_id = ? AND task_id = ?", {r.SessionId, r.TaskId});
          !w)
        return w;
      return audit != nullptr ? addPendingAudit(audit->Stored) : status{};
    });
    if (!s) return fail(s.error());
    return out;
  }

  result<std::optional<resultRecord>> findResult(const std::string& sessionId, const std::string& taskId) override {
    std::lock_guard lock(mutex_);
    return queryOne(
        "SELECT session_id, task_id, status, output, error, received_at, body_bytes, body_sha256, "
        "repeats, conflicts FROM task_result WHERE session_id = ? AND task_id = ?",
        {sessionId, taskId}, [](sqlite3_stmt* st) {
          resultRecord r;
          r.SessionId = columnText(st, 0);
          r.TaskId = columnText(st, 1);
          r.Status = columnText(st, 2);
          r.Output = columnText(st, 3);
          r.Error = columnText(st, 4);
          r.ReceivedAt = sqlite3_column_int64(st, 5);
          r.BodyBytes = sqlite3_column_int64(st, 6);
          r.BodySha256 = columnText(st, 7);
          r.Repeats = sqlite3_column_int64(st, 8);
          r.Conflicts = sqlite3_column_int64(st, 9);
          return r;
        });
  }

  // Technicians.

  result<technicianRecord> addTechnician(const technicianRecord& t) override {
    std::lock_guard lock(mutex_);
    technicianRecord stored = t;
    status s = transaction([&]() -> status {
      auto id = queryOne("SELECT COALESCE(MAX(id), 0) + 1 FROM technician", {},
                         [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
      if (!id) return fail(id.error());
      stored.Id = id->value_or(1);
      return run(
          "INSERT INTO technician (id, login, pwhash, role, disabled, created_at, last_login_at) VALUES (?, ?, "
          "?, ?, ?, ?, ?)",
          {stored.Id, stored.Login, stored.PasswordHash, stored.Role, int64_t{stored.Disabled}, stored.CreatedAt,
           stored.LastLoginAt});
    });
    if (!s) return fail(s.error());
    return stored;
  }

  result<std::optional<technicianRecord>> findTechnician(const std::string& login) override {
    std::lock_guard lock(mutex_);
    return queryOne(std::string(kTechnicianColumns) + " WHERE login = ?", {login}, readTechnician);
  }

  result<std::optional<technicianRecord>> findTechnicianById(int64_t id) override {
    std::lock_guard lock(mutex_);
    return queryOne(std::string(kTechnicianColumns) + " WHERE id = ?", {id}, readTechnician);
  }

  result<std::vector<technicianRecord>> listTechnicians() override {
    std::lock_guard lock(mutex_);
    return queryAll(std::string(kTechnicianColumns) + " ORDER BY login", {}, readTechnician);
  }

  result<changeOutcome> setPasswordHash(const std::string& login, const std::string& hash) override {
    std::lock_guard lock(mutex_);
    return notFoundOr(changes("UPDATE technician SET pwhash = ? WHERE login = ?", {hash, login}));
  }

  result<changeOutcome> setDisabled(const std::string& login, bool disabled) override {
    std::lock_guard lock(mutex_);
    return notFoundOr(changes("UPDATE technician SET disabled = ? WHERE login = ?", {int64_t{disabled}, login}));
  }

  result<changeOutcome> setRole(const std::string& login, const std::string& role) override {
    std::lock_guard lock(mutex_);
    return notFoundOr(changes("UPDATE technician SET role = ? WHERE login = ?", {role, login}));
  }

  status setLastLogin(int64_t technician, int64_t now) override {
    std::lock_guard lock(mutex_);
    return run("UPDATE technician SET last_login_at = ? WHERE id = ?", {now, technician});
  }

  status setTotp(const totpRecord& t) override {
    std::lock_guard lock(mutex_);
    return transaction([&]() -> status {
      for (const char* sql : {"DELETE FROM recovery_code WHERE technician_id = ?",
                              "DELETE FROM technician_totp WHERE technician_id = ?"}) {
        if (auto s = run(sql, {t.TechnicianId}); !s) return s;
      }
      if (auto s = run("INSERT INTO technician_totp (technician_id, sealed_seed, last_step) VALUES (?, ?, 0)",
                       {t.TechnicianId, t.SealedSeed});
          !s) {
        return s;
      }
      for (const std::string& hash : t.RecoveryHashes) {
        if (auto s = run("INSERT INTO recovery_code (technician_id, hash) VALUES (?, ?)", {t.TechnicianId, hash}); !s) {
          return s;
        }
      }
      return {};
    });
  }

  result<std::optional<totpRecord>> findTotp(int64_t technician) override {
    std::lock_guard lock(mutex_);
    auto found = queryOne("SELECT technician_id, sealed_seed, last_step FROM technician_totp WHERE technician_id = ?",
                          {technician}, [](sqlite3_stmt* st) {
                            totpRecord t;
                            t.TechnicianId = sqlite3_column_int64(st, 0);
                            t.SealedSeed = columnText(st, 1);
                            t.LastStep = sqlite3_column_int64(st, 2);
                            return t;
                          });
    if (!found || !found->has_value()) return found;
    auto hashes = queryAll("SELECT hash FROM recovery_code WHERE technician_id = ?", {technician},
                           [](sqlite3_stmt* st) { return columnText(st, 0); });
    if (!hashes) return fail(hashes.error());
    (*found)->RecoveryHashes = std::move(*hashes);
    return found;
  }

  status deleteTotp(int64_t technician) override {
    std::lock_guard lock(mutex_);
    return transaction([&]() -> status {
      if (auto s = run("DELETE FROM recovery_code WHERE technician_id = ?", {technician}); !s) return s;
      return run("DELETE FROM technician_totp WHERE technician_id = ?", {technician});
    });
  }

  result<changeOutcome> useTotpStep(int64_t technician, int64_t step) override {
    std::lock_guard lock(mutex_);
    // One conditional update decides between two sign-ins with one code.
    auto n = changes("UPDATE technician_totp SET last_step = ? WHERE technician_id = ? AND last_step < ?",
                     {step, technician, step});
    if (!n) return fail(n.error());
    return *n == 1 ? changeOutcome::done : changeOutcome::wrongState;
  }

  result<changeOutcome> useRecoveryCode(int64_t technician, const std::string& hash) override {
    std::lock_guard lock(mutex_);
    return notFoundOr(changes("DELETE FROM recovery_code WHERE technician_id = ? AND hash = ?", {technician, hash}));
  }

  status addWebSession(const webSessionRecord& w) override {
    std::lock_guard lock(mutex_);
    return run(
        "INSERT INTO web_session (token_hash, technician_id, csrf_hash, created_at, last_seen_at, expires_at, ip, "
        "user_agent) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {w.TokenHash, w.TechnicianId, w.CsrfHash, w.CreatedAt, w.LastSeenAt, w.ExpiresAt, w.Ip, w.UserAgent});
  }

  result<std::optional<webSessionRecord>> findWebSession(const std::string& tokenHash) override {
    std::lock_guard lock(mutex_);
    return queryOne(
        "SELECT token_hash, technician_id, csrf_hash, created_at, last_seen_at, expires_at, ip, user_agent "
        "FROM web_session WHERE token_hash = ?",
        {tokenHash}, [](sqlite3_stmt* st) {
          webSessionRecord w;
          w.TokenHash = columnText(st, 0);
          w.TechnicianId = sqlite3_column_int64(st, 1);
          w.CsrfHash = columnText(st, 2);
          w.CreatedAt = sqlite3_column_int64(st, 3);
          w.LastSeenAt = sqlite3_column_int64(st, 4);
          w.ExpiresAt = sqlite3_column_int64(st, 5);
          w.Ip = columnText(st, 6);
          w.UserAgent = columnText(st, 7);
          return w;
        });
  }

  status touchWebSession(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(mutex_);
    return run("UPDATE web_session SET last_seen_at = ? WHERE token_hash = ? AND last_seen_at < ?",
               {now, tokenHash, now});
  }

  status deleteWebSession(const std::string& tokenHash) override {
    std::lock_guard lock(mutex_);
    return run("DELETE FROM web_session WHERE token_hash = ?", {tokenHash});
  }

  status deleteWebSessionsOf(int64_t technician) override {
    std::lock_guard lock(mutex_);
    return run("DELETE FROM web_session WHERE technician_id = ?", {technician});
  }

  // Policies.

  result<std::vector<std::pair<std::string, std::string>>> taskPolicies() override {
    std::lock_guard lock(mutex_);
    return queryAll("SELECT type, mode FROM task_policy ORDER BY type", {}, [](sqlite3_stmt* st) {
      return std::pair<std::string, std::string>(columnText(st, 0), columnText(st, 1));
    });
  }

  status setTaskPolicy(const std::string& type, const std::string& mode) override {
    std::lock_guard lock(mutex_);
    return transaction([&]() -> status {
      if (auto s = run("DELETE FROM task_policy WHERE type = ?", {type}); !s) return s;
      return run("INSERT INTO task_policy (type, mode) VALUES (?, ?)", {type, mode});
    });
  }

  // Audit.

  result<auditRecord> appendAudit(const auditRecord& row, const auditHasher& hasher) override {
    std::lock_guard lock(mutex_);
    auditRecord stored = row;
    status s = transaction([&]() -> status {
      auto last = queryOne("SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1", {}, [](sqlite3_stmt* st) {
        return std::pair<int64_t, std::string>(sqlite3_column_int64(st, 0), columnText(st, 1));
      });
      if (!last) return fail(last.error());
      stored.Seq = last->has_value() ? (*last)->first + 1 : 1;
      stored.PrevHash = last->has_value() ? (*last)->second : std::string();
      stored.Hash = hasher(stored);
      return insertAudit(stored);
    });
    if (!s) return fail(s.error());
    return stored;
  }

  result<int64_t> sealAudit(const auditHasher& hasher, int64_t limit) override {
    std::lock_guard lock(mutex_);
    auto readPending = [&] {
      return queryAll(
          "SELECT id, at, actor_kind, actor, action, session_id, task_id, details_json, ip FROM audit_pending ORDER "
          "BY at, id LIMIT ?",
          {limit}, [](sqlite3_stmt* st) {
            auditRecord r;
            r.Hash = columnText(st, 0);  // the pending key, until the row is sealed
            r.At = sqlite3_column_int64(st, 1);
            r.ActorKind = columnText(st, 2);
            r.Actor = columnText(st, 3);
            r.Action = columnText(st, 4);
            r.SessionId = columnText(st, 5);
            r.TaskId = columnText(st, 6);
            r.DetailsJson = columnText(st, 7);
            r.Ip = columnText(st, 8);
            return r;
          });
    };
    // Nothing waiting (the common case) costs one read and no transaction.
    auto any = queryOne("SELECT 1 FROM audit_pending LIMIT 1", {},
                        [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
    if (!any) return fail(any.error());
    if (!any->has_value()) return int64_t{0};
    int64_t sealed = 0;
    status s = transaction([&]() -> status {
      // Read again inside the write transaction: another process on the
      // file may have sealed them meanwhile.
      auto rows = readPending();
      if (!rows) return fail(rows.error());
      auto last = queryOne("SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1", {}, [](sqlite3_stmt* st) {
        return std::pair<int64_t, std::string>(sqlite3_column_int64(st, 0), columnText(st, 1));
      });
      if (!last) return fail(last.error());
      int64_t seq = last->has_value() ? (*last)->first : 0;
      std::string previous = last->has_value() ? (*last)->second : std::string();
      for (auditRecord& r : *rows) {
        std::string key = std::move(r.Hash);
        r.Seq = ++seq;
        r.PrevHash = previous;
        r.Hash = hasher(r);
        previous = r.Hash;
        if (auto w = insertAudit(r); !w) return w;
        if (auto w = run("DELETE FROM audit_pending WHERE id = ?", {key}); !w) return w;
      }
      sealed = static_cast<int64_t>(rows->size());
      return {};
    });
    if (!s) return fail(s.error());
    return sealed;
  }

  result<std::vector<auditRecord>> auditRows(int64_t afterSeq, int64_t limit, const std::string& sessionId) override {
    std::lock_guard lock(mutex_);
    constexpr std::string_view kColumns =
        "SELECT seq, at, actor_kind, actor, action, session_id, task_id, details_json, ip, prev_hash, hash FROM audit";
    auto read = [](sqlite3_stmt* st) {
      auditRecord a;
      a.Seq = sqlite3_column_int64(st, 0);
      a.At = sqlite3_column_int64(st, 1);
      a.ActorKind = columnText(st, 2);
      a.Actor = columnText(st, 3);
      a.Action = columnText(st, 4);
      a.SessionId = columnText(st, 5);
      a.TaskId = columnText(st, 6);
      a.DetailsJson = columnText(st, 7);
      a.Ip = columnText(st, 8);
      a.PrevHash = columnText(st, 9);
      a.Hash = columnText(st, 10);
      return a;
    };
    if (sessionId.empty())
      return queryAll(std::string(kColumns) + " WHERE seq > ? ORDER BY seq LIMIT ?", {afterSeq, limit}, read);
    return queryAll(std::string(kColumns) + " WHERE seq > ? AND session_id = ? ORDER BY seq LIMIT ?",
                    {afterSeq, sessionId, limit}, read);
  }

  // Releases.

  status addRelease(const releaseRecord& r, const std::vector<releaseFile>& files) override {
    std::lock_guard lock(mutex_);
    return transaction([&]() -> status {
      if (auto s = run("INSERT INTO update_release (version, sha256, size_bytes, built_at, signed, signed_at, "
                       "file_name, published_by, published_at, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {r.Version, r.Sha256, r.SizeBytes, r.BuiltAt, int64_t{r.Signed}, r.SignedAt, r.FileName,
                        r.PublishedBy, r.PublishedAt, r.State});
          !s)
        return s;
      for (const releaseFile& f : files) {
        if (auto s =
                runBlob("INSERT INTO update_file (version, name, bytes) VALUES (?, ?, ?)", r.Version, f.Name, f.Bytes);
            !s)
          return s;
      }
      return {};
    });
  }

  result<std::vector<releaseRecord>> listReleases() override {
    std::lock_guard lock(mutex_);
    return queryAll(
        "SELECT version, sha256, size_bytes, built_at, signed, signed_at, file_name, published_by, "
        "published_at, state FROM update_release ORDER BY published_at DESC, version DESC",
        {}, [](sqlite3_stmt* st) {
          releaseRecord r;
          r.Version = columnText(st, 0);
          r.Sha256 = columnText(st, 1);
          r.SizeBytes = sqlite3_column_int64(st, 2);
          r.BuiltAt = columnText(st, 3);
          r.Signed = sqlite3_column_int64(st, 4) != 0;
          r.SignedAt = columnText(st, 5);
          r.FileName = columnText(st, 6);
          r.PublishedBy = columnText(st, 7);
          r.PublishedAt = sqlite3_column_int64(st, 8);
          r.State = columnText(st, 9);
          return r;
        });
  }

  result<changeOutcome> setReleaseState(const std::string& version, const std::string& state) override {
    std::lock_guard lock(mutex_);
    return notFoundOr(changes("UPDATE update_release SET state = ? WHERE version = ?", {state, version}));
  }

  result<std::optional<releaseFile>> findReleaseFile(const std::string& version, const std::string& name) override {
    std::lock_guard lock(mutex_);
    return queryOne("SELECT name, bytes FROM update_file WHERE version = ? AND name = ?", {version, name},
                    [](sqlite3_stmt* st) {
                      releaseFile f;
                      f.Name = columnText(st, 0);
                      const void* bytes = sqlite3_column_blob(st, 1);
                      int size = sqlite3_column_bytes(st, 1);
                      if (bytes != nullptr && size > 0) f.Bytes.assign(static_cast<const char*>(bytes), size);
                      return f;
                    });
  }

  // Retention.

  result<purgeCounts> purge(int64_t cutoff, int64_t now) override {
    std::lock_guard lock(mutex_);
    purgeCounts counts;
    status s = transaction([&]() -> status {
      constexpr std::string_view kOld = "SELECT id FROM agent_session WHERE closed_at <> 0 AND closed_at < ?";
      auto results =
          changes("DELETE FROM task_result WHERE received_at < ? OR session_id IN (" + std::string(kOld) + ")",
                  {cutoff, cutoff});
      if (!results) return fail(results.error());
      counts.Results = *results;
      auto tasks = changes("DELETE FROM task WHERE session_id IN (" + std::string(kOld) + ")", {cutoff});
      if (!tasks) return fail(tasks.error());
      counts.Tasks = *tasks;
      auto sessions = changes("DELETE FROM agent_session WHERE closed_at <> 0 AND closed_at < ?", {cutoff});
      if (!sessions) return fail(sessions.error());
      counts.Sessions = *sessions;
      auto web = changes("DELETE FROM web_session WHERE expires_at <= ?", {now});
      if (!web) return fail(web.error());
      counts.WebSessions = *web;
      return {};
    });
    if (!s) return fail(s.error());
    return counts;
  }

 private:
  static constexpr std::string_view kSessionColumns =
      "SELECT id, secret_hash, hostname, username, client_version, symptom, source_ip, started_at, expires_at, "
      "closed_at, end_reason, claimed_by, claimed_at, poll_interval, last_poll_at, last_activity_at FROM agent_session";
  static constexpr std::string_view kTaskColumns =
      "SELECT session_id, task_id, seq, type, description, timeout_seconds, parameters_json, state, created_by, "
      "created_at, confirmed_by, confirmed_at, delivered_at, delivery_count, cancelled_by, cancelled_at FROM task";
  static constexpr std::string_view kTechnicianColumns =
      "SELECT id, login, pwhash, role, disabled, created_at, last_login_at FROM technician";

  static std::string columnText(sqlite3_stmt* st, int column) {
    const unsigned char* text = sqlite3_column_text(st, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, column));
  }

  static sessionRecord readSession(sqlite3_stmt* st) {
    sessionRecord s;
    s.Id = columnText(st, 0);
    s.SecretHash = columnText(st, 1);
    s.Hostname = columnText(st, 2);
    s.Username = columnText(st, 3);
    s.ClientVersion = columnText(st, 4);
    s.Symptom = columnText(st, 5);
    s.SourceIp = columnText(st, 6);
    s.StartedAt = sqlite3_column_int64(st, 7);
    s.ExpiresAt = sqlite3_column_int64(st, 8);
    s.ClosedAt = sqlite3_column_int64(st, 9);
    s.EndReason = columnText(st, 10);
    s.ClaimedBy = sqlite3_column_int64(st, 11);
    s.ClaimedAt = sqlite3_column_int64(st, 12);
    s.PollIntervalSeconds = sqlite3_column_int64(st, 13);
    s.LastPollAt = sqlite3_column_int64(st, 14);
    s.LastActivityAt = sqlite3_column_int64(st, 15);
    return s;
  }

  // A task's columns from base on.
  static taskRecord readTaskAt(sqlite3_stmt* st, int base) {
    taskRecord t;
    t.SessionId = columnText(st, base + 0);
    t.TaskId = columnText(st, base + 1);
    t.Seq = sqlite3_column_int64(st, base + 2);
    t.Type = columnText(st, base + 3);
    t.Description = columnText(st, base + 4);
    t.TimeoutSeconds = sqlite3_column_int64(st, base + 5);
    t.ParametersJson = columnText(st, base + 6);
    t.State = columnText(st, base + 7);
    t.CreatedBy = sqlite3_column_int64(st, base + 8);
    t.CreatedAt = sqlite3_column_int64(st, base + 9);
    t.ConfirmedBy = sqlite3_column_int64(st, base + 10);
    t.ConfirmedAt = sqlite3_column_int64(st, base + 11);
    t.DeliveredAt = sqlite3_column_int64(st, base + 12);
    t.DeliveryCount = sqlite3_column_int64(st, base + 13);
    t.CancelledBy = sqlite3_column_int64(st, base + 14);
    t.CancelledAt = sqlite3_column_int64(st, base + 15);
    return t;
  }

  static taskRecord readTask(sqlite3_stmt* st) { return readTaskAt(st, 0); }

  static technicianRecord readTechnician(sqlite3_stmt* st) {
    technicianRecord t;
    t.Id = sqlite3_column_int64(st, 0);
    t.Login = columnText(st, 1);
    t.PasswordHash = columnText(st, 2);
    t.Role = columnText(st, 3);
    t.Disabled = sqlite3_column_int64(st, 4) != 0;
    t.CreatedAt = sqlite3_column_int64(st, 5);
    t.LastLoginAt = sqlite3_column_int64(st, 6);
    return t;
  }

  std::string message(std::string_view what) const { return std::string(what) + ": " + sqlite3_errmsg(db_); }

  // Runs SQL without values (the schema, transaction control).
  status exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err != nullptr ? err : "unknown error";
      sqlite3_free(err);
      return fail("sqlite: " + text);
    }
    return {};
  }

  // The statement for sql, prepared on its first use and kept; reset and
  // with values bound. Statements are cached by their text, which is always
  // a constant of this file (never built from values).
  result<sqlite3_stmt*> prepared(const std::string& sql, const std::vector<bindValue>& values) {
    sqlite3_stmt*& st = statements_[sql];
    if (st == nullptr) {
      if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
          SQLITE_OK) {
        statements_.erase(sql);
        return fail(message("sqlite prepare"));
      }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int index = 1;
    for (const bindValue& v : values) {
      int rc = SQLITE_OK;
      if (const int64_t* n = std::get_if<int64_t>(&v)) {
        rc = sqlite3_bind_int64(st, index, *n);
      } else if (const std::string_view* s = std::get_if<std::string_view>(&v)) {
        rc = sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_null(st, index);
      }
      if (rc != SQLITE_OK) return fail(message("sqlite bind"));
      ++index;
    }
    return st;
  }

  status run(const std::string& sql, const std::vector<bindValue>& values) {
    auto n = changes(sql, values);
    if (!n) return fail(n.error());
    return {};
  }

  status runBlob(const std::string& sql, std::string_view version, std::string_view name, std::string_view bytes) {
    auto st = prepared(sql, {version, name});
    if (!st) return fail(st.error());
    if (sqlite3_bind_blob64(*st, 3, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
      return fail(message("sqlite bind"));
    int rc = sqlite3_step(*st);
    sqlite3_reset(*st);
    if (rc != SQLITE_DONE) return fail(message("sqlite"));
    return {};
  }

  // Runs a changing statement; returns the number of rows it changed.
  result<int64_t> changes(const std::string& sql, const std::vector<bindValue>& values) {
    auto st = prepared(sql, values);
    if (!st) return fail(st.error());
    int rc = sqlite3_step(*st);
    sqlite3_reset(*st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(message("sqlite"));
    return static_cast<int64_t>(sqlite3_changes64(db_));
  }

  template <class Read>
  auto queryAll(const std::string& sql, const std::vector<bindValue>& values, Read read)
      -> result<std::vector<decltype(read(nullptr))>> {
    auto st = prepared(sql, values);
    if (!st) return fail(st.error());
    std::vector<decltype(read(nullptr))> rows;
    for (;;) {
      int rc = sqlite3_step(*st);
      if (rc == SQLITE_ROW) {
        rows.push_back(read(*st));
        continue;
      }
      sqlite3_reset(*st);
      if (rc != SQLITE_DONE) return fail(message("sqlite"));
      return rows;
    }
  }

  template <class Read>
  auto queryOne(const std::string& sql, const std::vector<bindValue>& values, Read read)
      -> result<std::optional<decltype(read(nullptr))>> {
    auto rows = queryAll(sql, values, read);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<decltype(read(nullptr))>();
    return std::optional<decltype(read(nullptr))>(std::move(rows->front()));
  }

  // Runs body in one transaction: committed when it succeeds, rolled back
  // when it fails.
  template <class Body>
  status transaction(Body body) {
    if (auto s = exec("BEGIN IMMEDIATE"); !s) return s;
    status s = body();
    if (!s) {
      (void)exec("ROLLBACK");
      return s;
    }
    return exec("COMMIT");
  }

  status insertAudit(const auditRecord& r) {
    return run(
        "INSERT INTO audit (seq, at, actor_kind, actor, action, session_id, task_id, details_json, ip, prev_hash, "
        "hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.Seq, r.At, r.ActorKind, r.Actor, r.Action, r.SessionId, r.TaskId, r.DetailsJson, r.Ip, r.PrevHash, r.Hash});
  }

  // Under the lock.
  status insertSession(const sessionRecord& s) {
    return run(
        "INSERT INTO agent_session (id, secret_hash, hostname, username, client_version, symptom, source_ip, "
        "started_at, expires_at, closed_at, end_reason, claimed_by, claimed_at, poll_interval, last_poll_at, "
        "last_activity_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.Id, s.SecretHash, s.Hostname, s.Username, s.ClientVersion, s.Symptom, s.SourceIp, s.StartedAt, s.ExpiresAt,
         s.ClosedAt, s.EndReason, s.ClaimedBy, s.ClaimedAt, s.PollIntervalSeconds, s.LastPollAt, s.LastActivityAt});
  }

  // A row for sealAudit, under a key of this store's tag and its count, so
  // that the rows of one millisecond keep their order.
  status addPendingAudit(const auditRecord& a) {
    char count[24];
    std::snprintf(count, sizeof count, "%016llx", static_cast<unsigned long long>(++pendingCount_));
    return run(
        "INSERT INTO audit_pending (id, at, actor_kind, actor, action, session_id, task_id, details_json, ip) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {pendingTag_ + "-" + count, a.At, a.ActorKind, a.Actor, a.Action, a.SessionId, a.TaskId, a.DetailsJson, a.Ip});
  }

  status expireOpenTasks(const std::string& sessionId) {
    return run(
        "UPDATE task SET state = 'expired' WHERE session_id = ? AND state IN ('awaiting_confirmation', "
        "'queued')",
        {sessionId});
  }

  result<changeOutcome> outcome(const result<int64_t>& changed, std::string_view table, const std::string& id) {
    if (!changed) return fail(changed.error());
    if (*changed > 0) return changeOutcome::done;
    auto exists = queryOne("SELECT COUNT(*) FROM " + std::string(table) + " WHERE id = ?", {id},
                           [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
    if (!exists) return fail(exists.error());
    return exists->value_or(0) > 0 ? changeOutcome::wrongState : changeOutcome::notFound;
  }

  result<changeOutcome> taskOutcome(const result<int64_t>& changed, const std::string& sessionId,
                                    const std::string& taskId) {
    if (!changed) return fail(changed.error());
    if (*changed > 0) return changeOutcome::done;
    auto exists = queryOne("SELECT COUNT(*) FROM task WHERE session_id = ? AND task_id = ?", {sessionId, taskId},
                           [](sqlite3_stmt* st) { return sqlite3_column_int64(st, 0); });
    if (!exists) return fail(exists.error());
    return exists->value_or(0) > 0 ? changeOutcome::wrongState : changeOutcome::notFound;
  }

  static result<changeOutcome> notFoundOr(const result<int64_t>& changed) {
    if (!changed) return fail(changed.error());
    return *changed > 0 ? changeOutcome::done : changeOutcome::notFound;
  }

  sqlite3* db_;
  std::mutex mutex_;
  std::map<std::string, sqlite3_stmt*> statements_;
  sqlite3* checkpointDb_ = nullptr;
  std::thread checkpointer_;
  std::mutex checkpointMutex_;
  std::condition_variable checkpointStop_;
  bool checkpointStopping_ = false;
  std::string pendingTag_ = randomTag();
  uint64_t pendingCount_ = 0;  // under mutex_
};

}  // namespace

result<std::unique_ptr<store>> openSqliteStore(const std::string& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail("open store " + path + ": " + text);
  }
  auto s = std::make_unique<sqliteStore>(db);
  sqlite3_busy_timeout(db, 5000);
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("open store " + path + ": " + sqlite3_errmsg(db));
  }
  if (auto m = s->migrate(); !m) return fail("open store " + path + ": " + m.error().Message);
  if (path != ":memory:") s->startCheckpoints(path);
  return std::unique_ptr<store>(std::move(s));
}

}  // namespace orvik::relay
