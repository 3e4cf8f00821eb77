#include "relay/console/console_routes.h"

#include <gtest/gtest.h>

#include <map>

namespace orvik::relay {
namespace {

// Returns the first header whose name matches exactly, case included. A missing header gives the
// same empty string as an empty one.
std::string header(const httpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.Headers) {
    if (n == name) return v;
  }
  return "";
}

// A technician API that knows one signed-in cookie and answers from a table
// of path -> body; it records what the console asked.
struct fakeApi {
  // Keys are the path after /api/tech/v1/, with "?" and the query added when there is one, as in
  // "sessions?state=all".
  std::map<std::string, std::string> Replies;
  std::vector<httpRequest> Calls;
  // The returned function holds a pointer to this object, so the object must outlive it and must
  // not be moved while it is in use.
  httpHandler handler() {
    return [this](const httpRequest& r) {
      // Recorded before the cookie is looked at, so calls that end in 401 are counted too.
      Calls.push_back(r);
      if (headerValue(r, "cookie") != "orvik_session=good") return jsonResponse(401, R"({"error":"not signed in"})");
      // Cuts the prefix off by length without comparing it: "/api/tech/v1/me" becomes "me". A path
      // shorter than the 13 characters of the prefix would make substr throw.
      std::string key = r.Path.substr(std::string("/api/tech/v1/").size());
      if (!r.Query.empty()) key += "?" + r.Query;
      auto it = Replies.find(key);
      if (it == Replies.end()) return jsonResponse(404, R"({"error":"unknown session"})");
      return jsonResponse(200, it->second);
    };
  }
};

httpRequest get(std::string path, std::string query = "", bool signedIn = true) {
  httpRequest r;
  r.Method = "GET";
  r.Path = std::move(path);
  r.Query = std::move(query);
  if (signedIn) r.Headers.emplace_back("cookie", "orvik_session=good");
  // Sent with every request on purpose, so that the check on the recorded calls would notice if
  // the console forwarded it.
  r.Headers.emplace_back("x-csrf-token", "never passed on");
  r.RemoteIp = "127.0.0.1";
  return r;
}

fakeApi signedInApi() {
  fakeApi api;
  api.Replies["me"] = R"({"login":"ana","role":"admin","csrf_token":"tok"})";
  api.Replies["sessions?state=all"] = R"({"sessions":[]})";
  api.Replies["sessions/1-2-3"] = R"({"session_id":"1-2-3","state":"claimed","claimed_by":"ana","tasks":[]})";
  api.Replies["sessions/1-2-3/tasks/t-1/result"] =
      R"({"task_id":"t-1","type":"diagnostic.dns_test","status":"ok","output":"# dns\n\n## a\nStatus: ok\n"})";
  api.Replies["task-types"] = R"({"task_types":[]})";
  return api;
}

TEST(ConsoleRoutes, EveryReplyCarriesTheHeaders) {
  fakeApi api = signedInApi();
  // The paths cover pages, a download, an unknown address, static files and, as the cookie is
  // valid, the redirect away from the login page. The headers must not depend on which branch
  // answered.
  for (const char* path : {"/console/login", "/console/sessions", "/console/sessions/1-2-3",
                           "/console/sessions/1-2-3/tasks/t-1", "/console/sessions/1-2-3/tasks/t-1/report.txt",
                           "/console/nowhere", "/console/static/console.js", "/console/static/console.css"}) {
    httpResponse r = handleConsoleRequest(api.handler(), get(path));
    EXPECT_EQ(header(r, "Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'") << path;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(header(r, "Referrer-Policy"), "no-referrer") << path;
    const bool isStatic = std::string_view(path).starts_with("/console/static/");
    EXPECT_EQ(header(r, "Cache-Control"), isStatic ? "no-cache" : "no-store") << path;
  }
}

TEST(ConsoleRoutes, PagesAndDownloads) {
  fakeApi api = signedInApi();
  httpResponse page = handleConsoleRequest(api.handler(), get("/console/sessions/1-2-3/tasks/t-1"));
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.ContentType, "text/html; charset=utf-8");
  // The token comes from the "me" reply and is put into the page for its script to read.
  EXPECT_NE(page.Body.find("<meta name=\"csrf-token\" content=\"tok\">"), std::string::npos);
  httpResponse text = handleConsoleRequest(api.handler(), get("/console/sessions/1-2-3/tasks/t-1/report.txt"));
  // The download is the output field with its JSON escapes decoded, not the JSON reply itself.
  EXPECT_EQ(text.Body, "# dns\n\n## a\nStatus: ok\n");
  EXPECT_EQ(text.ContentType, "text/plain; charset=utf-8");
  EXPECT_EQ(header(text, "Content-Disposition"), "attachment; filename=\"izvjestaj-1-2-3-t-1.txt\"");
  EXPECT_EQ(handleConsoleRequest(api.handler(), get("/console/sessions/9-9-9")).Status, 404);
  EXPECT_EQ(handleConsoleRequest(api.handler(), get("/console/static/other.js")).Status, 404);
  httpResponse js = handleConsoleRequest(api.handler(), get("/console/static/console.js"));
  EXPECT_EQ(js.ContentType, "text/javascript; charset=utf-8");
  EXPECT_NE(js.Body.find("'use strict';"), std::string::npos);
  // The console passes on the cookie only, never a CSRF header: it changes
  // nothing itself.
  for (const httpRequest& call : api.Calls) {
    EXPECT_EQ(call.Method, "GET");
    EXPECT_EQ(headerValue(call, "x-csrf-token"), "");
  }
}

TEST(ConsoleRoutes, SignedOutGoesToTheSignInPageAndChangesAreNotTaken) {
  fakeApi api = signedInApi();
  // Without the cookie the API answers 401, and the console turns that into a redirect instead of
  // showing the error.
  httpResponse r = handleConsoleRequest(api.handler(), get("/console/sessions", "", false));
  EXPECT_EQ(r.Status, 303);
  EXPECT_EQ(header(r, "Location"), "/console/login");
  EXPECT_EQ(handleConsoleRequest(api.handler(), get("/console/login", "", false)).Status, 200);
  // The reverse case: someone already signed in is sent on to the sessions.
  EXPECT_EQ(header(handleConsoleRequest(api.handler(), get("/console/login")), "Location"), "/console/sessions");
  httpRequest post = get("/console/sessions");
  post.Method = "POST";
  EXPECT_EQ(handleConsoleRequest(api.handler(), post).Status, 405);
  // The sign-in form sent without its script: the page again, the password
  // neither taken nor passed on.
  httpRequest form = get("/console/login", "", false);
  form.Method = "POST";
  form.Body = "login=ana&password=secret";
  // Taken just before the form is sent; an unchanged count afterwards proves that the password
  // went nowhere.
  const size_t calls = api.Calls.size();
  httpResponse again = handleConsoleRequest(api.handler(), form);
  EXPECT_EQ(again.Status, 303);
  EXPECT_EQ(header(again, "Location"), "/console/login");
  EXPECT_EQ(api.Calls.size(), calls);
}

TEST(ConsoleRoutes, ConsolePaths) {
  EXPECT_TRUE(isConsolePath("/console"));
  EXPECT_TRUE(isConsolePath("/console/sessions"));
  // Shares its first eight characters with /console, so comparing the prefix alone would wrongly
  // accept it.
  EXPECT_FALSE(isConsolePath("/consoles"));
  EXPECT_FALSE(isConsolePath("/api/tech/v1/me"));
}

TEST(DecodeQueryValue, Table) {
  // A plus becomes a space and %C4%8D becomes the two bytes of one letter. A percent sign without
  // two hex digits after it stays as text, so bad input is never an error.
  const struct {
    const char* In;
    const char* Want;
  } cases[] = {
      {"ana", "ana"},   {"a+b", "a b"}, {"%C4%8D", "č"}, {"%3Cscript%3E", "<script>"},
      {"100%", "100%"}, {"%zz", "%zz"}, {"%4", "%4"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeQueryValue(c.In), c.Want) << c.In;
}

}  // namespace
}  // namespace orvik::relay
