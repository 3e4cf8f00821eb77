// What every store must do, run against each implementation: the SQLite
// store and the PostgreSQL store (on a server the binary starts itself, each
// test with a fresh database).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "relay/store/postgres_store.h"
#include "relay/store/sqlite_store.h"
#include "relay/store/store.h"
#include "relay/testing/local_postgres.h"

namespace orvik::relay {
namespace {

using storeFactory = std::function<std::unique_ptr<store>()>;

// One implementation to run the contract against. Open returns a new, empty store at each call, or
// null when that fails, so tests share no rows.
struct storeCase {
  // Becomes the suffix of the test names, for which GoogleTest accepts only letters, digits and
  // underscores.
  std::string Name;
  storeFactory Open;
  bool NeedsPostgres = false;
};

class StoreContract : public ::testing::TestWithParam<storeCase> {
 protected:
  void SetUp() override {
    if (GetParam().NeedsPostgres) {
      // This has to come before Open(), because the PostgreSQL factory uses the shared server
      // straight away without checking for it.
      ORVIK_NEED_POSTGRES(pg);
    }
    db_ = GetParam().Open();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db_ without
    // a check of their own.
    ASSERT_NE(db_, nullptr);
  }

  // By default a session is open from 1000 until 100000, a range that holds the times most tests
  // pass. Its secret hash is "hash-" and the id, which the poll tests write out by hand.
  sessionRecord session(const std::string& id, int64_t started = 1000, int64_t expires = 100000) {
    sessionRecord s;
    s.Id = id;
    s.SecretHash = "hash-" + id;
    s.Hostname = "PC-1";
    s.Username = "ana";
    s.ClientVersion = "0.9.0";
    s.Symptom = "printer";
    s.SourceIp = "127.0.0.1";
    s.StartedAt = started;
    s.ExpiresAt = expires;
    s.PollIntervalSeconds = 5;
    return s;
  }

  // Seq is left unset, as addTask gives the number and returns it in its record.
  taskRecord task(const std::string& sessionId, const std::string& taskId, std::string_view state = kTaskQueued) {
    taskRecord t;
    t.SessionId = sessionId;
    t.TaskId = taskId;
    t.Type = "diagnostic.basic_info";
    t.Description = "basic";
    t.ParametersJson = "{}";
    t.State = state;
    t.CreatedBy = 1;
    t.CreatedAt = 2000;
    return t;
  }

  // The digest is what lets the store tell a repeat of the same result from a conflicting one, so
  // the tests vary it and leave the other fields alike.
  resultRecord resultOf(const std::string& sessionId, const std::string& taskId, const std::string& digest) {
    resultRecord r;
    r.SessionId = sessionId;
    r.TaskId = taskId;
    r.Status = "ok";
    r.Output = "report";
    r.ReceivedAt = 3000;
    r.BodyBytes = 40;
    r.BodySha256 = digest;
    return r;
  }

  // Asking is not a plain read: it hands the tasks out, so it changes their state, raises
  // DeliveryCount and starts the redelivery pause. An error fails the test and gives an empty
  // list.
  std::vector<std::string> delivered(const std::string& sessionId, int64_t now = 2500) {
    auto tasks = db_->takeDeliverableTasks(sessionId, now);
    EXPECT_TRUE(tasks) << tasks.error().Message;
    std::vector<std::string> ids;
    if (tasks) {
      for (const auto& t : *tasks) ids.push_back(t.TaskId);
    }
    return ids;
  }

  std::unique_ptr<store> db_;
};

TEST_P(StoreContract, SessionRoundTripAndListsByState) {
  ASSERT_TRUE(db_->addSession(session("111-111-111", 1000)));
  ASSERT_TRUE(db_->addSession(session("222-222-222", 2000)));
  // This session ends at 4000, before the 5000 at which the lists are read, and nothing has swept
  // it.
  ASSERT_TRUE(db_->addSession(session("333-333-333", 3000, 4000)));
  EXPECT_FALSE(db_->addSession(session("111-111-111"))) << "an id is unique";

  auto found = db_->findSession("111-111-111");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->Hostname, "PC-1");
  EXPECT_EQ((*found)->ExpiresAt, 100000);
  auto missing = db_->findSession("999-999-999");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_EQ(*db_->claimSession("222-222-222", 7, 5000, false), changeOutcome::done);
  // At 5000 the three sessions fall into one filter each: the first waits, the second is claimed
  // and the third is past its end.
  auto waiting = db_->listSessions(sessionFilter::waiting, 5000, 100);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].Id, "111-111-111");
  auto claimed = db_->listSessions(sessionFilter::claimed, 5000, 100);
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ((*claimed)[0].ClaimedBy, 7);
  auto ended = db_->listSessions(sessionFilter::ended, 5000, 100);
  ASSERT_EQ(ended->size(), 1u) << "past its end counts as ended before the sweep";
  EXPECT_EQ((*ended)[0].Id, "333-333-333");
  // The limit of 2 cuts a list of three, so the order decides which one is dropped: the oldest.
  auto all = db_->listSessions(sessionFilter::all, 5000, 2);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Id, "333-333-333") << "newest first";
  // The expired and the claimed session are both left out of the count.
  EXPECT_EQ(*db_->countWaitingSessions(5000), 1);
}

