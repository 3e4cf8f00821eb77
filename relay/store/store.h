#pragma once

// The relay's store: plain records and the operations the handlers need. Two
// implementations (SQLite in one file, PostgreSQL through libpq) sit behind
// the one interface; the composition root (relay/app) picks one from the
// config. Every time is integer milliseconds since 1970-01-01 UTC; 0 means
// "not yet" (not claimed, not closed, not delivered ...).
//
// Every operation is safe to call from several threads at once, and every
// change that the relay answers 200 for is committed before it returns.
// Operations that decide something between concurrent callers (claiming,
// confirming, cancelling, delivering, the first result) decide it inside the
// store, in one transaction, so two relays on one PostgreSQL agree.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::relay {

// A support session as the agent opened it.
struct sessionRecord {
  std::string Id;          // "482-917-305"
  std::string SecretHash;  // SHA-256 of the agent secret, lower-case hex
  std::string Hostname;
  std::string Username;
  std::string ClientVersion;
  std::string Symptom;
  std::string SourceIp;
  int64_t StartedAt = 0;
  int64_t ExpiresAt = 0;
  int64_t ClosedAt = 0;   // 0 while open; also set when the session expired
  std::string EndReason;  // "" while open, "closed", "expired"
  int64_t ClaimedBy = 0;  // technician id; 0 while waiting
  int64_t ClaimedAt = 0;
  int64_t PollIntervalSeconds = 0;
  int64_t LastPollAt = 0;      // written in batches, not on every poll
  int64_t LastActivityAt = 0;  // a technician's last queue or read
};

// Which sessions a list asks for.
enum class sessionFilter { waiting, claimed, ended, all };

// A task's state: awaiting_confirmation (a repair or action not yet
// confirmed), queued (deliverable), delivered (handed out, no result yet),
// done (has a result), cancelled, expired (never confirmed before the
// session ended).
inline constexpr std::string_view kTaskAwaitingConfirmation = "awaiting_confirmation";
inline constexpr std::string_view kTaskQueued = "queued";
inline constexpr std::string_view kTaskDelivered = "delivered";
inline constexpr std::string_view kTaskDone = "done";
inline constexpr std::string_view kTaskCancelled = "cancelled";
inline constexpr std::string_view kTaskExpired = "expired";

struct taskRecord {
  std::string SessionId;
  std::string TaskId;
  int64_t Seq = 0;  // order of execution within the session; set by addTask
  std::string Type;
  std::string Description;
  int64_t TimeoutSeconds = 0;
  std::string ParametersJson;  // a JSON object as text ("{}" for none)
  std::string State;
  int64_t CreatedBy = 0;
  int64_t CreatedAt = 0;
  int64_t ConfirmedBy = 0;
  int64_t ConfirmedAt = 0;
  int64_t DeliveredAt = 0;  // the first delivery
  int64_t DeliveryCount = 0;
  int64_t CancelledBy = 0;
  int64_t CancelledAt = 0;
};

// The agent's result of one task: the first one received.
struct resultRecord {
  std::string SessionId;
  std::string TaskId;
  std::string Status;  // "ok", "error", "unsupported"
  std::string Output;
  std::string Error;
  int64_t ReceivedAt = 0;
  int64_t BodyBytes = 0;
  std::string BodySha256;  // of the whole request body, to tell repeats from conflicts
  int64_t Repeats = 0;     // identical bodies received after the first
  int64_t Conflicts = 0;   // different bodies received after the first
};

// What recordResult did.
enum class resultOutcome {
  stored,        // the first result: kept, the task is done
  repeat,        // the same body again: counted
  conflict,      // another body for a task that has a result: counted, the first kept
  unknownTask,   // no such task in the session
  notDelivered,  // the task was never handed out (queued, awaiting, cancelled or expired)
};

struct technicianRecord {
  int64_t Id = 0;  // set by addTechnician
  std::string Login;
  std::string PasswordHash;  // crypto_pwhash_str output
  std::string Role;          // "viewer", "technician", "approver", "admin"
  bool Disabled = false;
  int64_t CreatedAt = 0;
  int64_t LastLoginAt = 0;
};

