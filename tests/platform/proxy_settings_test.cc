#include "platform/proxy_settings.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

TEST(ProxySettingsTest, AutomaticConfigurationOnlyWhenAskedFor) {
  EXPECT_FALSE(wantsAutomaticProxy({}));
  EXPECT_FALSE(wantsAutomaticProxy({false, "", "proxy.corp:8080", "<local>"}));
  EXPECT_TRUE(wantsAutomaticProxy({true, "", "", ""}));
  EXPECT_TRUE(wantsAutomaticProxy({false, "http://wpad.corp/proxy.pac", "", ""}));
}

TEST(ProxySettingsTest, ProxyForScheme) {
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

}  // namespace
}  // namespace orvik::platform
