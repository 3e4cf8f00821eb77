#include "state.h"

#include <algorithm>
#include <ctime>
#include <random>

namespace devrelay {

std::string randomHex(size_t bytes) {
  static std::random_device rd;
  std::string out;
  const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xff;
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

std::string rfc3339In(long seconds) {
  time_t t = time(nullptr) + seconds;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

json withIds(relayState& st, const std::string& sessionId, json tasks) {
  for (auto& t : tasks) {
    if (!t.is_object()) continue;
    if (!t.contains("task_id")) t["task_id"] = "t" + std::to_string(++st.TaskCounter);
    // A task whose id is not a string stays in the list but is not counted. The flag, not the
    // entry's presence, decides whether Queued grows: a result may have created the entry first,
    // and an id repeated in one session counts once.
    if (t["task_id"].is_string()) {
      auto& c = st.Counts.PerTask[sessionId + "/" + t["task_id"].get<std::string>()];
      if (!c.Queued) ++st.Counts.Queued;
      c.Queued = true;
    }
  }
  return tasks;
}

json repeated(const json& tasks, long times) {
  if (times == 1) return tasks;
  json out = json::array();
  for (long k = 1; k <= times; ++k) {
    for (json t : tasks) {
      // With times 3, task "a" becomes "a-1", "a-2" and "a-3". Tasks without an id are copied
      // unchanged, so withIds can still number each copy. Zero or less gives an empty array.
      if (t.is_object() && t.contains("task_id") && t["task_id"].is_string()) {
        t["task_id"] = t["task_id"].get<std::string>() + "-" + std::to_string(k);
      }
      out.push_back(std::move(t));
    }
  }
  return out;
}

void countResult(resultCounts& c, const options& o, const std::string& key, const json& body) {
  ++c.Received;
  ++c.PerTask[key].Received;
  // A status that is not a string is tallied under its JSON text: 3 under "3", a missing one under
  // "null".
  const json& status = body.contains("status") ? body["status"] : json();
  ++c.ByStatus[status.is_string() ? status.get<std::string>() : status.dump()];
  std::string output = body.contains("output") && body["output"].is_string() ? body["output"].get<std::string>() : "";
  std::string error = body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>() : "";
  c.OutputBytes += output.size();
  c.MaxOutputBytes = std::max(c.MaxOutputBytes, output.size());
  c.TextMatches.resize(o.CountTexts.size());
  for (size_t i = 0; i < o.CountTexts.size(); ++i) {
    const std::string& text = o.CountTexts[i];
    if (output.find(text) != std::string::npos || error.find(text) != std::string::npos) ++c.TextMatches[i];
  }
}

json countsJson(const resultCounts& c, const options& o) {
  long distinct = 0, duplicates = 0, unknown = 0, missing = 0;
  json missingIds = json::array();
  for (const auto& [key, t] : c.PerTask) {
    if (t.Received > 0) ++distinct;
    if (t.Received > 1) duplicates += t.Received - 1;
    if (!t.Queued && t.Received > 0) ++unknown;
    if (t.Queued && t.Received == 0) {
      ++missing;
      if (missingIds.size() < 20) missingIds.push_back(key);
    }
  }
  json texts = json::object();
  for (size_t i = 0; i < o.CountTexts.size(); ++i) {
    texts[o.CountTexts[i]] = i < c.TextMatches.size() ? c.TextMatches[i] : 0;
  }
  return {{"queued", c.Queued},
          {"received", c.Received},
          {"distinct", distinct},
          {"duplicates", duplicates},
          {"unknown", unknown},
          {"missing", missing},
          {"missing_first", missingIds},
          {"by_status", c.ByStatus},
          {"output_bytes", c.OutputBytes},
          {"max_output_bytes", c.MaxOutputBytes},
          {"texts", texts}};
}

}  // namespace devrelay