TEST_P(StoreContract, ClaimIsExclusiveUnlessForced) {
  ASSERT_TRUE(db_->addSession(session("111-111-111")));
  EXPECT_EQ(*db_->claimSession("111-111-111", 1, 2000, false), changeOutcome::done);
  EXPECT_EQ(*db_->claimSession("111-111-111", 1, 2100, false), changeOutcome::done) << "the holder again";
  EXPECT_EQ(*db_->claimSession("111-111-111", 2, 2200, false), changeOutcome::wrongState);
  // Force takes the session from another holder, but the last check shows that it does not reopen
  // an ended one.
  EXPECT_EQ(*db_->claimSession("111-111-111", 2, 2300, true), changeOutcome::done);
  EXPECT_EQ((*db_->findSession("111-111-111"))->ClaimedBy, 2);
  EXPECT_EQ(*db_->claimSession("000-000-000", 1, 2000, false), changeOutcome::notFound);
  ASSERT_EQ(*db_->endSession("111-111-111", 3000, "closed"), changeOutcome::done);
  EXPECT_EQ(*db_->claimSession("111-111-111", 2, 3100, true), changeOutcome::wrongState) << "ended";
}

TEST_P(StoreContract, DeliveryRepeatsUntilResultAndSkipsCancelledAndUnconfirmed) {
  ASSERT_TRUE(db_->addSession(session("s")));
  auto a = db_->addTask(task("s", "a"));
  // An unconfirmed task takes its number like the others, which is why the next one gets 3.
  auto b = db_->addTask(task("s", "b", kTaskAwaitingConfirmation));
  auto c = db_->addTask(task("s", "c"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Seq, 1);
  EXPECT_EQ(c->Seq, 3);
  // Cancelling works while the task is still queued; the same call for a delivered task is refused
  // further down.
  ASSERT_EQ(*db_->cancelTask("s", "c", 1, 2100), changeOutcome::done);

  // The helper's default time is 2500, the base from which the pauses below are reckoned.
  EXPECT_EQ(delivered("s"), std::vector<std::string>{"a"});
  EXPECT_TRUE(delivered("s", 2500 + kRedeliveryPauseMs - 1).empty()) << "a poll racing the first gets nothing";
  // The boundary belongs to the next delivery: one millisecond less gives nothing, the exact pause
  // gives the task again.
  EXPECT_EQ(delivered("s", 2500 + kRedeliveryPauseMs), std::vector<std::string>{"a"})
      << "handed out again while it has no result";
  EXPECT_EQ((*db_->findTask("s", "a"))->DeliveryCount, 2);
  EXPECT_EQ((*db_->findTask("s", "a"))->DeliveredAt, 2500);
  EXPECT_EQ(*db_->cancelTask("s", "a", 1, 2600), changeOutcome::wrongState) << "delivered: too late";

  ASSERT_EQ(*db_->confirmTask("s", "b", 1, 2700), changeOutcome::done);
  // A confirmation counts once, so the second finds the task no longer waiting for one, even from
  // the same technician.
  EXPECT_EQ(*db_->confirmTask("s", "b", 1, 2800), changeOutcome::wrongState);
  EXPECT_EQ(*db_->recordResult(resultOf("s", "a", "d1")), resultOutcome::stored);
  // The time is back at 2500 here, which does not matter for b: it was never handed out, so no
  // pause applies to it.
  EXPECT_EQ(delivered("s"), std::vector<std::string>{"b"}) << "a has its result; b is confirmed";
  EXPECT_EQ((*db_->findTask("s", "b"))->ConfirmedBy, 1);
  EXPECT_EQ(*db_->cancelTask("s", "x", 1, 2600), changeOutcome::notFound);
}

TEST_P(StoreContract, APollReadsItsSessionAndHandsOutOnlyToItsSecretWhileOpen) {
  ASSERT_TRUE(db_->addSession(session("s1")));
  ASSERT_TRUE(db_->addSession(session("ended")));
  ASSERT_EQ(*db_->endSession("ended", 1500, "closed"), changeOutcome::done);
  ASSERT_TRUE(db_->addTask(task("s1", "a")));
  ASSERT_TRUE(db_->addTask(task("s1", "b")));
  ASSERT_TRUE(db_->addTask(task("s1", "waits", kTaskAwaitingConfirmation)));
  // Takes just the ids, in the order given, so that one comparison checks both which tasks came
  // and how they were sorted.
  auto ids = [](const polledSession& p) {
    std::vector<std::string> out;
    for (const auto& t : p.Tasks) out.push_back(t.TaskId);
    return out;
  };

  // An unknown session is a successful call with an empty optional, not an error, so the caller
  // can tell it from a failing database.
  auto unknown = db_->pollSession("nobody", "hash-nobody", 2500);
  ASSERT_TRUE(unknown) << unknown.error().Message;
  EXPECT_FALSE(unknown->has_value());

  // With a wrong secret the session still comes back, but without tasks, and nothing is marked as
  // delivered.
  auto wrong = db_->pollSession("s1", "hash-other", 2500);
  ASSERT_TRUE(wrong && wrong->has_value());
  EXPECT_EQ((*wrong)->Session.SecretHash, "hash-s1") << "the caller compares the secret itself";
  EXPECT_TRUE((*wrong)->Tasks.empty()) << "a wrong secret is handed nothing";
  EXPECT_TRUE(db_->pollSession("s1", "", 2500).value()->Tasks.empty()) << "nor an empty one";
  // The session ends at 100000, and a poll at exactly that time already counts as too late.
  EXPECT_TRUE(db_->pollSession("s1", "hash-s1", 100000).value()->Tasks.empty()) << "nor one past the end";
  // Had one of the four polls above marked the task as delivered, the pause would hide it from the
  // rightful client below.
  EXPECT_EQ((*db_->findTask("s1", "a"))->State, kTaskQueued) << "refused polls changed nothing";

  auto right = db_->pollSession("s1", "hash-s1", 2500);
  ASSERT_TRUE(right && right->has_value());
  EXPECT_EQ((*right)->Session.Hostname, "PC-1");
  // The task that awaits confirmation is missing although the secret is right.
  EXPECT_EQ(ids(**right), (std::vector<std::string>{"a", "b"}));
  // The returned tasks show the state after the hand-out, not the one read before it.
  EXPECT_EQ((*right)->Tasks[0].State, kTaskDelivered);
  EXPECT_EQ((*right)->Tasks[0].DeliveredAt, 2500);
  EXPECT_EQ((*right)->Tasks[0].DeliveryCount, 1);
  EXPECT_EQ((*db_->findTask("s1", "b"))->State, kTaskDelivered);
  EXPECT_TRUE(db_->pollSession("s1", "hash-s1", 2500 + kRedeliveryPauseMs - 1).value()->Tasks.empty())
      << "within the pause: a racing poll";
  ASSERT_EQ(*db_->recordResult(resultOf("s1", "a", "d")), resultOutcome::stored);
  // The second hand-out comes one full pause after the first. Only b is still due, and its count
  // rises while the time of its first delivery stays.
  auto again = db_->pollSession("s1", "hash-s1", 2500 + kRedeliveryPauseMs);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(ids(**again), std::vector<std::string>{"b"}) << "b's reply was lost: again; a has its result";
  EXPECT_EQ((*again)->Tasks[0].DeliveredAt, 2500) << "the first hand-out's time stays";
  EXPECT_EQ((*again)->Tasks[0].DeliveryCount, 2);

  auto closed = db_->pollSession("ended", "hash-ended", 2500);
  // An ended session is returned with its reason, so the caller can tell the client why it gets no
  // more work.
  ASSERT_TRUE(closed && closed->has_value());
  EXPECT_EQ((*closed)->Session.EndReason, "closed");
}

TEST_P(StoreContract, FirstResultWinsAndRepeatsAreCounted) {
  ASSERT_TRUE(db_->addSession(session("s")));
  ASSERT_TRUE(db_->addTask(task("s", "a")));
  ASSERT_TRUE(db_->addTask(task("s", "queued")));
  // Refused because the task was never handed out. Nothing of it is kept, or the same digest would
  // count as a repeat and not as stored below.
  EXPECT_EQ(*db_->recordResult(resultOf("s", "a", "d1")), resultOutcome::notDelivered);
  ASSERT_EQ(delivered("s").size(), 2u);

  struct step {
    std::string TaskId;
    std::string Digest;
    resultOutcome Want;
  };
  // The steps build on each other: the first fixes digest d1, the next two match it and the fourth
  // differs. An unknown task is reported as an outcome and not as an error.
  for (const step& st : std::vector<step>{
           {"a", "d1", resultOutcome::stored},
           {"a", "d1", resultOutcome::repeat},
           {"a", "d1", resultOutcome::repeat},
           {"a", "d2", resultOutcome::conflict},
           {"nope", "d1", resultOutcome::unknownTask},
       }) {
    auto out = db_->recordResult(resultOf("s", st.TaskId, st.Digest));
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_EQ(*out, st.Want) << st.TaskId << " " << st.Digest;
  }
  auto stored = db_->findResult("s", "a");
  ASSERT_TRUE(stored && stored->has_value());
  // The conflicting d2 left the stored result alone and raised just its own counter, as the two
  // repeats raised theirs.
  EXPECT_EQ((*stored)->BodySha256, "d1");
  EXPECT_EQ((*stored)->Repeats, 2);
  EXPECT_EQ((*stored)->Conflicts, 1);
  EXPECT_EQ((*db_->findTask("s", "a"))->State, kTaskDone);
  // This task was delivered too but got no result, so the lookup succeeds and comes back empty.
  EXPECT_FALSE(db_->findResult("s", "queued")->has_value());
}

TEST_P(StoreContract, EndingASessionExpiresItsUndeliveredTasks) {
  ASSERT_TRUE(db_->addSession(session("s", 1000, 5000)));
  ASSERT_TRUE(db_->addSession(session("t", 1000, 9000)));
  ASSERT_TRUE(db_->addTask(task("s", "waiting", kTaskAwaitingConfirmation)));
  ASSERT_TRUE(db_->addTask(task("s", "out")));
  // Delivered before the next task is added, so at the sweep one task each is awaiting
  // confirmation, delivered and queued.
  ASSERT_EQ(delivered("s"), std::vector<std::string>{"out"});
  ASSERT_TRUE(db_->addTask(task("s", "later")));

  // At 6000 session s is past its end of 5000 and t, which ends at 9000, is not. The call returns
  // the ids it ended just now, so a second sweep gives none.
  auto expired = db_->expireSessions(6000);
  ASSERT_TRUE(expired);
  EXPECT_EQ(*expired, std::vector<std::string>{"s"});
  EXPECT_TRUE(db_->expireSessions(6000)->empty()) << "once";
  auto s = *db_->findSession("s");
  EXPECT_EQ(s->EndReason, "expired");
  // The closing time is that of the sweep, 6000, and not the planned end of 5000.
  EXPECT_EQ(s->ClosedAt, 6000);
  EXPECT_EQ((*db_->findTask("s", "waiting"))->State, kTaskExpired);
  EXPECT_EQ((*db_->findTask("s", "later"))->State, kTaskExpired);
  EXPECT_EQ((*db_->findTask("s", "out"))->State, kTaskDelivered) << "its result may still come";
  // Just the delivered task comes back, since the two that expired are no longer due. Whoever
  // calls takeDeliverableTasks must check the session's end on its own.
  EXPECT_TRUE(delivered("s", 6100).size() == 1) << "the store hands out; the handler refuses ended sessions";

  EXPECT_EQ(*db_->endSession("s", 7000, "closed"), changeOutcome::wrongState);
  // An expired session cannot be closed or extended afterwards, whereas t, still open, can have
  // its end moved from 9000 to 12000.
  EXPECT_EQ(*db_->extendSession("s", 90000), changeOutcome::wrongState);
  EXPECT_EQ(*db_->extendSession("t", 12000), changeOutcome::done);
  EXPECT_EQ((*db_->findSession("t"))->ExpiresAt, 12000);
  EXPECT_EQ(*db_->endSession("t", 7000, "closed"), changeOutcome::done);
  EXPECT_EQ(*db_->endSession("none", 7000, "closed"), changeOutcome::notFound);
}

TEST_P(StoreContract, PollsAndActivityOnlyMoveForward) {
  ASSERT_TRUE(db_->addSession(session("s")));
  ASSERT_TRUE(db_->addSession(session("t")));
  // One batch carries several sessions, and an id that does not exist is passed over without
  // failing the rest.
  ASSERT_TRUE(db_->recordPolls({{"s", 5000}, {"t", 6000}, {"unknown", 1}}));
  // Batches may arrive late or out of order, so an older time must not replace a newer one: 5000
  // stays.
  ASSERT_TRUE(db_->recordPolls({{"s", 4000}}));
  EXPECT_EQ((*db_->findSession("s"))->LastPollAt, 5000);
  EXPECT_EQ((*db_->findSession("t"))->LastPollAt, 6000);
  ASSERT_TRUE(db_->touchSessionActivity("s", 7000));
  // The same rule holds for activity: 6500 comes after 7000 and is ignored.
  ASSERT_TRUE(db_->touchSessionActivity("s", 6500));
  EXPECT_EQ((*db_->findSession("s"))->LastActivityAt, 7000);
}

TEST_P(StoreContract, TechniciansAndWebSessions) {
  // The Id of 0 is a placeholder; addTechnician returns the record with the number that the store
  // gave.
  technicianRecord t{0, "ana", "$argon2id$x", "technician", false, 1000, 0};
  auto ana = db_->addTechnician(t);
  ASSERT_TRUE(ana);
  t.Login = "ivo";
  auto ivo = db_->addTechnician(t);
  ASSERT_TRUE(ivo);
  EXPECT_NE(ana->Id, ivo->Id);
  // The record still has the login ivo from the line above, so this is the duplicate.
  EXPECT_FALSE(db_->addTechnician(t)) << "a login is unique";

  EXPECT_EQ(*db_->setRole("ana", "admin"), changeOutcome::done);
  EXPECT_EQ(*db_->setDisabled("ivo", true), changeOutcome::done);
  EXPECT_EQ(*db_->setPasswordHash("ivo", "$argon2id$y"), changeOutcome::done);
  EXPECT_EQ(*db_->setPasswordHash("nobody", "h"), changeOutcome::notFound);
  ASSERT_TRUE(db_->setLastLogin(ana->Id, 4000));
  auto found = *db_->findTechnician("ana");
  EXPECT_EQ(found->Role, "admin");
  EXPECT_EQ(found->LastLoginAt, 4000);
  // Both changes to ivo were made by login and are read back by id, so the two lookups must reach
  // the same row.
  auto byId = *db_->findTechnicianById(ivo->Id);
  EXPECT_TRUE(byId->Disabled);
  EXPECT_EQ(byId->PasswordHash, "$argon2id$y");
  auto list = *db_->listTechnicians();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Login, "ana");

  // The three web sessions differ in owner and end: tok2 ends at 2000, the others at 50000. Each
  // is removed in a different way below.
  ASSERT_TRUE(db_->addWebSession({"tok1", ana->Id, "csrf1", 1000, 1000, 50000, "127.0.0.1", "test"}));
  ASSERT_TRUE(db_->addWebSession({"tok2", ana->Id, "csrf2", 1000, 1000, 2000, "127.0.0.1", "test"}));
  ASSERT_TRUE(db_->addWebSession({"tok3", ivo->Id, "csrf3", 1000, 1000, 50000, "127.0.0.1", "test"}));
  ASSERT_TRUE(db_->touchWebSession("tok1", 3000));
  EXPECT_EQ((*db_->findWebSession("tok1"))->LastSeenAt, 3000);
  EXPECT_EQ((*db_->findWebSession("tok1"))->CsrfHash, "csrf1");
  ASSERT_TRUE(db_->deleteWebSession("tok1"));
  EXPECT_FALSE(db_->findWebSession("tok1")->has_value());
  // Removes the web sessions of one technician and must leave tok2, which belongs to the other,
  // for the purge to count.
  ASSERT_TRUE(db_->deleteWebSessionsOf(ivo->Id));
  EXPECT_FALSE(db_->findWebSession("tok3")->has_value());
  // The other two are deleted by now, so at 3000 the purge finds just the one that ended at 2000.
  // It removes web sessions by their end, without anyone signing out.
  auto purged = db_->purge(0, 3000);
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->WebSessions, 1) << "tok2 had ended";
}

