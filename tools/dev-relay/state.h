// What the development relay keeps in memory: sessions, their queues, the
// results and requests received, and the counts over every result.

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.h"

namespace devrelay {

using nlohmann::json;

struct session {
  std::string Secret;
  std::string ExpiresAt;
  json Queue = json::array();
  bool Closed = false;
};

// What arrived for one queued task (or for an identifier never queued).
struct taskCount {
  bool Queued = false;
  long Received = 0;
};

// Counts over every result, kept whatever the other flags say, so that a
// long run can check that each task's result arrived exactly once without
// the relay holding the results themselves.
struct resultCounts {
  std::map<std::string, taskCount> PerTask;  // key: session id + "/" + task id
  long Queued = 0;
  long Received = 0;
  std::map<std::string, long> ByStatus;
  uint64_t OutputBytes = 0;
  size_t MaxOutputBytes = 0;
  std::vector<long> TextMatches;  // one per --count-text
};

struct relayState {
  std::mutex Mu;
  std::map<std::string, session> Sessions;
  resultCounts Counts;
  json Results = json::array();
  json Requests = json::array();
  json InitialTasks = json::array();
  int TaskCounter = 0;
  size_t Polls = 0;  // polls answered with a session's tasks or a fault
};

std::string randomHex(size_t bytes);

// The time `seconds` from now, as RFC 3339 UTC text.
std::string rfc3339In(long seconds);

// Gives every task an identifier; the technician's tasks may leave it out.
// Every task is counted as queued for the session.
json withIds(relayState& st, const std::string& sessionId, json tasks);

// The tasks file's list, `times` times over; copies get "-K" after their id.
json repeated(const json& tasks, long times);

void countResult(resultCounts& c, const options& o, const std::string& key, const json& body);
json countsJson(const resultCounts& c, const options& o);

}  // namespace devrelay
