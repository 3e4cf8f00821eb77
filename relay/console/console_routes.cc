/*
 * Turns one console request into one reply: a redirect, a static file, an HTML page or a download.
 * handleConsoleRequest settles the method, static files and sign-in first, then matches the parts
 * of the path. Page data comes from GET calls through techApi with the caller's cookie; for a
 * signed-in page a reply other than 200 becomes refusal's answer, save for the audit verdict,
 * which is then left out. The "me" call must come before the page branches, since its reply
 * supplies the user they are built with. Nothing is kept between requests.
 */
#include "relay/console/console_routes.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "relay/console/assets.h"
#include "relay/console/pages.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

// One technician API reply, read.
struct apiReply {
  int Status = 0;
  json Body;
  std::string Message;  // the API's "error", or a word on what went wrong
};

// Calls the technician API as the console's caller: the same cookie, the
// same address, a GET (pages change nothing; changes go from the browser
// straight to the API with the CSRF header).
apiReply call(const httpHandler& techApi, const httpRequest& from, std::string path, std::string query = "") {
  httpRequest r;
  r.Method = "GET";
  r.Path = "/api/tech/v1/" + path;
  r.Query = std::move(query);
  // Names are compared exactly, so only headers stored in lower case match; all others are dropped
  // from the inner request.
  for (const auto& [name, value] : from.Headers) {
    if (name == "cookie" || name == "user-agent") r.Headers.emplace_back(name, value);
  }
  r.RemoteIp = from.RemoteIp;
  r.Tls = from.Tls;
  httpResponse response = techApi(r);
  apiReply out;
  out.Status = response.Status;
  // With exceptions off, text that is not JSON gives a discarded value; it is turned into null so
  // that later type checks work on an ordinary value.
  out.Body = json::parse(response.Body, nullptr, false);
  if (out.Body.is_discarded()) out.Body = nullptr;
  if (response.Status != 200) {
    out.Message = out.Body.is_object() && out.Body.contains("error") && out.Body["error"].is_string()
                      ? out.Body["error"].get<std::string>()
                      : "the relay answered " + std::to_string(response.Status);
  }
  return out;
}

httpResponse page(int status, std::string html) {
  httpResponse r;
  r.Status = status;
  r.ContentType = "text/html; charset=utf-8";
  r.Body = std::move(html);
  r.Headers = consoleHeaders(true);
  return r;
}

httpResponse redirect(std::string location) {
  httpResponse r;
  // 303 makes the browser follow with GET whatever the first method was, so a posted form is not
  // posted again.
  r.Status = 303;
  r.Body = "";
  r.Headers = consoleHeaders(true);
  r.Headers.emplace_back("Location", std::move(location));
  return r;
}

// The refusal of an API call as a page: a signed-out caller goes to the
// sign-in page; the rest is said in words.
httpResponse refusal(const consoleUser* user, const apiReply& reply) {
  // Tested first, since a 401 can also come after a good "me" call, when the sign-in ends between
  // two calls.
  if (reply.Status == 401) return redirect("/console/login");
  std::string title = "Greška";
  if (reply.Status == 404) title = "Nije pronađeno";
  if (reply.Status == 403) title = "Nije dopušteno";
  if (reply.Status == 410) title = "Sesija je završena";
  return page(reply.Status, errorPage(user, title, reply.Message));
}