TEST_P(StoreContract, OneTimeCodesUseEachStepAndRecoveryCodeOnce) {
  technicianRecord t{0, "ana", "$argon2id$x", "technician", false, 1000, 0};
  auto ana = db_->addTechnician(t);
  ASSERT_TRUE(ana);
  // A technician without a second factor gives an empty optional and not an error.
  auto none = db_->findTotp(ana->Id);
  ASSERT_TRUE(none) << none.error().Message;
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(db_->setTotp({ana->Id, "sealed-1", 0, {"h1", "h2"}}));
  auto found = db_->findTotp(ana->Id);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->SealedSeed, "sealed-1");
  EXPECT_EQ((*found)->LastStep, 0);
  EXPECT_EQ((*found)->RecoveryHashes.size(), 2u);

  // A step is accepted only when it is greater than the last one used, so after 100 both 100 and
  // 99 are refused. This keeps a code from working twice within its own time window.
  EXPECT_EQ(*db_->useTotpStep(ana->Id, 100), changeOutcome::done);
  EXPECT_EQ(*db_->useTotpStep(ana->Id, 100), changeOutcome::wrongState) << "a used step is refused again";
  EXPECT_EQ(*db_->useTotpStep(ana->Id, 99), changeOutcome::wrongState);
  // A recovery code is removed as it is used, so the second try finds nothing and gives notFound,
  // unlike a used step, which gives wrongState.
  EXPECT_EQ(*db_->useRecoveryCode(ana->Id, "h1"), changeOutcome::done);
  EXPECT_EQ(*db_->useRecoveryCode(ana->Id, "h1"), changeOutcome::notFound);

  // A new seed replaces the old one with its codes, and the steps start again.
  ASSERT_TRUE(db_->setTotp({ana->Id, "sealed-2", 0, {"h3"}}));
  found = db_->findTotp(ana->Id);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->SealedSeed, "sealed-2");
  // Step 100 was used with the old seed; without the reset, the new one would refuse steps up to
  // 100.
  EXPECT_EQ((*found)->LastStep, 0);
  // The old h2 was never used and is gone all the same, so codes printed for the earlier seed stop
  // working.
  EXPECT_EQ((*found)->RecoveryHashes, std::vector<std::string>{"h3"});
  ASSERT_TRUE(db_->deleteTotp(ana->Id));
  EXPECT_FALSE(db_->findTotp(ana->Id)->has_value());
}

