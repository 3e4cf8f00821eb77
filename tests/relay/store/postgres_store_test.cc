// The PostgreSQL store as several relays use it: two stores (two pools of
// connections, as two relay processes hold them) on one database, racing.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <barrier>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/store/postgres_store.h"
#include "relay/testing/local_postgres.h"

namespace orvik::relay {
namespace {

// Even, so that race() splits the threads equally: eight on each store.
constexpr int kThreads = 16;

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVIK_NEED_POSTGRES(pg);
    url_ = pg->freshDatabase();
    // Both open (and migrate) at once, as two relays starting together.
    std::unique_ptr<store> opened[2];
    // The second open runs on its own thread so that both find the database empty and contend for
    // the same migrations. The join comes before opened[1] is read.
    std::thread other([&] { opened[1] = open(); });
    opened[0] = open();
    other.join();
    ASSERT_TRUE(opened[0] && opened[1]);
    a_ = std::move(opened[0]);
    b_ = std::move(opened[1]);
    sessionRecord s;
    s.Id = "482-917-305";
    s.SecretHash = "h";
    s.StartedAt = 1;
    s.ExpiresAt = 1'000'000'000;
    s.PollIntervalSeconds = 5;
    ASSERT_TRUE(a_->addSession(s));
  }

  std::unique_ptr<store> open() {
    // The second argument is 8, the number of threads that race() puts on one store.
    auto s = openPostgresStore(url_, kThreads / 2);
    EXPECT_TRUE(s) << s.error().Message;
    // A failed open gives null, and the assertion in SetUp turns that into a stop. A fatal
    // assertion cannot stand here, because the function returns a value.
    return s ? std::move(*s) : nullptr;
  }

  // Thread i uses store a or b in turn, all starting together.
  template <class Work>
  void race(Work work) {
    // No thread goes on until all 16 have arrived, so the time spent creating threads does not
    // spread the calls out.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is copied because the loop goes on changing it; work can be held by reference
      // because the threads are joined before race() returns.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        work(i, i % 2 == 0 ? *a_ : *b_);
      });
    }
    // Joining here lets the tests read their counters and maps afterwards without a lock, and
    // keeps the locals that work refers to alive long enough.
    for (auto& t : threads) t.join();
  }

  std::string url_;
  std::unique_ptr<store> a_;
  std::unique_ptr<store> b_;
};

TEST_F(PostgresStore, RacingPollsThroughTwoRelaysNeverShareATask) {
  const std::string sid = "482-917-305";
  // The time is a plain number that the test passes in, so the sixteen polls of a round share one
  // instant and no real waiting is needed.
  int64_t now = 10'000;
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 3; ++k) {
      taskRecord t;
      t.SessionId = sid;
      t.TaskId = "r" + std::to_string(round) + "-" + std::to_string(k);
      t.Type = "diagnostic.basic_info";
      t.ParametersJson = "{}";
      t.State = kTaskQueued;
      // Added through b_ and polled through both, so a task written by one relay must be visible
      // to the other.
      ASSERT_TRUE(b_->addTask(t));
    }
    std::mutex m;
    std::map<std::string, int> received;
    std::atomic<int> failures{0};
    race([&](int, store& db) {
      auto tasks = db.takeDeliverableTasks(sid, now);
      // Losing the race is no failure: such a poll gets an empty list. An error, such as a
      // deadlock reported by the database, is one.
      if (!tasks) {
        ++failures;
        return;
      }
      std::lock_guard lock(m);
      // Counting by id shows a task handed out twice as a 2, and a lost one as a missing key.
      for (const auto& t : *tasks) received[t.TaskId] += 1;
    });
    EXPECT_EQ(failures, 0);
    // This round's three, each once; earlier rounds' tasks (no result yet)
    // went out again once per round, past the pause.
    EXPECT_EQ(received.size(), static_cast<size_t>(3 * (round + 1))) << "round " << round;
    for (const auto& [id, n] : received) EXPECT_EQ(n, 1) << id << " in round " << round;
    now += kRedeliveryPauseMs;
  }
  // Handed out in rounds 0 to 4, which makes five deliveries, while DeliveredAt keeps the time of
  // the first, 10,000, and does not follow the later ones.
  auto first = *a_->findTask(sid, "r0-0");
  EXPECT_EQ(first->DeliveryCount, 5);
  EXPECT_EQ(first->DeliveredAt, 10'000);
}

