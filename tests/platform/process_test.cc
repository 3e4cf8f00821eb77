#include "platform/process.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(ProcessDeadlineTest, SaturatingAdd) {
  const auto now = clock::now();
  // This is the ceiling: from 10ns below it, adding 10ns lands exactly on it, and adding 9ns stays
  // 1ns short.
  const auto last = clock::time_point::max();
  struct {
    const char* Name;
    clock::time_point From;
    std::chrono::nanoseconds Add;
    clock::time_point Want;
  } cases[] = {
      {"ordinary limit", now, 30s, now + 30s},
      {"zero", now, 0ns, now},
      {"negative is no time", now, -5s, now},
      {"limit of centuries", now, std::chrono::nanoseconds::max(), last},
      {"from the last point", last, 1ns, last},
      {"just past the end", last - 10ns, 10ns, last},
      {"just before the end", last - 10ns, 9ns, last - 1ns},
  };
  for (const auto& c : cases) EXPECT_EQ(saturatingAdd(c.From, c.Add), c.Want) << c.Name;
}

// A child on a fake clock: it ends and lets go of its streams at the times
// given, unless its tree is ended first; a process that left the tree holds
// the streams until heldUntil. The fake records every kill with its time.
struct fakeChild {
  clock::time_point T0 = clock::time_point{} + 1000h;  // far from the clock's edges
  clock::time_point Now = T0;
  std::optional<clock::time_point> EndsAt;          // when the child ends by itself
  std::optional<clock::time_point> StreamsCloseAt;  // when its own tree lets go of the streams
  std::optional<clock::time_point> HeldUntil;       // a process outside the tree holds them until then
  std::optional<clock::time_point> StopAt;          // when the stop is requested
  std::optional<clock::time_point> WaitFailsAt;
  std::stop_source Stop;
  std::vector<clock::duration> Kills;  // since T0
  bool TreeEnded = false, Reading = true, Reaped = false, LetGo = false;

  bool ended() const { return TreeEnded || (EndsAt && Now >= *EndsAt); }
  bool streamsOpen() const {
    if (!Reading) return false;
    if (HeldUntil && Now < *HeldUntil) return true;
    return !TreeEnded && !(StreamsCloseAt && Now >= *StreamsCloseAt);
  }

  childMechanism mechanism() {
    childMechanism m;
    m.Now = [this] { return Now; };
    m.ChildEnded = [this] { return ended(); };
    m.StreamsOpen = [this] { return streamsOpen(); };
    m.EndTree = [this] {
      Kills.push_back(Now - T0);
      TreeEnded = true;
    };
    m.StopReading = [this] { Reading = false; };
    m.LetGo = [this] { LetGo = true; };
    m.Wait = [this](clock::time_point until) {
      // A real wait returns at once when the end is there already (the kill
      // just closed the streams), else at the first thing that happens.
      if (ended() && !streamsOpen()) return true;
      clock::time_point next = until;
      for (auto at : {EndsAt, StreamsCloseAt, HeldUntil, StopAt, WaitFailsAt}) {
        if (at && *at > Now && *at < next) next = *at;
      }
      Now = next;
      if (StopAt && Now >= *StopAt) Stop.request_stop();
      return !(WaitFailsAt && Now >= *WaitFailsAt);
    };
    m.Reap = [this](clock::time_point) { return Reaped = ended(); };
    return m;
  }
};