TEST_P(StoreContract, AuditRowsChainInOrder) {
  // The hash spells out its own history, so a wrong link can be read off directly: row 1 gives
  // "h1<", row 2 "h2<h1<" and row 3 "h3<h2<h1<".
  auto hasher = [](const auditRecord& r) { return "h" + std::to_string(r.Seq) + "<" + r.PrevHash; };
  for (const char* action : {"start", "claim", "queue"}) {
    auditRecord row;
    row.At = 1000;
    row.ActorKind = "agent";
    row.Actor = "s";
    row.Action = action;
    // The middle row belongs to another session, so the filter at the end has something to leave
    // out.
    row.SessionId = std::string(action) == "claim" ? "other" : "s";
    row.DetailsJson = "{}";
    auto stored = db_->appendAudit(row, hasher);
    ASSERT_TRUE(stored) << stored.error().Message;
  }
  auto rows = *db_->auditRows(0, 100, "");
  ASSERT_EQ(rows.size(), 3u);
  // The first row has no predecessor, which is stored as an empty string.
  EXPECT_EQ(rows[0].PrevHash, "");
  EXPECT_EQ(rows[0].Hash, "h1<");
  EXPECT_EQ(rows[2].PrevHash, "h2<h1<");
  EXPECT_EQ(rows[2].Action, "queue");
  // The first argument is the number to start after and the second the limit, so (1, 1) gives row
  // 2 alone.
  EXPECT_EQ(db_->auditRows(1, 1, "")->at(0).Seq, 2);
  auto ofSession = *db_->auditRows(0, 100, "s");
  ASSERT_EQ(ofSession.size(), 2u);
  // Filtering does not renumber: the session's second row keeps its number 3 in the whole chain.
  EXPECT_EQ(ofSession[1].Seq, 3);
}