// A technician's one-time code settings (TOTP at sign-in).
struct totpRecord {
  int64_t TechnicianId = 0;
  std::string SealedSeed;                   // the seed under the config's totp_key (relay/tech_api/totp.h)
  int64_t LastStep = 0;                     // the last 30 s step whose code signed in
  std::vector<std::string> RecoveryHashes;  // crypto_pwhash_str of each unused recovery code
};

// A technician's signed-in browser session.
struct webSessionRecord {
  std::string TokenHash;  // SHA-256 hex of the cookie's token
  int64_t TechnicianId = 0;
  std::string CsrfHash;  // SHA-256 hex of the CSRF token
  int64_t CreatedAt = 0;
  int64_t LastSeenAt = 0;
  int64_t ExpiresAt = 0;  // absolute end; the idle limit is checked against LastSeenAt
  std::string Ip;
  std::string UserAgent;
};

// One row of the audit chain. Hash = SHA-256 over PrevHash and the row's
// fields (relay/audit); the store fills Seq and PrevHash and asks the
// hasher for Hash inside the transaction that appends the row.
struct auditRecord {
  int64_t Seq = 0;
  int64_t At = 0;
  std::string ActorKind;  // "technician", "agent", "system", "operator"
  std::string Actor;      // login, session id, or the command
  std::string Action;     // "sign_in", "claim", "queue", "result", ...
  std::string SessionId;
  std::string TaskId;
  std::string DetailsJson;  // a JSON object as text; never a secret or report text
  std::string Ip;
  std::string PrevHash;
  std::string Hash;
};
using auditHasher = std::function<std::string(const auditRecord&)>;

// The audit rows of a result, one for each outcome that has one.
struct resultAudit {
  auditRecord Stored;
  auditRecord Conflict;
};

// A published update build.
inline constexpr std::string_view kReleasePublished = "published";
inline constexpr std::string_view kReleaseWithdrawn = "withdrawn";

struct releaseRecord {
  std::string Version;  // "1.0.1"
  std::string Sha256;
  int64_t SizeBytes = 0;
  std::string BuiltAt;
  bool Signed = false;
  std::string SignedAt;
  std::string FileName;  // "orvik-assistant.exe"; the signature is FileName + ".sig"
  std::string PublishedBy;
  int64_t PublishedAt = 0;
  std::string State;
};

// A file of a release, stored in the store so that every instance has it.
struct releaseFile {
  std::string Name;
  std::string Bytes;
};

// What purge removed.
struct purgeCounts {
  int64_t Sessions = 0;
  int64_t Tasks = 0;
  int64_t Results = 0;
  int64_t WebSessions = 0;
};

// A task handed out without a result goes out again on a later poll (its
// reply was lost), but not within this pause: the agent polls again at the
// earliest one second after a failed poll, while a second poll inside the
// pause can only be one racing the first.
inline constexpr int64_t kRedeliveryPauseMs = 1000;

// The outcome of a conditional change: Done, or the reason it was not made.
enum class changeOutcome { done, notFound, wrongState };

// What an agent's poll found: its session as stored, and the tasks handed
// out to it (none unless the secret matched and the session was open).
struct polledSession {
  sessionRecord Session;
  std::vector<taskRecord> Tasks;
};

class store {
 public:
  virtual ~store() = default;

  // Sessions.

