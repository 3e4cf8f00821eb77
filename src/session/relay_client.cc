#include "session/relay_client.h"

#include <nlohmann/json.hpp>

#include "base/json/json_fields.h"
#include "base/text.h"

namespace orvik {
namespace {

using nlohmann::json;
// Request bodies keep their keys in the order the relay's records list them.
using orderedJson = nlohmann::ordered_json;

// Failure bodies are read up to this size only.
constexpr size_t kMaxErrorBody = 4096;
// A reply larger than this is not a relay reply; it fails instead of filling
// memory.
constexpr size_t kMaxReplyBody = 16u << 20;

result<agentTask> decodeTask(const json& v) {
  agentTask t;
  if (v.is_null()) return t;
  if (!v.is_object()) return fail(jsonKindError("tasks", v, "task object"));
  if (auto s = readTextField(v, "task_id", t.TaskID); !s) return fail(s.error());
  if (auto s = readTextField(v, "type", t.Type); !s) return fail(s.error());
  if (auto s = readTextField(v, "description", t.Description); !s) return fail(s.error());
  if (auto s = readInt64Field(v, "timeout_seconds", t.TimeoutSeconds); !s) return fail(s.error());
  auto it = v.find("parameters");
  if (it != v.end() && !it->is_null()) {
    if (!it->is_object()) return fail(jsonKindError("parameters", *it, "object"));
    t.Parameters = *it;
  }
  return t;
}

// One relay call: the reply's status and body (the body only up to
// kMaxErrorBody when the status is not 200).
struct reply {
  long Status = 0;
  std::string Body;
  bool SawStatus = false;
  bool TooLarge = false;
};

// secret is null for the start call, which has none yet. readOk is false
// for the calls whose 200 reply is not read at all: the call has succeeded
// once that status is in, whatever the body does afterwards.
result<reply> call(const platform::httpClient& client, const std::string& method, const std::string& url,
                   const std::string* secret, const std::string* body, bool readOk = true) {
  platform::httpRequest req;
  req.Method = method;
  req.Url = url;
  if (body) {
    req.Headers.emplace_back("Content-Type", "application/json");
    req.Body = *body;
  }
  if (secret) {
    req.Headers.emplace_back("X-Agent-Secret", *secret);
    req.SecretHeaders.push_back("X-Agent-Secret");
  }
  reply out;
  auto status = platform::httpSend(client, req, [&](long code, std::string_view chunk) {
    out.SawStatus = true;
    out.Status = code;
    if (code == 200) {
      if (!readOk) return false;
      if (chunk.size() > kMaxReplyBody - out.Body.size()) {
        out.TooLarge = true;
        return false;
      }
      out.Body.append(chunk);
      return true;
    }
    // A failure body is only the text of the error: its first bytes are
    // enough, and the rest is never waited for.
    out.Body.append(chunk.substr(0, kMaxErrorBody - out.Body.size()));
    return out.Body.size() < kMaxErrorBody;
  });
  if (out.TooLarge)
    return fail(method + " \"" + url + "\": reply larger than " + std::to_string(kMaxReplyBody) + " bytes");
  if (!status) {
    // A failure reply whose body broke off is still that failure, told with
    // the part of its text that arrived.
    if (out.SawStatus && out.Status != 200) return out;
    return fail(status.error());
  }
  out.Status = *status;
  return out;
}

error statusError(const char* what, const reply& r) {
  return error{std::string(what) + " failed: HTTP " + std::to_string(r.Status) + " " + std::string(trimSpace(r.Body))};
}

std::string sessionUrl(const std::string& baseUrl, const std::string& sessionId, const std::string& tail) {
  return baseUrl + "/api/v1/sessions/" + escapeIdentifier(sessionId) + tail;
}

}  // namespace

std::string escapeIdentifier(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    auto b = static_cast<unsigned char>(c);
    if (b > 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string encodeStartSessionRequest(const std::string& hostname, const std::string& username,
                                      const std::string& clientVersion, const std::string& symptom) {
  orderedJson body = orderedJson::object();
  body["hostname"] = toValidUtf8(hostname);
  if (!username.empty()) body["username"] = toValidUtf8(username);
  if (!clientVersion.empty()) body["client_version"] = toValidUtf8(clientVersion);
  if (!symptom.empty()) body["reported_symptom"] = toValidUtf8(symptom);
  return body.dump();
}

std::string encodeTaskResult(const taskResult& result) {
  // Reports hold whatever the tools printed, in any code page; JSON needs
  // UTF-8, so each invalid byte becomes U+FFFD and nothing else changes.
  orderedJson body = orderedJson::object();
  body["status"] = toValidUtf8(result.Status);
  body["output"] = toValidUtf8(result.Output);
  if (!result.Error.empty()) body["error"] = toValidUtf8(result.Error);
  return body.dump();
}

result<startSessionResponse> decodeStartSessionResponse(const std::string& body) {
  auto v = parseFirstObject(body);
  if (!v) return fail(v.error());
  startSessionResponse r;
  for (auto s : {readTextField(*v, "session_id", r.SessionID), readTextField(*v, "agent_secret", r.AgentSecret),
                 readTextField(*v, "expires_at", r.ExpiresAt),
                 readInt64Field(*v, "poll_interval_seconds", r.PollIntervalSeconds)}) {
    if (!s) return fail(s.error());
  }
  return r;
}

result<std::vector<agentTask>> decodePollTasksResponse(const std::string& body) {
  auto v = parseFirstObject(body);
  if (!v) return fail(v.error());
  std::vector<agentTask> tasks;
  auto it = v->find("tasks");
  if (it == v->end() || it->is_null()) return tasks;
  if (!it->is_array()) return fail(jsonKindError("tasks", *it, "array"));
  for (const auto& item : *it) {
    auto t = decodeTask(item);
    if (!t) return fail(t.error());
    tasks.push_back(std::move(*t));
  }
  return tasks;
}

result<std::string> decodeExtendResponse(const std::string& body) {
  auto v = parseFirstObject(body);
  if (!v) return fail(v.error());
  std::string expires;
  if (auto s = readTextField(*v, "expires_at", expires); !s) return fail(s.error());
  return expires;
}

namespace {

// The decoded reply of a call, or its decode error after the call's prefix.
// Only the start has one; the decode errors of the poll and the extension
// reach the user as the decoder gives them.
template <class T>
result<T> decodedReply(result<T> decoded, std::string_view prefix) {
  if (!decoded) return fail(wrapError(std::string(prefix), decoded.error()));
  return decoded;
}

}  // namespace

result<startSessionResponse> startSession(const platform::httpClient& client, const std::string& baseUrl,
                                          const std::string& hostname, const std::string& username,
                                          const std::string& clientVersion, const std::string& symptom) {
  std::string body = encodeStartSessionRequest(hostname, username, clientVersion, symptom);
  auto r = call(client, "POST", baseUrl + "/api/v1/sessions/start", nullptr, &body);
  if (!r) return fail(r.error());
  if (r->Status != 200) return fail(statusError("start session", *r));
  return decodedReply(decodeStartSessionResponse(r->Body), "start session decode: ");
}

result<std::vector<agentTask>> pollTasks(const platform::httpClient& client, const std::string& baseUrl,
                                         const std::string& sessionId, const std::string& agentSecret) {
  auto r = call(client, "GET", sessionUrl(baseUrl, sessionId, "/tasks"), &agentSecret, nullptr);
  if (!r) return fail(r.error());
  if (r->Status != 200) return fail(statusError("poll tasks", *r));
  return decodedReply(decodePollTasksResponse(r->Body), "");
}

taskResult truncateResult(taskResult result) {
  if (result.Output.size() <= kMaxOutputBytes) return result;
  std::string notice = "\n\n--- TRUNCATED: output was " + std::to_string(result.Output.size()) + " bytes, kept first " +
                       std::to_string(kMaxOutputBytes) + " (relay limit) ---\n";
  result.Output.resize(kMaxOutputBytes);
  result.Output += notice;
  return result;
}

status submitTaskResult(const platform::httpClient& client, const std::string& baseUrl, const std::string& sessionId,
                        const std::string& agentSecret, const std::string& taskId, const taskResult& result) {
  std::string body = encodeTaskResult(result);
  auto r = call(client, "POST", sessionUrl(baseUrl, sessionId, "/tasks/" + escapeIdentifier(taskId) + "/result"),
                &agentSecret, &body, false);
  if (!r) return fail(r.error());
  if (r->Status != 200) return fail(statusError("submit result", *r));
  return {};
}

result<std::string> extendSession(const platform::httpClient& client, const std::string& baseUrl,
                                  const std::string& sessionId, const std::string& agentSecret) {
  auto r = call(client, "POST", sessionUrl(baseUrl, sessionId, "/extend"), &agentSecret, nullptr);
  if (!r) return fail(r.error());
  if (r->Status != 200) return fail(statusError("extend session", *r));
  return decodedReply(decodeExtendResponse(r->Body), "");
}

status closeSession(const platform::httpClient& client, const std::string& baseUrl, const std::string& sessionId,
                    const std::string& agentSecret) {
  auto r = call(client, "POST", sessionUrl(baseUrl, sessionId, "/close"), &agentSecret, nullptr, false);
  if (!r) return fail(r.error());
  if (r->Status != 200) return fail(statusError("close session", *r));
  return {};
}

}  // namespace orvik
