#include "platform/http_redirect.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

TEST(HttpRedirectTest, DecideRedirect) {
  const std::string first = "https://relay.example.com/api/v1/sessions/s/tasks";
  struct {
    const char* Name;
    std::string From;
    std::string To;
    bool Refused;
    bool SameOrigin;
  } cases[] = {
      {"same origin", first, "https://relay.example.com/other", false, true},
      {"explicit default port", first, "https://relay.example.com:443/x", false, true},
      {"host case", first, "https://RELAY.example.com/x", false, true},
      {"other host", first, "https://cdn.example.com/x", false, false},
      {"other port", first, "https://relay.example.com:8443/x", false, false},
      {"downgrade to http", first, "http://relay.example.com/x", true, false},
      {"back home after leaving", "https://cdn.example.com/x", "https://relay.example.com/y", false, true},
      {"not a url", first, "::::", true, false},
      {"other scheme", first, "ftp://relay.example.com/x", true, false},
  };
  for (const auto& c : cases) {
    // SameOrigin compares the target with the first URL, not with the one that redirects: going
    // from cdn back to relay gives true although that hop changes host.
    redirectDecision d = decideRedirect(first, c.From, c.To);
    EXPECT_EQ(d.Refused, c.Refused) << c.Name;
    EXPECT_EQ(d.SameOrigin, c.SameOrigin) << c.Name;
  }
  // From plain http, moving to https is another origin but allowed.
  redirectDecision up = decideRedirect("http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "https://127.0.0.1/a");
  // Only the step down from https to http is refused; here scheme and port both change, so the
  // origin differs.
  EXPECT_FALSE(up.Refused);
  EXPECT_FALSE(up.SameOrigin);
}

TEST(HttpRedirectTest, ResolveLocation) {
  struct {
    const char* Base;
    const char* Location;
    const char* Want;
  } cases[] = {
      {"https://r.example/a/b?q=1", "https://other.example/x", "https://other.example/x"},
      {"https://r.example/a/b", "//cdn.example/x", "https://cdn.example/x"},
      {"https://r.example/a/b?q=1", "/root", "https://r.example/root"},
      {"https://r.example/a/b?q=1", "c", "https://r.example/a/c"},
      {"https://r.example/a/b?q=1", "?p=2", "https://r.example/a/b?p=2"},
      {"https://r.example/a/b?q=1#f", "", "https://r.example/a/b"},
      {"https://r.example", "x", "https://r.example/x"},
      {"https://r.example:8443?q", "/y", "https://r.example:8443/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveLocation(c.Base, c.Location), c.Want) << c.Base << " + " << c.Location;
}

TEST(HttpRedirectTest, RedirectStatuses) {
  for (long s : {301L, 302L, 303L, 307L, 308L}) EXPECT_TRUE(isRedirectStatus(s)) << s;
  for (long s : {200L, 204L, 300L, 304L, 305L, 306L, 400L, 407L}) EXPECT_FALSE(isRedirectStatus(s)) << s;
}

// The hop loop against a fake exchange: each hop's URL is looked up in a
// table of replies, and every hop as sent is kept.
TEST(HttpRedirectTest, FollowRedirects) {
  struct reply {
    long Status;
    std::string Location;
  };
  struct {
    const char* Name;
    std::string Method;
    std::map<std::string, reply> Replies;
    std::vector<std::string> WantHops;  // "METHOD url secret-sent body"
    long WantStatus;                    // 0: an error
  } cases[] = {
      {"303 turns a POST into a GET",
       "POST",
       {{"https://r.example/a", {303, "https://r.example/b"}}, {"https://r.example/b", {200, ""}}},
       {"POST https://r.example/a secret body", "GET https://r.example/b secret "},
       200},
      {"307 keeps the POST and its body",
       "POST",
       {{"https://r.example/a", {307, "https://r.example/b"}}, {"https://r.example/b", {200, ""}}},
       {"POST https://r.example/a secret body", "POST https://r.example/b secret body"},
       200},
      {"the secret is dropped for good at an origin change",
       "GET",
       {{"https://r.example/a", {302, "https://cdn.example/b"}},
        {"https://cdn.example/b", {302, "https://r.example/c"}},
        {"https://r.example/c", {200, ""}}},
       {"GET https://r.example/a secret body", "GET https://cdn.example/b - body", "GET https://r.example/c - body"},
       200},
      {"a downgrade to http is refused",
       "GET",
       {{"https://r.example/a", {301, "http://r.example/b"}}},
       {"GET https://r.example/a secret body"},
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> hops;
    httpRequest request{
        c.Method, "https://r.example/a", {{"X-Agent-Secret", "k"}, {"Accept", "*/*"}}, "body", {"x-agent-secret"}};
    auto got = followRedirects(request, [&](const httpHop& hop) -> result<httpHopReply> {
      bool secret = false;
      for (const auto& [name, value] : hop.Headers) secret = secret || name == "X-Agent-Secret";
      hops.push_back(hop.Method + " " + hop.Url + " " + (secret ? "secret" : "-") + " " + hop.Body);
      auto it = c.Replies.find(hop.Url);
      if (it == c.Replies.end()) return fail("no reply for " + hop.Url);
      return httpHopReply{it->second.Status, it->second.Location};
    });
    EXPECT_EQ(hops, c.WantHops) << c.Name;
    if (c.WantStatus == 0) {
      EXPECT_FALSE(got) << c.Name;
    } else {
      ASSERT_TRUE(got) << c.Name << ": " << got.error().Message;
      EXPECT_EQ(*got, c.WantStatus) << c.Name;
    }
  }
}

TEST(HttpRedirectTest, HopElevenIsRefused) {
  int hops = 0;
  httpRequest request{"GET", "https://r.example/0", {}, "", {}};
  auto got = followRedirects(request, [&](const httpHop&) -> result<httpHopReply> {
    ++hops;
    return httpHopReply{302, "https://r.example/" + std::to_string(hops)};
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message, "stopped after 10 redirects");
  EXPECT_EQ(hops, 11);  // the first request and ten redirects followed
}

}  // namespace
}  // namespace orvik::platform