  /// Adds a new session; fails when the id is taken or the store fails.
  virtual status addSession(const sessionRecord& session) = 0;
  /// Adds a new session and its audit row (pending: sealed into the chain
  /// later by sealAudit) in one transaction; false, and nothing written,
  /// when the id is taken.
  virtual result<bool> startSession(const sessionRecord& session, const auditRecord& audit) = 0;
  virtual result<std::optional<sessionRecord>> findSession(const std::string& id) = 0;
  /// Sessions of the filter at now (waiting and claimed: open and not yet
  /// expired), newest first, at most limit.
  virtual result<std::vector<sessionRecord>> listSessions(sessionFilter filter, int64_t now, int64_t limit) = 0;
  /// The number of open, unclaimed, unexpired sessions at now.
  virtual result<int64_t> countWaitingSessions(int64_t now) = 0;
  /// Claims an open session for technician: done when it was waiting (or
  /// already the technician's, or force is set: a takeover), wrongState
  /// when another holds it or it has ended.
  virtual result<changeOutcome> claimSession(const std::string& id, int64_t technician, int64_t now, bool force) = 0;
  /// Moves an open session's end to expiresAt.
  virtual result<changeOutcome> extendSession(const std::string& id, int64_t expiresAt) = 0;
  /// Ends an open session with reason at now; wrongState when it had ended.
  /// Its tasks awaiting confirmation or queued become expired.
  virtual result<changeOutcome> endSession(const std::string& id, int64_t now, const std::string& reason) = 0;
  /// endSession with reason "closed", and when it ends the session, its
  /// audit row (pending, as with startSession) in the same transaction.
  virtual result<changeOutcome> closeSession(const std::string& id, int64_t now, const auditRecord& audit) = 0;
  /// Ends every open session whose end is at or before now with reason
  /// "expired"; returns their ids.
  virtual result<std::vector<std::string>> expireSessions(int64_t now) = 0;
  /// Records a technician's use of the session (queue, read) at now.
  virtual status touchSessionActivity(const std::string& id, int64_t now) = 0;
  /// Writes the last poll times of sessions in one transaction.
  virtual status recordPolls(const std::vector<std::pair<std::string, int64_t>>& polls) = 0;

  // Tasks and results.