TEST_F(PostgresStore, ARepeatedResultThroughTwoRelaysIsStoredOnce) {
  const std::string sid = "482-917-305";
  taskRecord t;
  t.SessionId = sid;
  t.TaskId = "a";
  t.Type = "diagnostic.basic_info";
  t.ParametersJson = "{}";
  t.State = kTaskQueued;
  ASSERT_TRUE(a_->addTask(t));
  // A result is accepted only for a task that was handed out, so the task is delivered first,
  // through the other store than the one that added it.
  ASSERT_EQ(b_->takeDeliverableTasks(sid, 5000)->size(), 1u);
  std::atomic<int> stored{0}, repeats{0}, other{0};
  // Sixteen identical results arrive together. The equal digest makes the fifteen late ones
  // repeats and not conflicts, so a check and a write that did not hold together would show as a
  // second stored.
  race([&](int, store& db) {
    resultRecord r;
    r.SessionId = sid;
    r.TaskId = "a";
    r.Status = "ok";
    // The length is given because a plain literal would end at its NUL: 4 characters, the NUL and
    // 10 more make 15.
    r.Output = std::string("line\0with a NUL", 15);
    r.BodySha256 = "digest";
    auto out = db.recordResult(r);
    if (out && *out == resultOutcome::stored) {
      ++stored;
    } else if (out && *out == resultOutcome::repeat) {
      ++repeats;
    } else {
      // Errors land here along with the unexpected outcomes, so the check for zero covers both.
      ++other;
    }
  });
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(repeats, kThreads - 1);
  EXPECT_EQ(other, 0);
  auto kept = *a_->findResult(sid, "a");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Repeats, kThreads - 1);
  // The three bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character, put where
  // the NUL stood.
  EXPECT_EQ(kept->Output, "line\xEF\xBF\xBDwith a NUL") << "PostgreSQL's text holds no NUL; the rest is kept";
  EXPECT_EQ((*b_->findTask(sid, "a"))->State, kTaskDone);
}

TEST_F(PostgresStore, AuditAppendsAndPollBatchesOfTwoRelaysInterleaveSafely) {
  // Forty sessions, 100-000-100 to 100-000-139, for the poll batches below to overlap on.
  for (int i = 0; i < 40; ++i) {
    sessionRecord s;
    s.Id = "100-000-" + std::to_string(100 + i);
    s.SecretHash = "h";
    s.ExpiresAt = 1'000'000;
    ASSERT_TRUE(b_->addSession(s));
  }
  std::atomic<int> failures{0};
  std::mutex returnedMutex;
  std::map<int64_t, auditRecord> returned;
  race([&](int i, store& db) {
    for (int k = 0; k < 10; ++k) {
      auditRecord row;
      row.At = k;
      row.ActorKind = "agent";
      row.Actor = std::to_string(i);
      row.Action = "poll";
      // Texts that an array of texts must carry as they are.
      row.DetailsJson = R"({"quote":"\"","brace":"{,}","k":)" + std::to_string(k) + "}";
      // The store fills in Seq and PrevHash before it calls the hasher, so each hash carries its
      // whole past: row 1 gives "+1" and row 2 gives "+1+2". Two rows built on the same
      // predecessor would break the walk below.
      auto stored = db.appendAudit(row, [](const auditRecord& r) { return r.PrevHash + "+" + std::to_string(r.Seq); });
      if (!stored) {
        ++failures;
        continue;
      }
      std::lock_guard lock(returnedMutex);
      // The emplace fails when the number is already in the map, which would mean that two appends
      // took the same place.
      EXPECT_TRUE(returned.emplace(stored->Seq, *stored).second) << "two appends were given row " << stored->Seq;
    }
    // Overlapping batches in other orders: they wait for each other.
    std::vector<std::pair<std::string, int64_t>> polls;
    // The step differs by thread: thread 0 walks 0, 1, 2 and thread 1 walks 0, 2, 4, then wraps at
    // 40 and names the same sessions again. So batches lock shared rows in clashing orders and
    // also hold duplicates, and neither may make recordPolls fail.
    for (int n = 0; n < 40; ++n) polls.emplace_back("100-000-" + std::to_string(100 + (n * (i + 1)) % 40), 1000 + i);
    if (!db.recordPolls(polls)) ++failures;
  });
  EXPECT_EQ(failures, 0);
  auto rows = a_->auditRows(0, 1000, "");
  ASSERT_TRUE(rows);
  // Sixteen threads with ten appends each give 160 rows, well below the limit of 1000 asked for.
  ASSERT_EQ(rows->size(), static_cast<size_t>(kThreads * 10));
  std::string prev;
  for (size_t i = 0; i < rows->size(); ++i) {
    const auditRecord& row = (*rows)[i];
    EXPECT_EQ(row.Seq, static_cast<int64_t>(i + 1));
    EXPECT_EQ(row.PrevHash, prev) << "one chain across both relays, at row " << i + 1;
    prev = row.Hash;
    // A number that no caller was told yields an empty record here, and the comparisons below then
    // fail.
    const auditRecord& told = returned[row.Seq];
    EXPECT_EQ(told.Hash, row.Hash) << "each caller was told its row as stored, at row " << row.Seq;
    EXPECT_EQ(told.Actor, row.Actor);
    EXPECT_EQ(told.DetailsJson, row.DetailsJson);
  }
  // Each batch starts at n = 0, so all sixteen threads poll this session, with times 1000 to 1015.
  // The highest, 1015, must stay whichever batch commits last.
  EXPECT_EQ((*a_->findSession("100-000-100"))->LastPollAt, 1000 + kThreads - 1) << "the latest time wins";
}

