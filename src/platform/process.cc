#include "platform/process.h"

namespace orvik::platform {

std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds d) {
  using clock = std::chrono::steady_clock;
  if (d <= std::chrono::nanoseconds::zero()) return t;
  auto room = clock::time_point::max() - t;
  // With 5 ns of room, a d of 5 or more gives max; 4 is added.
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= d) return clock::time_point::max();
  return t + std::chrono::duration_cast<clock::duration>(d);
}

childOutcome superviseChild(const childMechanism& child, std::chrono::steady_clock::time_point start,
                            std::chrono::nanoseconds limit, std::chrono::nanoseconds grace, std::stop_token stop,
                            bool leaveRunning) {
  const auto deadline = saturatingAdd(start, limit);
  auto giveUp = saturatingAdd(deadline, grace);
  childOutcome out;
  // Killing only the child would leave what it started (a "ping -t", an
  // "sfc" behind cmd) running hidden and holding the pipes: the deadline and
  // a stop end the whole tree.
  bool treeEnded = false, stopSeen = false;
  for (;;) {
    auto now = child.Now();
    if (!stopSeen && stop.stop_requested()) {
      stopSeen = true;
      if (!treeEnded) {
        child.EndTree();
        treeEnded = true;
        out.Stopped = now < deadline;
      }
      // Also cuts the grace of a tree the deadline had ended already.
      giveUp = std::min(giveUp, saturatingAdd(now, kStopGrace));
    }
    if (child.ChildEnded() && !child.StreamsOpen()) {
      out.End = now;
      break;
    }
    if (!treeEnded && now >= deadline) {
      child.EndTree();
      treeEnded = true;
    }
    if (now >= giveUp) {
      out.End = now;
      break;
    }
    if (!child.Wait(treeEnded ? giveUp : deadline)) {
      // Waiting itself failed: end the tree rather than spin.
      out.End = child.Now();
      break;
    }
  }
  child.StopReading();
  // What the child left running (a tool that let go of the streams) ends
  // with it, so that nothing of a command outlives the command; only a
  // command that starts a lasting process on purpose lets it go.
  if (leaveRunning && !treeEnded) {
    child.LetGo();
  } else {
    child.EndTree();
  }
  out.TimedOut = !out.Stopped && out.End >= deadline;
  out.Reaped = child.Reap(saturatingAdd(child.Now(), kReapWait));
  return out;
}

}  // namespace orvik::platform