  /// Adds a task at the end of its session's queue (Seq is set here).
  virtual result<taskRecord> addTask(const taskRecord& task) = 0;
  virtual result<std::optional<taskRecord>> findTask(const std::string& sessionId, const std::string& taskId) = 0;
  /// The session's tasks in order of Seq.
  virtual result<std::vector<taskRecord>> sessionTasks(const std::string& sessionId) = 0;
  /// Hands out the session's tasks that are queued, or delivered without a
  /// result at least kRedeliveryPauseMs before now, in order: each is marked
  /// delivered (DeliveredAt set on the first time, DeliveryCount raised).
  /// Writes nothing when there is none. Two calls racing for one session
  /// (through two relays on one database, too) never both receive a task.
  virtual result<std::vector<taskRecord>> takeDeliverableTasks(const std::string& sessionId, int64_t now) = 0;
  /// An agent's poll as one indexed query: the session by id (nullopt when
  /// there is none) and, when secretHash is its secret's hash and it is open
  /// at now, its deliverable tasks handed out as takeDeliverableTasks does.
  /// A poll that finds no task writes nothing.
  virtual result<std::optional<polledSession>> pollSession(const std::string& sessionId, const std::string& secretHash,
                                                           int64_t now) = 0;
  /// awaiting_confirmation -> queued, by technician.
  virtual result<changeOutcome> confirmTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                            int64_t now) = 0;
  /// awaiting_confirmation or queued -> cancelled; wrongState once delivered.
  virtual result<changeOutcome> cancelTask(const std::string& sessionId, const std::string& taskId, int64_t technician,
                                           int64_t now) = 0;
  /// Records the agent's result (see resultOutcome); the task becomes done
  /// with the first one.
  result<resultOutcome> recordResult(const resultRecord& result) { return recordResult(result, nullptr); }
  /// As recordResult, with audit's row of the outcome (pending, as with
  /// startSession) in the same transaction: Stored for the first result,
  /// Conflict for another body; none for a repeat or a refusal.
  virtual result<resultOutcome> recordResult(const resultRecord& result, const resultAudit* audit) = 0;
  virtual result<std::optional<resultRecord>> findResult(const std::string& sessionId, const std::string& taskId) = 0;

  // Technicians and their signed-in sessions.

  /// Adds a technician (Id is set here); fails when the login is taken.
  virtual result<technicianRecord> addTechnician(const technicianRecord& technician) = 0;
  virtual result<std::optional<technicianRecord>> findTechnician(const std::string& login) = 0;
  virtual result<std::optional<technicianRecord>> findTechnicianById(int64_t id) = 0;
  virtual result<std::vector<technicianRecord>> listTechnicians() = 0;
  virtual result<changeOutcome> setPasswordHash(const std::string& login, const std::string& hash) = 0;
  virtual result<changeOutcome> setDisabled(const std::string& login, bool disabled) = 0;
  virtual result<changeOutcome> setRole(const std::string& login, const std::string& role) = 0;
  virtual status setLastLogin(int64_t technician, int64_t now) = 0;

  // One-time codes. A store without them answers every call with an error,
  // so sign-in with a code fails clearly there instead of passing.

  /// Sets technician's seed and recovery codes, replacing any before (the
  /// last step starts at 0).
  virtual status setTotp(const totpRecord& /*totp*/) { return fail("this store keeps no one-time codes"); }
  virtual result<std::optional<totpRecord>> findTotp(int64_t /*technician*/) {
    return fail("this store keeps no one-time codes");
  }
  virtual status deleteTotp(int64_t /*technician*/) { return fail("this store keeps no one-time codes"); }
  /// Records step as used: done when it is later than the last step used,
  /// wrongState when not (a code used again, also from another instance).
  virtual result<changeOutcome> useTotpStep(int64_t /*technician*/, int64_t /*step*/) {
    return fail("this store keeps no one-time codes");
  }
  /// Removes one recovery code's hash: done, or notFound when it was used.
  virtual result<changeOutcome> useRecoveryCode(int64_t /*technician*/, const std::string& /*hash*/) {
    return fail("this store keeps no one-time codes");
  }

  virtual status addWebSession(const webSessionRecord& session) = 0;
  virtual result<std::optional<webSessionRecord>> findWebSession(const std::string& tokenHash) = 0;
  virtual status touchWebSession(const std::string& tokenHash, int64_t now) = 0;
  virtual status deleteWebSession(const std::string& tokenHash) = 0;
  /// Signs a technician out everywhere (password change, disable, role change).
  virtual status deleteWebSessionsOf(int64_t technician) = 0;

  // Confirmation policy per task type: "confirm", "four_eyes", "forbidden".

  virtual result<std::vector<std::pair<std::string, std::string>>> taskPolicies() = 0;
  virtual status setTaskPolicy(const std::string& type, const std::string& mode) = 0;

  // Audit.

  /// Appends row as the chain's next: Seq and PrevHash are filled here, then
  /// Hash = hasher(row); returns the row as stored.
  virtual result<auditRecord> appendAudit(const auditRecord& row, const auditHasher& hasher) = 0;
  /// Seals up to limit pending rows (written with the change they record) into
  /// the chain, in the order of their time and key, in one transaction that
  /// also removes them from the pending ones; returns how many. Rows written
  /// while it runs wait for the next call. Any relay may call it at any time:
  /// on one database the sealing and appendAudit take turns.
  virtual result<int64_t> sealAudit(const auditHasher& hasher, int64_t limit) = 0;
  /// Rows with Seq > afterSeq in order, at most limit; with sessionId only that
  /// session's.
  virtual result<std::vector<auditRecord>> auditRows(int64_t afterSeq, int64_t limit, const std::string& sessionId) = 0;

  // Releases.

  /// Adds a release and its files in one transaction.
  virtual status addRelease(const releaseRecord& release, const std::vector<releaseFile>& files) = 0;
  /// Every release, newest first.
  virtual result<std::vector<releaseRecord>> listReleases() = 0;
  virtual result<changeOutcome> setReleaseState(const std::string& version, const std::string& state) = 0;
  virtual result<std::optional<releaseFile>> findReleaseFile(const std::string& version, const std::string& name) = 0;

  // Retention.

  /// Removes sessions that ended before cutoff with their tasks and
  /// results, results received before cutoff, and web sessions that ended
  /// before now. The audit log stays.
  virtual result<purgeCounts> purge(int64_t cutoff, int64_t now) = 0;
};

// The numbered schema migrations, applied in order by both stores.
struct migration {
  int64_t Number = 0;
  std::string_view Name;
  std::string_view Sql;
};

/// The migrations of relay/store/migrations, in order of Number.
std::vector<migration> schemaMigrations();

}  // namespace orvik::relay