TEST_F(PostgresStore, TwoRelaysStartingClosingAndSealingAtOnceKeepOneChain) {
  auto hasher = [](const auditRecord& r) { return r.PrevHash + "+" + std::to_string(r.Seq) + r.Actor; };
  std::atomic<int> failures{0};
  race([&](int i, store& db) {
    for (int k = 0; k < 8; ++k) {
      // Unique by thread and turn: thread 3 in turn 2 uses 103-000-102. The threads therefore
      // never contend for a session, just for the audit chain.
      std::string sid = std::to_string(100 + i) + "-000-" + std::to_string(100 + k);
      sessionRecord s;
      s.Id = sid;
      s.SecretHash = "h";
      s.ExpiresAt = 1'000'000;
      // value_or(false) counts an error and an id already taken alike as a failure.
      if (!db.startSession(s, {0, k, "agent", sid, "start", sid, "", "{}", ""}).value_or(false)) ++failures;
      // This row joins the chain at once, while the rows of the start and the close wait for a
      // seal, so both ways of extending the chain compete.
      if (!db.appendAudit({0, k, "technician", sid, "claim", sid, "", "{}", ""}, hasher)) ++failures;
      if (db.closeSession(sid, k, {0, k, "agent", sid, "close", sid, "", "{}", ""}).value_or(changeOutcome::notFound) !=
          changeOutcome::done)
        ++failures;
      // A seal may take up rows that other threads left, up to three of them. Finding none is a
      // success with the value 0, and only an error is counted.
      if (!db.sealAudit(hasher, 3)) ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  // What the last seals left, as a relay's next round (or the other's) takes it.
  while (a_->sealAudit(hasher, 1000).value_or(0) > 0) {
  }
  auto rows = a_->auditRows(0, 10000, "");
  ASSERT_TRUE(rows);
  // Start, claim and close for each of the 16 * 8 = 128 sessions make 384 rows.
  ASSERT_EQ(rows->size(), static_cast<size_t>(kThreads * 8 * 3)) << "every row once";
  std::string prev;
  std::map<std::string, std::string> seen;  // session and action -> seq
  for (size_t i = 0; i < rows->size(); ++i) {
    const auditRecord& row = (*rows)[i];
    EXPECT_EQ(row.Seq, static_cast<int64_t>(i + 1));
    EXPECT_EQ(row.PrevHash, prev) << "one chain, no fork, at row " << row.Seq;
    // Hashing the row as read back shows that number, actor and predecessor were stored as the
    // hasher saw them.
    EXPECT_EQ(row.Hash, hasher(row));
    prev = row.Hash;
    // Session and action together name one row, so a pending row sealed by two relays would
    // collide here.
    EXPECT_TRUE(seen.emplace(row.SessionId + " " + row.Action, std::to_string(row.Seq)).second)
        << row.SessionId << " " << row.Action << " twice";
  }
}

TEST_F(PostgresStore, RowsOfARelayKilledBeforeItSealedAreSealedByTheOther) {
  auto hasher = [](const auditRecord& r) { return r.PrevHash + "+" + std::to_string(r.Seq); };
  sessionRecord s;
  s.Id = "100-000-001";
  s.SecretHash = "h";
  s.ExpiresAt = 1'000'000;
  // The two rows passed to startSession and closeSession are committed with their changes but not
  // yet chained, and that is the state this test leaves behind.
  ASSERT_TRUE(a_->startSession(s, {0, 10, "agent", s.Id, "start", s.Id, "", "{}", ""}).value());
  ASSERT_EQ(a_->closeSession(s.Id, 20, {0, 20, "agent", s.Id, "close", s.Id, "", "{}", ""}).value(),
            changeOutcome::done);
  a_.reset();  // gone before its seal, its connections closed
  // An immediate append does not wait for pending rows, so this one becomes row 1 although its
  // time, 30, is later than their 10 and 20.
  ASSERT_TRUE(b_->appendAudit({0, 30, "technician", "tin", "sign_in", "", "", "{}", ""}, hasher));
  EXPECT_EQ(b_->sealAudit(hasher, 100).value(), 2);
  auto rows = b_->auditRows(0, 100, "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1].Action, "start");
  EXPECT_EQ((*rows)[2].Action, "close");
  EXPECT_EQ((*rows)[2].PrevHash, (*rows)[1].Hash);
}

// The server's write-ahead log position: it moves with every change.
std::string walPosition(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, "SELECT pg_current_wal_insert_lsn()");
  // The text is copied into a string before PQclear, which frees the memory that PQgetvalue points
  // into.
  std::string lsn = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "error";
  PQclear(r);
  PQfinish(c);
  return lsn;
}

// Runs sql on its own connection to url; the first column of its first row.
std::string scalar(const std::string& url, const char* sql) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql);
  // Three outcomes share one string: a value for a query with rows, an empty string for a command
  // that succeeded, and otherwise text that starts with "error", which callers compare against.
  std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0)
                      : PQresultStatus(r) == PGRES_COMMAND_OK                  ? ""
                                                              : "error: " + std::string(PQerrorMessage(c));
  PQclear(r);
  PQfinish(c);
  return value;
}

