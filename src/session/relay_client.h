#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/records.h"
#include "platform/http.h"

namespace orvik {

// The relay's reply to the session start.
struct startSessionResponse {
  std::string SessionID;
  std::string AgentSecret;  // never shown or logged
  std::string ExpiresAt;
  int64_t PollIntervalSeconds = 0;
};

/// POST /api/v1/sessions/start. Fails with "start session failed: HTTP %d %s"
/// or "start session decode: ..." or the transport error.
result<startSessionResponse> startSession(const platform::httpClient& client, const std::string& baseUrl,
                                          const std::string& hostname, const std::string& username,
                                          const std::string& clientVersion, const std::string& symptom);

/// GET the session's queued tasks, in the order they are to be run.
result<std::vector<agentTask>> pollTasks(const platform::httpClient& client, const std::string& baseUrl,
                                         const std::string& sessionId, const std::string& agentSecret);

/// POST a task's result.
status submitTaskResult(const platform::httpClient& client, const std::string& baseUrl,
                        const std::string& sessionId, const std::string& agentSecret, const std::string& taskId,
                        const std::string& status, const std::string& output, const std::string& errorText);

/// POST an extension; returns the new expiry text.
result<std::string> extendSession(const platform::httpClient& client, const std::string& baseUrl,
                                  const std::string& sessionId, const std::string& agentSecret);

/// POST the session's close.
status closeSession(const platform::httpClient& client, const std::string& baseUrl, const std::string& sessionId,
                    const std::string& agentSecret);

// Decoders of the relay's replies, exposed for tests. Each reads the first
// JSON value of body only.
result<startSessionResponse> decodeStartSessionResponse(const std::string& body);
result<std::vector<agentTask>> decodePollTasksResponse(const std::string& body);
result<std::string> decodeExtendResponse(const std::string& body);

// Encoders of the request bodies, exposed for tests. Bytes of output that
// are not valid UTF-8 become U+FFFD in the JSON text.
std::string encodeStartSessionRequest(const std::string& hostname, const std::string& username,
                                      const std::string& clientVersion, const std::string& symptom);
std::string encodeTaskResult(const std::string& status, const std::string& output, const std::string& errorText);

}  // namespace orvik
