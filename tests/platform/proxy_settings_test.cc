/*
 * Checks how proxy settings turn into a decision for one connection: whether automatic
 * configuration is wanted, which server serves a scheme, which hosts go direct, and what the
 * environment variables say. The functions get their settings as arguments or through a lookup
 * callback, so each table row is complete in itself.
 */
#include "platform/proxy_settings.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// A fixed server with a bypass list does not ask for automatic configuration; the flag or a script
// address does, each on its own.
TEST(ProxySettingsTest, AutomaticConfigurationOnlyWhenAskedFor) {
  EXPECT_FALSE(wantsAutomaticProxy({}));
  EXPECT_FALSE(wantsAutomaticProxy({false, "", "proxy.corp:8080", "<local>"}));
  EXPECT_TRUE(wantsAutomaticProxy({true, "", "", ""}));
  EXPECT_TRUE(wantsAutomaticProxy({false, "http://wpad.corp/proxy.pac", "", ""}));
}

TEST(ProxySettingsTest, ProxyForScheme) {
  // Entries without a scheme serve both schemes asked for here and come back joined by ";" without
  // the space. Once entries name schemes, one that is not listed gets an empty result, not another
  // scheme's server.
  struct {
    const char* List;
    const char* Scheme;
    const char* Want;
  } cases[] = {
      {"proxy.corp:8080", "https", "proxy.corp:8080"},
      {"p1:8080; p2:8080", "http", "p1:8080;p2:8080"},
      {"http=web:80;https=secure:443", "https", "secure:443"},
      {"HTTPS=secure:443", "https", "secure:443"},
      {"http=web:80;ftp=files:21", "https", ""},
      {"", "https", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyForScheme(c.List, c.Scheme), c.Want) << c.List << " " << c.Scheme;
}

TEST(ProxySettingsTest, BypassList) {
  // "<local>" covers names without a dot. Patterns must match the whole host, so "*.corp.local"
  // does not cover corp.local.evil.com. A port in an entry limits it to that port: 8443 does not
  // cover 443.
  struct {
    const char* List;
    const char* Host;
    unsigned Port;
    bool Want;
  } cases[] = {
      {"<local>", "intranet", 443, true},
      {"<local>", "relay.example.com", 443, false},
      {"*.corp.local;10.*", "files.corp.local", 443, true},
      {"*.corp.local;10.*", "10.1.2.3", 80, true},
      {"*.corp.local;10.*", "corp.local.evil.com", 443, false},
      {"RELAY.example.com", "relay.EXAMPLE.com", 443, true},
      {"relay.example.com:8443", "relay.example.com", 443, false},
      {"relay.example.com:8443", "relay.example.com", 8443, true},
      {"https://relay.example.com", "relay.example.com", 443, true},
      {"a.com, b.com  c.com", "c.com", 443, true},
      {"", "relay.example.com", 443, false},
      {"relay.example.co", "relay.example.com", 443, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bypassesProxy(c.List, c.Host, c.Port), c.Want) << c.List << " " << c.Host;
}

TEST(ProxySettingsTest, NoProxyList) {
  // A name covers itself and its subdomains, but only at a dot: "ample.com" is the tail of
  // relay.example.com and still does not match. Blank entries must be dropped, as an empty suffix
  // would fit every host.
  struct {
    const char* List;
    const char* Host;
    bool Want;
  } cases[] = {
      {"*", "relay.example.com", true},
      {"example.com", "relay.example.com", true},
      {".example.com", "relay.example.com", true},
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "Relay.Example.COM", true},
      {"ample.com", "relay.example.com", false},
      {"other.org, example.com", "relay.example.com", true},
      {" , ,", "relay.example.com", false},
      {"", "relay.example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(bypassedByNoProxy(c.List, c.Host), c.Want) << c.List << " " << c.Host;
}

TEST(ProxySettingsTest, EnvironmentProxy) {
  struct {
    const char* Name;
    std::map<std::string, std::string> Env;
    bool Secure;
    // Decides with Direct means the host is exempt and Server stays empty; without Decides the
    // environment has no say. The sign-in splits at its first colon, so "ana:tajna:x" gives user
    // "ana" and password "tajna:x".
    environmentProxy Want;
  } cases[] = {
      {"nothing set", {}, true, {}},
      {"https proxy", {{"HTTPS_PROXY", "http://proxy.corp:3128/"}}, true, {true, false, "proxy.corp:3128"}},
      {"lower-case https", {{"https_proxy", "proxy.corp:3128"}}, true, {true, false, "proxy.corp:3128"}},
      {"only http set, https asked", {{"http_proxy", "proxy.corp:3128"}}, true, {}},
      {"upper-case HTTP_PROXY for http", {{"HTTP_PROXY", "proxy.corp:3128"}}, false, {true, false, "proxy.corp:3128"}},
      {"default port", {{"HTTPS_PROXY", "proxy.corp"}}, true, {true, false, "proxy.corp:1080"}},
      {"IPv6 without port", {{"HTTPS_PROXY", "http://[::1]"}}, true, {true, false, "[::1]:1080"}},
      {"sign-in",
       {{"HTTPS_PROXY", "http://ana:tajna:x@proxy.corp:8080"}},
       true,
       {true, false, "proxy.corp:8080", "ana", "tajna:x"}},
      {"NO_PROXY lists the host",
       {{"HTTPS_PROXY", "proxy.corp:3128"}, {"no_proxy", ".example.com"}},
       true,
       {true, true, ""}},
  };
  for (const auto& c : cases) {
    // An unset variable reads as an empty string. The map is case-sensitive, so the lower-case
    // rows pass only if that spelling is asked for too.
    environmentProxy got = environmentProxyFor(c.Secure, "relay.example.com", [&](const char* name) {
      auto it = c.Env.find(name);
      return it == c.Env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(got.Decides, c.Want.Decides) << c.Name;
    EXPECT_EQ(got.Direct, c.Want.Direct) << c.Name;
    EXPECT_EQ(got.Server, c.Want.Server) << c.Name;
    EXPECT_EQ(got.User, c.Want.User) << c.Name;
    EXPECT_EQ(got.Password, c.Want.Password) << c.Name;
  }
}

}  // namespace
}  // namespace orvik::platform