TEST_P(StoreContract, RowsWrittenWithTheirChangeAreSealedLaterInTheirOrder) {
  auto hasher = [](const auditRecord& r) { return "h" + std::to_string(r.Seq) + "<" + r.PrevHash; };
  // Seq is 0 and the hashes are left out, because the store sets them when the row is sealed.
  auto row = [](const std::string& sid, const char* action, int64_t at) {
    return auditRecord{0, at, "agent", sid, action, sid, "", "{}", "127.0.0.1"};
  };
  ASSERT_TRUE(db_->startSession(session("s1"), row("s1", "start", 1000)).value());
  // A refused start must not leave its audit row behind either; the row count at the end would
  // show it.
  EXPECT_FALSE(db_->startSession(session("s1"), row("s1", "start", 1001)).value()) << "the id is taken";
  ASSERT_TRUE(db_->startSession(session("s2"), row("s2", "start", 1000)).value());
  ASSERT_TRUE(db_->addTask(task("s1", "a")));
  // A row appended at once takes its place before those still pending.
  ASSERT_TRUE(db_->appendAudit(row("s1", "claim", 1500), hasher));
  EXPECT_EQ(db_->closeSession("s1", 2000, row("s1", "close", 2000)).value(), changeOutcome::done);
  // The refused closes, this one and the one for an unknown session, must add no row, or the seals
  // below would find more than three.
  EXPECT_EQ(db_->closeSession("s1", 2100, row("s1", "close", 2100)).value(), changeOutcome::wrongState)
      << "closed already: no second row";
  EXPECT_EQ(db_->closeSession("nobody", 2100, row("nobody", "close", 2100)).value(), changeOutcome::notFound);
  EXPECT_EQ((*db_->findTask("s1", "a"))->State, kTaskExpired);
  EXPECT_EQ((*db_->findSession("s1"))->EndReason, "closed");

  EXPECT_EQ(db_->auditRows(0, 100, "")->size(), 1u) << "only the row appended at once";
  // Three rows are pending: two starts and one close. A limit of 2 takes the first two, the next
  // call takes the last, and then nothing is left. Sealing in portions must still give one
  // unbroken chain.
  EXPECT_EQ(db_->sealAudit(hasher, 2).value(), 2);
  EXPECT_EQ(db_->sealAudit(hasher, 100).value(), 1);
  EXPECT_EQ(db_->sealAudit(hasher, 100).value(), 0) << "nothing left";
  auto rows = *db_->auditRows(0, 100, "");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> order;
  std::string previous;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Seq, static_cast<int64_t>(i + 1));
    EXPECT_EQ(rows[i].PrevHash, previous);
    // The hash is worked out again from the row as read, so a field altered between hashing and
    // storing would show.
    EXPECT_EQ(rows[i].Hash, hasher(rows[i]));
    previous = rows[i].Hash;
    order.push_back(rows[i].Action + " " + rows[i].SessionId);
  }
  // The two starts of one millisecond keep the order they were written in.
  EXPECT_EQ(order, (std::vector<std::string>{"claim s1", "start s1", "start s2", "close s1"}));
  // Rows keep the time of their change, not the time at which they were sealed.
  EXPECT_EQ(rows[3].At, 2000);
  EXPECT_EQ(rows[3].Ip, "127.0.0.1");
}

