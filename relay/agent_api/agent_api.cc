#include "relay/agent_api/agent_api.h"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/version.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

constexpr std::string_view kSessionsPrefix = "/api/v1/sessions/";

// The longest texts a start may carry, in bytes (the agent sends a symptom
// of at most 200 characters).
constexpr size_t kMaxHostname = 255;
constexpr size_t kMaxUsername = 256;
constexpr size_t kMaxClientVersion = 64;
constexpr size_t kMaxSymptom = 2000;

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Times a store call into the metrics.
template <class F>
auto timed(agentApi& api, F f) {
  auto start = std::chrono::steady_clock::now();
  auto out = f();
  api.Metrics.StoreCalls += 1;
  api.Metrics.StoreMicros +=
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return out;
}

httpResponse refusal(agentApi& api, int status, std::string text) {
  api.Metrics.Refusals += 1;
  return textResponse(status, std::move(text));
}

httpResponse storeFailure(agentApi& api) { return refusal(api, 503, "relay store unavailable, try again"); }

// Reads an optional text field of a start: missing and null give "", any
// other kind or a text longer than limit is refused.
result<std::string> startText(const json& body, const char* key, size_t limit) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(std::string(key) + " must be a string");
  const std::string& value = it->get_ref<const std::string&>();
  if (value.size() > limit) return fail(std::string(key) + " is longer than " + std::to_string(limit) + " bytes");
  return value;
}

