// The relay's side of the agent's calls: raw bytes through the request
// parser with the server's limits, then whatever parses through the agent's
// handlers over an in-memory store that holds a session with a delivered
// task. Besides not crashing: no body over its path's limit is taken, every
// reply is a known status, a refusal is one short line, and the session's
// secret never appears in a reply.
#include <string>

#include "fuzz_check.h"
#include "relay/agent_api/agent_api.h"
#include "relay/http/request_parse.h"
#include "relay/store/sqlite_store.h"

namespace orvik::relay {
namespace {

struct world {
  std::unique_ptr<store> Db;
  std::unique_ptr<auditLog> Audit;
  relayMetrics Metrics;
  pollTimes Polls;
  rateLimiter Starts{1 << 30, 1000};
  std::unique_ptr<agentApi> Api;
  std::string Secret;
};

world& theWorld() {
  static world* w = [] {
    auto* w = new world;
    w->Db = std::move(*openSqliteStore(":memory:"));
    w->Audit = std::make_unique<auditLog>(
        *w->Db, [] { return int64_t{1767225600000}; }, nullptr);
    // Made in place: the count of waiting sessions holds a mutex.
    w->Api.reset(new agentApi{
        *w->Db, *w->Audit, w->Metrics, w->Polls, w->Starts, [] { return int64_t{1767225600000}; }, {}, {}});
    w->Secret = std::string(64, 'a');
    (void)w->Db->addSession({"111-222-333", sha256Hex(w->Secret), "PC", "", "", "", "127.0.0.1", 1767225600000,
                             1767225600000 + 7200000, 0, "", 1, 1, 5});
    taskRecord t;
    t.SessionId = "111-222-333";
    t.TaskId = "t1";
    t.Type = "diagnostic.basic_info";
    t.ParametersJson = "{}";
    t.State = std::string(kTaskQueued);
    (void)w->Db->addTask(t);
    (void)w->Db->takeDeliverableTasks("111-222-333", 1767225600000);
    return w;
  }();
  return *w;
}

}  // namespace
}  // namespace orvik::relay

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik::relay;
  world& w = theWorld();
  serverOptions options;
  options.HeaderLimit = 16 * 1024;
  options.BodyLimit = agentBodyLimit;
  parseOutcome parsed = parseRequest(orvik::fuzz::bytes(data, size), options);
  if (!parsed.Complete) {
    FUZZ_CHECK(parsed.Refusal == 0 || parsed.Refusal == 400 || parsed.Refusal == 413 || parsed.Refusal == 431);
    return 0;
  }
  httpRequest& r = parsed.Request;
  FUZZ_CHECK(r.Body.size() <= agentBodyLimit(r.Method, r.Path));
  r.RemoteIp = "127.0.0.1";
  // A known secret in one of two cases, so the checks after it are reached.
  if (!r.Body.empty() && (r.Body[0] & 1)) r.Headers.emplace_back("x-agent-secret", w.Secret);
  if (!isAgentPath(r.Path)) return 0;
  httpResponse out = handleAgentRequest(*w.Api, r);
  static const int kStatuses[] = {200, 400, 401, 404, 405, 409, 410, 429, 503};
  bool known = false;
  for (int s : kStatuses) known = known || s == out.Status;
  FUZZ_CHECK(known);
  if (out.Status != 200) {
    FUZZ_CHECK(out.Body.size() < 4096);
    FUZZ_CHECK(out.Body.find('\n') == out.Body.size() - 1);
  }
  FUZZ_CHECK(out.Body.find(w.Secret) == std::string::npos || r.Path == "/api/v1/sessions/start");
  return 0;
}