TEST_P(StoreContract, ReleasesKeepTheirBytes) {
  // The bytes include a NUL, a control byte and 0xFF, which is not valid UTF-8, so storing them as
  // text would damage them. The length of 12 is given because the literal would otherwise end at
  // the NUL.
  std::string exe("MZ\0\x01\xff binary", 12);
  releaseRecord r{"1.0.1",
                  "abc",
                  12,
                  "2026-01-01T00:00:00Z",
                  true,
                  "2026-01-01T00:00:00Z",
                  "orvik-assistant.exe",
                  "admin",
                  5000,
                  std::string(kReleasePublished)};
  ASSERT_TRUE(db_->addRelease(r, {{"orvik-assistant.exe", exe}, {"orvik-assistant.exe.sig", std::string(64, 'S')}}));
  // The version alone decides, even when no files come with it.
  EXPECT_FALSE(db_->addRelease(r, {})) << "a version once";
  r.Version = "1.0.2";
  r.PublishedAt = 6000;
  ASSERT_TRUE(db_->addRelease(r, {{"orvik-assistant.exe", "new"}}));
  auto list = *db_->listReleases();
  ASSERT_EQ(list.size(), 2u);
  // The list has the latest publication first: 6000 before 5000.
  EXPECT_EQ(list[0].Version, "1.0.2");
  EXPECT_TRUE(list[1].Signed);
  auto file = *db_->findReleaseFile("1.0.1", "orvik-assistant.exe");
  ASSERT_TRUE(file.has_value());
  // Comparing the strings covers length and content, so a cut at the NUL would be seen.
  EXPECT_EQ(file->Bytes, exe);
  EXPECT_FALSE(db_->findReleaseFile("1.0.1", "other")->has_value());
  EXPECT_EQ(*db_->setReleaseState("1.0.2", std::string(kReleaseWithdrawn)), changeOutcome::done);
  // A withdrawn release stays in the list and at its place; just its state changes.
  EXPECT_EQ(db_->listReleases()->at(0).State, kReleaseWithdrawn);
  EXPECT_EQ(*db_->setReleaseState("9.9.9", std::string(kReleaseWithdrawn)), changeOutcome::notFound);
}