TEST(ProcessDeadlineTest, PolicyOnAFakeClock) {
  struct row {
    const char* Name;
    std::optional<std::chrono::milliseconds> EndsAt, StreamsCloseAt, HeldUntil, StopAt, WaitFailsAt;
    std::chrono::milliseconds WantEnd;
    bool WantTimedOut, WantStopped;
    std::vector<std::chrono::milliseconds> WantKills;  // the last one is the clean-up after the end
  };
  // Limit 30 s, grace 3 s.
  const row rows[] = {
      {"ends in time: what it left is ended with it", 2s, 2s, {}, {}, {}, 2s, false, false, {2s}},
      {"runs past the deadline: the tree is killed there", {}, {}, {}, {}, {}, 30s, true, false, {30s, 30s}},
      {"let go of the streams, still running at the deadline", {}, 1s, {}, {}, {}, 30s, true, false, {30s, 30s}},
      {"ended, but its tree holds the streams: killed at the deadline",
       1s,
       {},
       {},
       {},
       {},
       30s,
       true,
       false,
       {30s, 30s}},
      {"a process outside the tree holds the streams: given up after the grace",
       {},
       {},
       60s,
       {},
       {},
       33s,
       true,
       false,
       {30s, 33s}},
      {"... unless they close within the grace", {}, {}, 31s, {}, {}, 31s, true, false, {30s, 31s}},
      {"stop: the tree is killed at once", {}, {}, {}, 5s, {}, 5s, false, true, {5s, 5s}},
      {"stop while an outside process holds the streams", {}, {}, 60s, 5s, {}, 5250ms, false, true, {5s, 5250ms}},
      {"stop during the grace cuts the grace", {}, {}, 60s, 31s, {}, 31250ms, true, false, {30s, 31250ms}},
      {"stop after the end changes nothing", 2s, 2s, {}, 10s, {}, 2s, false, false, {2s}},
      {"the wait fails: the tree is ended", {}, {}, {}, {}, 4s, 4s, false, false, {4s}},
  };
  for (const auto& r : rows) {
    fakeChild f;
    auto at = [&](std::optional<std::chrono::milliseconds> d) -> std::optional<clock::time_point> {
      if (!d) return std::nullopt;
      return f.T0 + *d;
    };
    f.EndsAt = at(r.EndsAt);
    f.StreamsCloseAt = at(r.StreamsCloseAt);
    f.HeldUntil = at(r.HeldUntil);
    f.StopAt = at(r.StopAt);
    f.WaitFailsAt = at(r.WaitFailsAt);
    childOutcome got = superviseChild(f.mechanism(), f.T0, 30s, 3s, f.Stop.get_token());
    EXPECT_EQ(got.End - f.T0, r.WantEnd) << r.Name;
    EXPECT_EQ(got.TimedOut, r.WantTimedOut) << r.Name;
    EXPECT_EQ(got.Stopped, r.WantStopped) << r.Name;
    EXPECT_TRUE(got.Reaped) << r.Name;
    EXPECT_FALSE(f.Reading) << r.Name;
    std::vector<std::chrono::milliseconds> kills;
    for (auto k : f.Kills) kills.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(k));
    EXPECT_EQ(kills, r.WantKills) << r.Name;
  }
}

TEST(ProcessDeadlineTest, LastingProgramIsLetGoOnlyAfterANormalEnd) {
  fakeChild ended;
  ended.EndsAt = ended.StreamsCloseAt = ended.T0 + 2s;
  superviseChild(ended.mechanism(), ended.T0, 30s, 3s, {}, true);
  EXPECT_TRUE(ended.LetGo);
  EXPECT_TRUE(ended.Kills.empty());

  fakeChild late;  // still running at the deadline: ended all the same
  superviseChild(late.mechanism(), late.T0, 30s, 3s, {}, true);
  EXPECT_FALSE(late.LetGo);
  EXPECT_EQ(late.Kills, (std::vector<clock::duration>{30s, 30s}));
}

TEST(ProcessDeadlineTest, LimitOfCenturiesNeverOverflows) {
  fakeChild f;
  f.EndsAt = f.T0 + 1s;
  f.StreamsCloseAt = f.T0 + 1s;
  childOutcome got = superviseChild(f.mechanism(), f.T0, std::chrono::nanoseconds::max(), kStreamGrace, {});
  EXPECT_EQ(got.End - f.T0, 1s);
  EXPECT_FALSE(got.TimedOut);
}

TEST(ProcessDeadlineTest, StopAlreadyRequestedEndsTheTreeAtOnce) {
  fakeChild f;
  f.Stop.request_stop();
  childOutcome got = superviseChild(f.mechanism(), f.T0, 30s, 3s, f.Stop.get_token());
  EXPECT_TRUE(got.Stopped);
  EXPECT_EQ(got.End, f.T0);
  ASSERT_FALSE(f.Kills.empty());
  EXPECT_EQ(f.Kills.front(), clock::duration::zero());
}

}  // namespace
}  // namespace orvik::platform
