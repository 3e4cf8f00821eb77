/*
 * Runs decideRedirect over a table of URLs, without sending a request, and checks whether each
 * redirect is refused and whether its target shares the origin of the first URL.
 */
#include "platform/http.h"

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

}  // namespace
}  // namespace orvik::platform