TEST_P(StoreContract, PoliciesReplace) {
  ASSERT_TRUE(db_->setTaskPolicy("repair.reboot", "four_eyes"));
  // Setting a policy again overwrites it, so two rows remain after three calls.
  ASSERT_TRUE(db_->setTaskPolicy("repair.reboot", "forbidden"));
  ASSERT_TRUE(db_->setTaskPolicy("action.show_message", "confirm"));
  auto policies = *db_->taskPolicies();
  ASSERT_EQ(policies.size(), 2u);
  // The list is sorted by task type: "action.show_message" comes before "repair.reboot", hence
  // index 1.
  EXPECT_EQ(policies[1], (std::pair<std::string, std::string>{"repair.reboot", "forbidden"}));
}

TEST_P(StoreContract, PurgeRemovesOldResultsAndEndedSessionsButKeepsTheAudit) {
  ASSERT_TRUE(db_->addSession(session("old")));
  ASSERT_TRUE(db_->addSession(session("open")));
  for (const char* id : {"old", "open"}) {
    ASSERT_TRUE(db_->addTask(task(id, "a")));
    ASSERT_EQ(delivered(id).size(), 1u);
    auto r = resultOf(id, "a", "d");
    // The two results lie on either side of the limit of 5000 used below: 3000 for the old session
    // and 9000 for the open one.
    r.ReceivedAt = std::string(id) == "old" ? 3000 : 9000;
    ASSERT_EQ(*db_->recordResult(r), resultOutcome::stored);
  }
  ASSERT_EQ(*db_->endSession("old", 4000, "closed"), changeOutcome::done);
  // The fields left out take their default values; what matters here is that the row names the
  // session about to be purged.
  ASSERT_TRUE(db_->appendAudit({0, 1000, "agent", "old", "start"}, [](const auditRecord&) { return "h"; }));

  // The session closed at 4000 goes with its task and its result. The open one keeps all of its
  // rows, since it never ended and its result is newer than the limit.
  auto counts = db_->purge(5000, 5000);
  ASSERT_TRUE(counts) << counts.error().Message;
  EXPECT_EQ(counts->Sessions, 1);
  EXPECT_EQ(counts->Tasks, 1);
  EXPECT_EQ(counts->Results, 1);
  EXPECT_FALSE(db_->findSession("old")->has_value());
  EXPECT_TRUE(db_->findResult("open", "a")->has_value());
  // The audit row outlives its session, because removing it would break the chain for the rows
  // after it.
  EXPECT_EQ(db_->auditRows(0, 10, "")->size(), 1u);
}

std::unique_ptr<store> openMemorySqlite() {
  // An in-memory database belongs to the connection that opened it and ends with it, so each test
  // starts empty and leaves no file behind.
  auto s = openSqliteStore(":memory:");
  EXPECT_TRUE(s) << s.error().Message;
  return s ? std::move(*s) : nullptr;
}

std::unique_ptr<store> openFreshPostgres() {
  // A new database for each call keeps tests apart although they share one server.
  auto s = openPostgresStore(testing::localPostgres::shared()->freshDatabase(), 4);
  EXPECT_TRUE(s) << s.error().Message;
  return s ? std::move(*s) : nullptr;
}

// Runs each contract test once per store, with names such as
// Stores/StoreContract.PoliciesReplace/sqlite. A new store joins by adding a storeCase here.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract,
                         ::testing::Values(storeCase{"sqlite", openMemorySqlite},
                                           storeCase{"postgres", openFreshPostgres, true}),
                         [](const auto& info) { return info.param.Name; });

