// Fault injection: replies that break off, stall or never end, for the
// tests of how the agent copes with a relay that misbehaves.

#pragma once

#include <atomic>
#include <string>

#include <httplib.h>

namespace devrelay {

// Set when the relay is asked to stop, so that stalled replies let go.
extern std::atomic<bool> stopping;

// A small 200 body that the broken replies of results and closes cut short.
extern const char* const kBrokenOkBody;

// Answers with status and a Content-Length for all of body, sends only its
// first `sent` bytes and then breaks off as mode says: "cut" closes the
// connection, "reset" resets it, "stall" holds it open.
void brokenReply(const httplib::Request& req, httplib::Response& res, int status, const std::string& body, size_t sent,
                 const std::string& mode);

// Answers with body and then bytes without end (chunked), until the client
// hangs up or the relay stops.
void endlessReply(httplib::Response& res, const std::string& body);

// Answers with a 100 MiB body of blanks after a "{", more than the agent reads.
void hugeReply(httplib::Response& res);

}  // namespace devrelay