TEST_F(PostgresStore, AnIdlePollIsOneStatementThatWritesNothing) {
  const std::string sid = "482-917-305";
  taskRecord t;
  t.SessionId = sid;
  t.TaskId = "done";
  t.Type = "diagnostic.basic_info";
  t.ParametersJson = "{}";
  t.State = kTaskQueued;
  ASSERT_TRUE(a_->addTask(t));
  // The only task is delivered and then given its result, so later polls have nothing left to hand
  // out.
  ASSERT_EQ(a_->pollSession(sid, "h", 5000).value()->Tasks.size(), 1u);
  resultRecord r;
  r.SessionId = sid;
  r.TaskId = "done";
  r.Status = "ok";
  ASSERT_EQ(*a_->recordResult(r), resultOutcome::stored);
  // Once through each store first: its statement is prepared, and the rows'
  // hint bits are set.
  for (store* db : {a_.get(), b_.get()}) ASSERT_TRUE(db->pollSession(sid, "h", 6000).value()->Tasks.empty());

  ASSERT_EQ(scalar(url_, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements"), "");
  // Creating the extension can succeed on a server that has not preloaded its library, and using
  // it then fails. This call finds that out and also clears the counts.
  ASSERT_NE(scalar(url_, "SELECT pg_stat_statements_reset()").rfind("error", 0), 0u);
  std::string before = walPosition(url_);
  auto idle = a_->pollSession(sid, "h", 10'000);
  ASSERT_TRUE(idle && idle->has_value());
  EXPECT_TRUE((*idle)->Tasks.empty());
  EXPECT_EQ((*idle)->Session.Id, sid);
  // What the server ran in this database since the reset, the counting
  // queries of this test aside.
  constexpr const char* kRan =
      "SELECT COALESCE(SUM(calls), 0) || ' ' || COALESCE(SUM(wal_records), 0) || ' ' || "
      "COALESCE(SUM(shared_blks_dirtied), 0) FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database "
      "WHERE datname = current_database()) AND query NOT LIKE '%pg_stat_statements%' AND query NOT LIKE "
      "'%pg_current_wal%'";
  // In the order of the query: one call, no WAL records, no pages dirtied.
  EXPECT_EQ(scalar(url_, kRan), "1 0 0") << "an idle poll: one statement (calls, WAL records, pages dirtied)";

  // The queries above may prune catalog pages (which writes to the log):
  // the position again before the polls.
  before = walPosition(url_);
  // The polls lie a whole pause apart, so the pause cannot be the reason why nothing is handed
  // out, and they alternate so that both stores are covered.
  for (int i = 0; i < 50; ++i) {
    store& db = i % 2 == 0 ? *a_ : *b_;
    auto polled = db.pollSession(sid, "h", 11'000 + i * kRedeliveryPauseMs);
    ASSERT_TRUE(polled && polled->has_value());
    ASSERT_TRUE((*polled)->Tasks.empty());
  }
  EXPECT_EQ(walPosition(url_), before) << "fifty idle polls through two relays wrote to the database";
}

TEST(PostgresStoreOpen, TheNewestMigrationAppliesToADatabaseThatHoldsRows) {
  ORVIK_NEED_POSTGRES(pg);
  std::string url = pg->freshDatabase();
  // A database of the release before: every migration but the last, and rows.
  auto all = schemaMigrations();
  // With fewer than two migrations there would be no earlier schema to start from.
  ASSERT_GE(all.size(), 2u);
  // The bookkeeping table is made by hand, so that the open below finds the older numbers recorded
  // and has just the last migration to apply.
  ASSERT_EQ(scalar(url,
                   "CREATE TABLE schema_migration (number BIGINT PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT "
                   "NOT NULL)"),
            "");
  // The condition i + 1 < size leaves out the last migration.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    ASSERT_EQ(scalar(url, std::string(all[i].Sql).c_str()), "") << all[i].Name;
    ASSERT_EQ(
        scalar(url, ("INSERT INTO schema_migration VALUES (" + std::to_string(all[i].Number) + ", 'm', 0)").c_str()),
        "");
  }
  // The audit row already stands in the chain as number 1 with hash h1, which is what the seal
  // below has to link to.
  ASSERT_EQ(
      scalar(url,
             "INSERT INTO agent_session (id, secret_hash, hostname, username, client_version, symptom, source_ip, "
             "started_at, expires_at, poll_interval) VALUES ('kept', 'h', 'PC', '', '', '', '127.0.0.1', 1, "
             "9000000000000, 5); INSERT INTO audit VALUES (1, 1, 'agent', 'kept', 'start', 'kept', '', '{}', '', "
             "'', 'h1')"),
      "");

  auto s = openPostgresStore(url);
  ASSERT_TRUE(s) << s.error().Message;
  EXPECT_TRUE((*s)->findSession("kept")->has_value());
  ASSERT_EQ((*s)->closeSession("kept", 5, {0, 5, "agent", "kept", "close", "kept", "", "{}", ""}).value(),
            changeOutcome::done);
  // One row is pending, the one from the close. It becomes number 2, so it hashes to "h2" and
  // points back to "h1".
  ASSERT_EQ((*s)->sealAudit([](const auditRecord& r) { return "h" + std::to_string(r.Seq); }, 10).value(), 1);
  auto rows = (*s)->auditRows(0, 10, "");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->back().PrevHash, "h1") << "sealed after the rows that were there";
}

TEST(PostgresStoreOpen, AServerThatIsNotThereFailsWithItsMessage) {
  // A host that starts with a slash is the folder of a Unix socket, so the connection fails
  // locally without a network or a name lookup.
  auto s = openPostgresStore("postgresql:///none?host=/nonexistent-folder&user=nobody&connect_timeout=2");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message.find("open store postgresql: postgresql connect"), std::string::npos)
      << s.error().Message;
}

}  // namespace
}  // namespace orvik::relay