// Gives "" for a missing key, a non-object or a member that is not a string. Unlike str in
// pages.cc it does not turn numbers into text.
std::string field(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// The value of key in a query string, decoded; "" when absent.
std::string queryValue(std::string_view query, std::string_view key) {
  // The first matching pair wins: in "page=1&page=2" the key page gives "1". Keys are compared
  // undecoded, and a pair without '=' has the value "".
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return decodeQueryValue(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string encodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 between 0 and 15 for bytes above 127. An '&' (0x26) becomes
  // "%26", so a filter value cannot add a parameter of its own to the API query.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A name for a downloaded file: the characters of IDs only.
std::string fileNamePart(std::string_view s) {
  std::string out;
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  }
  return out.substr(0, 64);
}

httpResponse download(std::string contentType, std::string body, const std::string& name) {
  httpResponse r;
  r.ContentType = std::move(contentType);
  r.Body = std::move(body);
  r.Headers = consoleHeaders(true);
  r.Headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  return r;
}

// All is filtered only by session, in the API; technician and action are applied later by
// auditPage and auditJsonLines. Verdict stays null when it was not asked for or could not be had.
struct auditData {
  apiReply Rows;             // the last call's reply; Status 200 when every call was
  json All = json::array();  // every row read, in order
  bool Truncated = false;    // more rows than kAuditScanRows
  auditFilter Filter;
  json Verdict;
};

// The audit log is read a thousand rows a call, to at most this many rows
// (a session's rows come through the API's own filter first).
constexpr int kAuditScanRows = 50000;

// Reads the log in batches, each asking for up to 1000 rows after the last seq seen: 2500 rows
// take three calls of 1000, 1000 and 500. This relies on the API returning rows in rising seq
// order.
auditData readAudit(const httpHandler& techApi, const httpRequest& request, bool withVerdict) {
  auditData d;
  d.Filter = {queryValue(request.Query, "session"), queryValue(request.Query, "technician"),
              queryValue(request.Query, "action")};
  std::string after = "0";
  for (int read = 0;;) {
    std::string query = "limit=1000&after=" + after;
    if (!d.Filter.Session.empty()) query += "&session=" + encodeQueryValue(d.Filter.Session);
    d.Rows = call(techApi, request, "audit", query);
    // Rows gathered so far stay in All, so callers must check Rows.Status before they use them.
    if (d.Rows.Status != 200) return d;
    const json rows = d.Rows.Body.value("rows", json::array());
    for (const json& r : rows) d.All.push_back(r);
    read += static_cast<int>(rows.size());
    // A short batch is taken as the end. After exactly 2000 rows a third, empty call is needed to
    // see it.
    if (rows.size() < 1000 || rows.empty()) break;
    if (read >= kAuditScanRows) {
      d.Truncated = true;
      break;
    }
    after = std::to_string(rows.back().value("seq", int64_t{0}));
  }
  if (withVerdict) {
    apiReply verdict = call(techApi, request, "audit/verify");
    // A failed check does not fail the page: Verdict stays null and auditPage shows no line about
    // the chain.
    if (verdict.Status == 200) d.Verdict = verdict.Body;
  }
  return d;
}

}  // namespace

bool isConsolePath(std::string_view path) {
  return path == kConsolePrefix || path.substr(0, kConsolePrefix.size() + 1) == "/console/";
}

std::string decodeQueryValue(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
      // Reached only when two hex digits follow: "%C4" gives 12 * 16 + 4 = 196. A '%' without them
      // is kept as text.
      out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The order of tests matters: the sign-in POST comes before the 405 for other methods, and static
// files come before the "me" call, so a signed-out browser can load them.
httpResponse handleConsoleRequest(const httpHandler& techApi, const httpRequest& request) {
  const std::string_view path = request.Path;
  if (path == "/console/login" && request.Method == "POST") {
    // The sign-in form sent by the browser itself (its script not yet
    // running): the password is not taken here, and never lands in an
    // address; the page comes again.
    return redirect("/console/login");
  }
  if (request.Method != "GET" && request.Method != "HEAD") {
    // Every change goes to the technician API itself.
    httpResponse r = textResponse(405, "the console's pages are read with GET");
    r.Headers = consoleHeaders(true);
    r.Headers.emplace_back("Allow", "GET");
    return r;
  }
  if (path == "/console" || path == "/console/") return redirect("/console/sessions");
  if (path.starts_with("/console/static/")) {
    const staticFile file = consoleStaticFile(path.substr(16));
    if (file.Body.empty()) return page(404, errorPage(nullptr, "Nije pronađeno", "no such file"));
    httpResponse r;
    r.ContentType = std::string(file.ContentType);
    r.Body = std::string(file.Body);
    r.Headers = consoleHeaders(false);
    // no-cache lets the browser keep the file but makes it ask again before each use.
    r.Headers.emplace_back("Cache-Control", "no-cache");
    return r;
  }

  apiReply me = call(techApi, request, "me");
  if (path == "/console/login") {
    // Any other status, a relay error included, shows the form instead of a refusal, which would
    // redirect a 401 back to this same address.
    if (me.Status == 200) return redirect("/console/sessions");
    return page(200, loginPage("", ""));
  }
  if (me.Status != 200) return refusal(nullptr, me);
  const consoleUser user{field(me.Body, "login"), field(me.Body, "role"), field(me.Body, "csrf_token")};

  auto parts = pathParts(path.substr(kConsolePrefix.size()));  // "", "sessions", ID, ...
  if (parts.size() == 2 && parts[1] == "sessions") {
    apiReply sessions = call(techApi, request, "sessions", "state=all");
    if (sessions.Status != 200) return refusal(&user, sessions);
    return page(200, sessionsPage(user, sessions.Body.value("sessions", json::array())));
  }
  if (parts.size() >= 3 && parts[1] == "sessions" && !parts[2].empty()) {
    const std::string sid(parts[2]);
    // Fetched for the report and the download too: a session refused to this caller ends here,
    // before its task is asked for.
    apiReply session = call(techApi, request, "sessions/" + sid);
    if (session.Status != 200) return refusal(&user, session);
    if (parts.size() == 3) {
      apiReply types = call(techApi, request, "task-types");
      if (types.Status != 200) return refusal(&user, types);
      return page(200, sessionPage(user, session.Body, types.Body.value("task_types", json::array())));
    }
    if ((parts.size() == 5 || parts.size() == 6) && parts[3] == "tasks" && !parts[4].empty()) {
      const std::string tid(parts[4]);
      if (parts.size() == 6 && parts[5] != "report.txt") return page(404, errorPage(&user, "Nije pronađeno", path));
      apiReply result = call(techApi, request, "sessions/" + sid + "/tasks/" + tid + "/result");
      if (result.Status != 200) return refusal(&user, result);
      if (parts.size() == 6) {
        return download("text/plain; charset=utf-8", field(result.Body, "output"),
                        "izvjestaj-" + fileNamePart(sid) + "-" + fileNamePart(tid) + ".txt");
      }
      return page(200, reportPage(user, session.Body, result.Body));
    }
  }
  if (parts.size() == 2 && parts[1] == "approvals") {
    apiReply waiting = call(techApi, request, "confirmations");
    if (waiting.Status != 200) return refusal(&user, waiting);
    std::vector<pendingApproval> pending;
    for (const json& t : waiting.Body.value("confirmations", json::array())) {
      // The reply is one flat object per task; session_id and hostname are copied into the small
      // session object that approvalsPage and confirmDialog read.
      pending.push_back({{{"session_id", field(t, "session_id")}, {"hostname", field(t, "hostname")}}, t});
    }
    return page(200, approvalsPage(user, pending));
  }
  if (parts.size() == 2 && (parts[1] == "audit" || parts[1] == "audit.jsonl")) {
    const bool lines = parts[1] == "audit.jsonl";
    auditData d = readAudit(techApi, request, !lines);
    if (d.Rows.Status != 200) return refusal(&user, d.Rows);
    if (lines) return download("application/jsonl; charset=utf-8", auditJsonLines(d.All, d.Filter), "audit.jsonl");
    int64_t pageIndex = 0;
    const std::string wanted = queryValue(request.Query, "page");
    // Without a number pageIndex stays 0. A negative one is raised to 0 below, and one past the
    // end is lowered in auditPage.
    std::from_chars(wanted.data(), wanted.data() + wanted.size(), pageIndex);
    return page(200, auditPage(user, d.All, d.Filter, d.Verdict, std::max<int64_t>(pageIndex, 0), d.Truncated));
  }
  if (parts.size() == 2 && parts[1] == "releases") {
    apiReply releases = call(techApi, request, "releases");
    if (releases.Status != 200) return refusal(&user, releases);
    return page(200, releasesPage(user, releases.Body.value("releases", json::array())));
  }
  if (parts.size() == 2 && parts[1] == "policies") {
    apiReply types = call(techApi, request, "task-types");
    if (types.Status != 200) return refusal(&user, types);
    return page(200, policiesPage(user, types.Body.value("task_types", json::array())));
  }
  if (parts.size() == 2 && parts[1] == "accounts") {
    apiReply users = call(techApi, request, "users");
    if (users.Status != 200) return refusal(&user, users);
    return page(200, accountsPage(user, users.Body.value("users", json::array())));
  }
  return page(404, errorPage(&user, "Nije pronađeno", "Ova stranica ne postoji."));
}

}  // namespace orvik::relay
