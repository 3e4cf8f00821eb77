#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/agent_task.h"
#include "base/task_result.h"
#include "platform/http.h"

namespace orvik {

// The relay's reply to the session start.
struct startSessionResponse {
  std::string SessionID;
  std::string AgentSecret;  // never shown or logged
  std::string ExpiresAt;
  int64_t PollIntervalSeconds = 0;
};

// The relay refuses a result whose output is longer.
inline constexpr size_t kMaxOutputBytes = 100000;

/// Caps Output at kMaxOutputBytes, appending a notice of the cut.
taskResult truncateResult(taskResult result);

// The five relay calls. Each is one request; success is a status of exactly
// 200. Any other status fails with "<call> failed: HTTP %d %s", where the
// text is the first 4096 bytes of the reply body, trimmed: the rest is never
// waited for, and a body that breaks off (cut, reset, time limit) gives the
// part that arrived. Session and task identifiers go into the paths through
// escapeIdentifier.

/// POST /api/v1/sessions/start. Fails with "start session failed: HTTP %d %s"
/// or "start session decode: ..." or the transport error.
result<startSessionResponse> startSession(const platform::httpClient& client, const std::string& baseUrl,
                                          const std::string& hostname, const std::string& username,
                                          const std::string& clientVersion, const std::string& symptom);

/// GET the session's queued tasks, in the order they are to be run.
result<std::vector<agentTask>> pollTasks(const platform::httpClient& client, const std::string& baseUrl,
                                         const std::string& sessionId, const std::string& agentSecret);

/// POST a task's result. A 200 is success as soon as it arrives: its body is
/// never read, so nothing the body does afterwards can fail the call.
status submitTaskResult(const platform::httpClient& client, const std::string& baseUrl, const std::string& sessionId,
                        const std::string& agentSecret, const std::string& taskId, const taskResult& result);

/// POST an extension; returns the new expiry text.
result<std::string> extendSession(const platform::httpClient& client, const std::string& baseUrl,
                                  const std::string& sessionId, const std::string& agentSecret);

/// POST the session's close; like the result, its 200 body is never read.
status closeSession(const platform::httpClient& client, const std::string& baseUrl, const std::string& sessionId,
                    const std::string& agentSecret);

// Decoders of the relay's replies, exposed for tests. Each reads the first
// JSON value of body only.
result<startSessionResponse> decodeStartSessionResponse(const std::string& body);
result<std::vector<agentTask>> decodePollTasksResponse(const std::string& body);
result<std::string> decodeExtendResponse(const std::string& body);

// An identifier from the relay as it goes into a path: as sent, except that
// the bytes a URL cannot carry (space, control bytes, bytes above 0x7E) are
// percent-encoded. Exposed for tests.
std::string escapeIdentifier(std::string_view id);

// Encoders of the request bodies, exposed for tests. Keys come in the order
// of the relay's records (hostname, username, client_version,
// reported_symptom; status, output, error). Bytes of output that are not
// valid UTF-8 become U+FFFD in the JSON text.
std::string encodeStartSessionRequest(const std::string& hostname, const std::string& username,
                                      const std::string& clientVersion, const std::string& symptom);
std::string encodeTaskResult(const taskResult& result);

}  // namespace orvik