TEST(SqliteStore, FileIsWalAndMigrationsApplyOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("orvik-store-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would hand this test a store that already
  // has rows.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = (dir / "relay.db").string();
  {
    // The inner scope closes the store at its end, so the second open below starts from what is in
    // the file and not from a live connection.
    auto s = openSqliteStore(path);
    ASSERT_TRUE(s) << s.error().Message;
    ASSERT_TRUE((*s)->addSession({"kept", "h", "PC", "", "", "", "127.0.0.1", 1, 2}));
  }
  {
    auto s = openSqliteStore(path);
    ASSERT_TRUE(s) << "a second open applies nothing again: " << s.error().Message;
    EXPECT_TRUE((*s)->findSession("kept")->has_value());
  }
  // The header's read and write versions are 2 in WAL mode.
  std::ifstream file(path, std::ios::binary);
  std::string header(20, '\0');
  file.read(header.data(), 20);
  // The header is read only after both stores are closed. The two bytes are compared as numbers,
  // not as digits.
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
  // SQLite creates a missing file but not a missing folder, which makes this open fail on any
  // machine.
  auto bad = openSqliteStore((dir / "missing" / "relay.db").string());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message.find("open store"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// PRAGMA data_version on a second connection: it changes whenever another
// connection commits a change to the file.
int64_t dataVersion(sqlite3* reader) {
  sqlite3_stmt* st = nullptr;
  // The value -1 stands for a query that failed.
  int64_t version = -1;
  if (sqlite3_prepare_v2(reader, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int64(st, 0);
  // Finalizing a null statement does nothing, so a failed prepare needs no branch of its own.
  sqlite3_finalize(st);
  return version;
}

TEST(SqliteStore, AnIdlePollWritesNothing) {
  auto dir = std::filesystem::temp_directory_path() / ("orvik-store-poll-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = (dir / "relay.db").string();
  auto s = openSqliteStore(path);
  ASSERT_TRUE(s) << s.error().Message;
  store& db = **s;
  ASSERT_TRUE(db.addSession({"s1", "hash-s1", "PC", "", "", "", "127.0.0.1", 1, 1'000'000}));
  taskRecord done;
  done.SessionId = "s1";
  done.TaskId = "done";
  done.Type = "diagnostic.basic_info";
  done.ParametersJson = "{}";
  done.State = kTaskQueued;
  ASSERT_TRUE(db.addTask(done));
  // The hand-out and the result are the last changes needed: afterwards the session has no task
  // left to give, which is what makes the polls below idle.
  ASSERT_EQ(db.pollSession("s1", "hash-s1", 1000).value()->Tasks.size(), 1u);
  resultRecord r;
  r.SessionId = "s1";
  r.TaskId = "done";
  r.Status = "ok";
  ASSERT_EQ(*db.recordResult(r), resultOutcome::stored);

  sqlite3* reader = nullptr;
  // A separate read-only connection, kept open for the whole test: data_version tells of commits
  // by others and its values can be compared only within one connection.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  int64_t before = dataVersion(reader);
  // The log's size is a second sign beside data_version, as it would also grow from pages written
  // without a commit.
  auto walBytes = std::filesystem::file_size(path + "-wal");
  for (int i = 0; i < 50; ++i) {
    // Each poll comes a full redelivery pause after the one before, so an empty answer cannot be
    // put down to the pause.
    auto polled = db.pollSession("s1", "hash-s1", 10'000 + i * kRedeliveryPauseMs);
    ASSERT_TRUE(polled && polled->has_value());
    ASSERT_TRUE((*polled)->Tasks.empty());
  }
  EXPECT_EQ(dataVersion(reader), before) << "fifty idle polls committed a change";
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), walBytes) << "fifty idle polls wrote to the log";
  sqlite3_close(reader);
  // Both connections are closed before the folder with their files is removed.
  s->reset();
  std::filesystem::remove_all(dir);
}

TEST(SqliteStore, TheNewestMigrationAppliesToAStoreThatHoldsRows) {
  auto dir = std::filesystem::temp_directory_path() / ("orvik-store-old-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = (dir / "relay.db").string();
  // A store of the release before: every migration but the last, and rows.
  auto all = schemaMigrations();
  // There has to be at least one migration before the newest, or the old store would have no
  // tables to put rows in.
  ASSERT_GE(all.size(), 2u);
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
  // Made by hand in the shape that the older numbers are recorded in, so that opening the store
  // leaves those migrations alone.
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE schema_migration (number BIGINT PRIMARY KEY, name TEXT NOT NULL, applied_at "
                         "BIGINT NOT NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Runs each migration but the last and records its number, as the release before would have left
  // the file.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    // sqlite3_exec runs all the statements in the text, so a migration may hold several; it needs
    // a terminated string, hence the copy.
    ASSERT_EQ(sqlite3_exec(old, std::string(all[i].Sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << all[i].Name;
    std::string row = "INSERT INTO schema_migration VALUES (" + std::to_string(all[i].Number) + ", 'm', 0)";
    ASSERT_EQ(sqlite3_exec(old, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // A session that is still open and one chained audit row, number 1 with hash h1. The end lies
  // far ahead, so the close below finds the session open.
  ASSERT_EQ(sqlite3_exec(old,
                         "INSERT INTO agent_session (id, secret_hash, hostname, username, client_version, symptom, "
                         "source_ip, started_at, expires_at, poll_interval) VALUES ('kept', 'h', 'PC', '', '', '', "
                         "'127.0.0.1', 1, 9000000000000, 5); INSERT INTO audit VALUES (1, 1, 'agent', 'kept', 'start', "
                         "'kept', '', '{}', '', '', 'h1')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed first, so that the store opens the file with no other connection on it.
  sqlite3_close(old);

  auto s = openSqliteStore(path);
  ASSERT_TRUE(s) << s.error().Message;
  EXPECT_TRUE((*s)->findSession("kept")->has_value());
  auditRecord close{0, 5, "agent", "kept", "close", "kept", "", "{}", ""};
  ASSERT_EQ((*s)->closeSession("kept", 5, close).value(), changeOutcome::done);
  // Only the row from the close is pending, so one is sealed. It gets number 2 and takes h1 as its
  // predecessor.
  ASSERT_EQ((*s)->sealAudit([](const auditRecord& r) { return "h" + std::to_string(r.Seq); }, 10).value(), 1);
  auto rows = (*s)->auditRows(0, 10, "");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->back().PrevHash, "h1") << "sealed after the rows that were there";
  s->reset();
  std::filesystem::remove_all(dir);
}

TEST(SchemaMigrations, AreNumberedInOrderFromOne) {
  auto all = schemaMigrations();
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); ++i) {
    // Numbers run 1, 2, 3 without gaps or repeats. The tests above drop the last entry to get the
    // older schema, which works only if the list is in this order.
    EXPECT_EQ(all[i].Number, static_cast<int64_t>(i + 1)) << all[i].Name;
    EXPECT_FALSE(all[i].Sql.empty());
  }
}

}  // namespace
}  // namespace orvik::relay