httpResponse startSession(agentApi& api, const httpRequest& request) {
  int64_t now = api.Now();
  if (!api.StartLimit.allow(request.RemoteIp, now)) {
    return refusal(api, 429, "too many sessions started from this address, try again in a few minutes");
  }
  json body = json::parse(request.Body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refusal(api, 400, "start: body must be a JSON object");
  auto hostname = startText(body, "hostname", kMaxHostname);
  auto username = startText(body, "username", kMaxUsername);
  auto version = startText(body, "client_version", kMaxClientVersion);
  auto symptom = startText(body, "reported_symptom", kMaxSymptom);
  for (const auto* field : {&hostname, &username, &version, &symptom}) {
    if (!*field) return refusal(api, 400, "start: " + field->error().Message);
  }

  auto waiting = api.Waiting.get(now, [&] { return timed(api, [&] { return api.Store.countWaitingSessions(now); }); });
  if (!waiting) return storeFailure(api);
  if (*waiting >= api.Settings.MaxWaitingSessions) {
    return refusal(api, 503, "too many sessions are waiting for a technician, try again later");
  }

  std::string secret = randomHex(32);
  sessionRecord session;
  session.SecretHash = sha256Hex(secret);
  session.Hostname = *hostname;
  session.Username = *username;
  session.ClientVersion = *version;
  session.Symptom = *symptom;
  session.SourceIp = request.RemoteIp;
  session.StartedAt = now;
  session.ExpiresAt = now + api.Settings.SessionLifetimeMs;
  session.PollIntervalSeconds = api.Settings.PollIntervalSeconds;
  bool added = false;
  // A billion IDs: a clash with a stored one is rare, and another draw ends
  // it. The session and its audit row go in one transaction, so a start
  // answered 200 has its row whatever happens to this relay after.
  auditRecord row;
  for (int attempt = 0; attempt < 8 && !added; ++attempt) {
    session.Id = newSessionId();
    row = api.Audit.row("agent", session.Id, "start", session.Id, {},
                        dumpJson({{"hostname_bytes", session.Hostname.size()},
                                  {"client_version", session.ClientVersion},
                                  {"symptom_bytes", session.Symptom.size()}}),
                        request.RemoteIp);
    auto fresh = timed(api, [&] { return api.Store.startSession(session, row); });
    if (!fresh) return storeFailure(api);
    added = *fresh;
  }
  if (!added) return storeFailure(api);
  api.Waiting.added();
  api.Metrics.Starts += 1;
  api.Audit.logged(row);
  return jsonResponse(200, dumpJson({{"session_id", session.Id},
                                     {"agent_secret", secret},
                                     {"expires_at", rfc3339Utc(session.ExpiresAt)},
                                     {"poll_interval_seconds", session.PollIntervalSeconds}}));
}

// The session of a call after the start, with its secret checked: 404 for an
// unknown one, 401 for a wrong secret. An ended one is returned; each call
// decides what that means.
result<sessionRecord> authenticated(agentApi& api, const httpRequest& request, const std::string& sessionId,
                                    httpResponse& refused) {
  auto found = timed(api, [&] { return api.Store.findSession(sessionId); });
  if (!found) {
    refused = storeFailure(api);
    return fail("store");
  }
  // Hash the presented secret even for an unknown session, so the time
  // taken does not tell which IDs exist.
  std::string presented = sha256Hex(headerValue(request, "x-agent-secret"));
  if (!found->has_value()) {
    refused = refusal(api, 404, "unknown session");
    return fail("unknown");
  }
  if (headerValue(request, "x-agent-secret").empty() || !constantTimeEqual(presented, (*found)->SecretHash)) {
    refused = refusal(api, 401, "wrong agent secret");
    return fail("secret");
  }
  return **found;
}

bool ended(const sessionRecord& s, int64_t now) { return s.ClosedAt != 0 || s.ExpiresAt <= now; }

// A poll is the agent's hot path: one store call, which reads the session
// and hands out its tasks together (and writes nothing when there is none),
// and only when the hash of the presented secret is the session's.
httpResponse pollTasks(agentApi& api, const httpRequest& request, const std::string& sessionId) {
  int64_t now = api.Now();
  std::string_view secret = headerValue(request, "x-agent-secret");
  // An empty secret is sent as a hash that matches no session's.
  std::string presented = secret.empty() ? std::string() : sha256Hex(secret);
  auto polled = timed(api, [&] { return api.Store.pollSession(sessionId, presented, now); });
  if (!polled) return storeFailure(api);
  if (!polled->has_value()) return refusal(api, 404, "unknown session");
  const polledSession& found = **polled;
  if (secret.empty() || !constantTimeEqual(presented, found.Session.SecretHash)) {
    return refusal(api, 401, "wrong agent secret");
  }
  if (ended(found.Session, now)) return refusal(api, 410, "session has ended");
  api.Polls.record(sessionId, now);
  api.Metrics.Polls += 1;
  json list = json::array();
  for (const taskRecord& t : found.Tasks) {
    json item = {
        {"task_id", t.TaskId}, {"type", t.Type}, {"description", t.Description}, {"timeout_seconds", t.TimeoutSeconds}};
    json parameters = json::parse(t.ParametersJson, nullptr, false);
    if (!parameters.is_discarded() && parameters.is_object() && !parameters.empty()) item["parameters"] = parameters;
    list.push_back(std::move(item));
    api.Metrics.Deliveries += 1;
    (void)api.Audit.write("agent", sessionId, "delivery", sessionId, t.TaskId,
                          dumpJson({{"type", t.Type}, {"delivery_count", t.DeliveryCount}}), request.RemoteIp);
  }
  return jsonResponse(200, dumpJson({{"tasks", list}}));
}

httpResponse submitResult(agentApi& api, const httpRequest& request, const std::string& sessionId,
                          const std::string& taskId) {
  httpResponse refused;
  auto session = authenticated(api, request, sessionId, refused);
  if (!session) return refused;
  // A result is taken also after the session's end: a long task may finish
  // after it, and its report is not to be lost.
  json body = json::parse(request.Body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refusal(api, 400, "result: body must be a JSON object");
  auto status = body.find("status");
  auto output = body.find("output");
  if (status == body.end() || !status->is_string()) return refusal(api, 400, "result: status must be a string");
  const std::string& statusText = status->get_ref<const std::string&>();
  if (statusText != "ok" && statusText != "error" && statusText != "unsupported") {
    return refusal(api, 400, "result: status must be ok, error or unsupported");
  }
  if (output == body.end() || !output->is_string()) return refusal(api, 400, "result: output must be a string");
  std::string errorText;
  if (auto e = body.find("error"); e != body.end() && !e->is_null()) {
    if (!e->is_string()) return refusal(api, 400, "result: error must be a string");
    errorText = e->get<std::string>();
  }
  resultRecord r;
  r.SessionId = sessionId;
  r.TaskId = taskId;
  r.Status = statusText;
  r.Output = output->get<std::string>();
  r.Error = errorText;
  r.ReceivedAt = api.Now();
  r.BodyBytes = static_cast<int64_t>(request.Body.size());
  r.BodySha256 = sha256Hex(request.Body);
  // The result and its audit row in one transaction, so that a repeat
  // answered 200 after its relay was killed finds the first one's row.
  std::string details = dumpJson({{"status", r.Status}, {"body_bytes", r.BodyBytes}, {"body_sha256", r.BodySha256}});
  resultAudit rows{api.Audit.row("agent", sessionId, "result", sessionId, taskId, details, request.RemoteIp),
                   api.Audit.row("agent", sessionId, "result_conflict", sessionId, taskId, details, request.RemoteIp)};
  auto outcome = timed(api, [&] { return api.Store.recordResult(r, &rows); });
  if (!outcome) return storeFailure(api);
  switch (*outcome) {
    case resultOutcome::stored:
      api.Metrics.Results += 1;
      api.Audit.logged(rows.Stored);
      return textResponse(200, "ok");
    case resultOutcome::repeat:
      api.Metrics.ResultRepeats += 1;
      return textResponse(200, "ok (repeat)");
    case resultOutcome::conflict:
      api.Metrics.ResultConflicts += 1;
      api.Audit.logged(rows.Conflict);
      return textResponse(200, "ok (the first result is kept)");
    case resultOutcome::unknownTask:
      return refusal(api, 404, "unknown task");
    case resultOutcome::notDelivered:
      return refusal(api, 409, "task was not handed out");
  }
  return storeFailure(api);
}

httpResponse extendSession(agentApi& api, const httpRequest& request, const std::string& sessionId) {
  httpResponse refused;
  auto session = authenticated(api, request, sessionId, refused);
  if (!session) return refused;
  int64_t now = api.Now();
  if (ended(*session, now)) return refusal(api, 410, "session has ended");
  // Extended only while in use: a technician queued or read something
  // lately. Never past the maximum length from the start, and never a 200
  // that repeats the old end.
  if (session->LastActivityAt == 0 || now - session->LastActivityAt > api.Settings.ActivityWindowMs) {
    return refusal(api, 409, "session is not in use, no extension");
  }
  int64_t cap = session->StartedAt + api.Settings.MaxLifetimeMs;
  int64_t next = std::min(now + api.Settings.SessionLifetimeMs, cap);
  if (next <= session->ExpiresAt) return refusal(api, 409, "maximum session length reached");
  auto changed = timed(api, [&] { return api.Store.extendSession(sessionId, next); });
  if (!changed) return storeFailure(api);
  if (*changed != changeOutcome::done) return refusal(api, 410, "session has ended");
  api.Metrics.Extensions += 1;
  (void)api.Audit.write("agent", sessionId, "extension", sessionId, {}, dumpJson({{"expires_at", rfc3339Utc(next)}}),
                        request.RemoteIp);
  return jsonResponse(200, dumpJson({{"expires_at", rfc3339Utc(next)}}));
}

httpResponse closeSession(agentApi& api, const httpRequest& request, const std::string& sessionId) {
  httpResponse refused;
  auto session = authenticated(api, request, sessionId, refused);
  if (!session) return refused;
  // Already closed or expired is a normal end too: 200, so the user never
  // sees a close error after it.
  if (session->ClosedAt != 0) return textResponse(200, "ok");
  int64_t now = api.Now();
  // The close and its audit row in one transaction, as the start's.
  auditRecord row = api.Audit.row("agent", sessionId, "close", sessionId, {}, "{}", request.RemoteIp);
  auto changed = timed(api, [&] { return api.Store.closeSession(sessionId, now, row); });
  if (!changed) return storeFailure(api);
  if (*changed == changeOutcome::done) {
    api.Metrics.Closes += 1;
    api.Audit.logged(row);
  }
  return textResponse(200, "ok");
}

// The current release: the one with the greatest version, when it is
// published. Withdrawing it takes the offer down ("available": false) rather
// than falling back to an older build, until a greater version is imported.
std::optional<releaseRecord> currentRelease(const std::vector<releaseRecord>& releases) {
  std::optional<releaseRecord> best;
  for (const releaseRecord& r : releases) {
    if (!best || isNewerVersion(r.Version, best->Version)) best = r;
  }
  if (best && best->State != kReleasePublished) return std::nullopt;
  return best;
}

httpResponse versionReply(agentApi& api) {
  auto releases = timed(api, [&] { return api.Store.listReleases(); });
  if (!releases) return storeFailure(api);
  auto current = currentRelease(*releases);
  json reply;
  if (!current) {
    reply = {{"available", false}};
  } else {
    std::string base = "/download/" + current->Version + "/" + current->FileName;
    reply = {{"available", true},
             {"version", current->Version},
             {"sha256", current->Sha256},
             {"built_at", current->BuiltAt},
             {"size_bytes", current->SizeBytes},
             {"download_url", base},
             {"signed", current->Signed},
             {"signed_at", current->SignedAt},
             {"signature_url", current->Signed ? base + ".sig" : std::string()}};
  }
  httpResponse r = jsonResponse(200, dumpJson(reply));
  r.Headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

httpResponse downloadFile(agentApi& api, const std::string& version, const std::string& name) {
  auto releases = timed(api, [&] { return api.Store.listReleases(); });
  if (!releases) return storeFailure(api);
  bool published = false;
  for (const releaseRecord& r : *releases) {
    if (r.Version == version) published = r.State == kReleasePublished;
  }
  if (!published) return refusal(api, 404, "no such download");
  auto file = timed(api, [&] { return api.Store.findReleaseFile(version, name); });
  if (!file) return storeFailure(api);
  if (!file->has_value()) return refusal(api, 404, "no such download");
  httpResponse r;
  r.ContentType = "application/octet-stream";
  r.Body = std::move((*file)->Bytes);
  r.Headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  return r;
}

}  // namespace

result<int64_t> waitingCount::get(int64_t now, const std::function<result<int64_t>()>& count) {
  {
    std::lock_guard lock(mutex_);
    const bool due = !known_ || now - at_ >= 1000 || now < at_;
    if (!due || (known_ && refreshing_)) return value_;
    refreshing_ = true;
  }
  auto fresh = count();
  std::lock_guard lock(mutex_);
  refreshing_ = false;
  if (!fresh) return fresh;
  known_ = true;
  at_ = now;
  value_ = *fresh;
  return value_;
}

void waitingCount::added() {
  std::lock_guard lock(mutex_);
  ++value_;
}

bool isAgentPath(std::string_view path) {
  return path.substr(0, kSessionsPrefix.size()) == kSessionsPrefix || path.substr(0, 10) == "/download/";
}

uint64_t agentBodyLimit(std::string_view method, std::string_view path) {
  if (method != "POST") return 0;
  if (path == "/api/v1/sessions/start") return kStartBodyLimit;
  if (path.size() > 7 && path.substr(path.size() - 7) == "/result") return kResultBodyLimit;
  return 0;
}

httpResponse handleAgentRequest(agentApi& api, const httpRequest& request) {
  auto parts = pathParts(request.Path);
  // "/api/v1/sessions/..." -> "", "api", "v1", "sessions", ...
  auto method = [&](std::string_view want) { return request.Method == want; };
  if (parts.size() >= 2 && parts[1] == "download") {
    if (!method("GET")) return refusal(api, 405, "method not allowed");
    if (parts.size() == 3 && parts[2] == "version") return versionReply(api);
    if (parts.size() == 4 && !parts[2].empty() && !parts[3].empty()) {
      return downloadFile(api, std::string(parts[2]), std::string(parts[3]));
    }
    return refusal(api, 404, "no such download");
  }
  if (parts.size() < 5 || parts[1] != "api" || parts[2] != "v1" || parts[3] != "sessions" || parts[4].empty()) {
    return refusal(api, 404, "not found");
  }
  const std::string sessionId(parts[4]);
  if (parts.size() == 5 && sessionId == "start") {
    return method("POST") ? startSession(api, request) : refusal(api, 405, "method not allowed");
  }
  if (parts.size() == 6 && parts[5] == "tasks") {
    return method("GET") ? pollTasks(api, request, sessionId) : refusal(api, 405, "method not allowed");
  }
  if (parts.size() == 6 && parts[5] == "extend") {
    return method("POST") ? extendSession(api, request, sessionId) : refusal(api, 405, "method not allowed");
  }
  if (parts.size() == 6 && parts[5] == "close") {
    return method("POST") ? closeSession(api, request, sessionId) : refusal(api, 405, "method not allowed");
  }
  if (parts.size() == 8 && parts[5] == "tasks" && !parts[6].empty() && parts[7] == "result") {
    return method("POST") ? submitResult(api, request, sessionId, std::string(parts[6]))
                          : refusal(api, 405, "method not allowed");
  }
  return refusal(api, 404, "not found");
}

status sweepSessions(agentApi& api) {
  int64_t now = api.Now();
  auto expired = api.Store.expireSessions(now);
  if (!expired) return fail(expired.error());
  for (const std::string& id : *expired) (void)api.Audit.write("system", "expiry", "expiry", id);
  auto polls = api.Polls.drain();
  if (auto s = api.Store.recordPolls(polls); !s) {
    // Put them back for the next sweep: liveness data, never worth a crash.
    for (const auto& [id, at] : polls) api.Polls.record(id, at);
    return s;
  }
  return {};
}

}  // namespace orvik::relay
