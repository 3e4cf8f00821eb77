#include "session/relay_address.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(RelayAddressTest, PlainHttpToAnotherMachineIsUnencrypted) {
  struct {
    const char* Url;
    bool Want;
  } cases[] = {
      {"http://relay.example.com", true},
      {"HTTP://relay.example.com/base", true},
      {"http://10.0.0.5:8080", true},
      {"http://[2001:db8::1]:80", true},
      {"http://127.0.0.1.example.com", true},
      {"http://localhost.example.com", true},
      {"http://127.0.0.1@relay.example.com", true},
      {"http://128.0.0.1", true},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:43121/api", false},
      {"http://127.9.8.7", false},
      {"http://localhost:8080", false},
      {"http://LOCALHOST", false},
      {"http://[::1]:8080", false},
      {"http://user@127.0.0.1", false},
      {"https://relay.example.com", false},
      {"https://10.0.0.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUnencryptedRemoteRelay(c.Url), c.Want) << c.Url;
}

TEST(RelayAddressTest, LoopbackRelays) {
  struct {
    const char* Url;
    bool Want;
  } cases[] = {
      {"http://127.0.0.1:43121", true},
      {"https://127.0.0.1", true},
      {"HTTPS://127.255.0.9/base", true},
      {"http://localhost", true},
      {"https://LocalHost.:8443", true},
      {"http://[::1]:8080", true},
      {"https://user@127.0.0.1", true},
      {"https://relay.corp.example", false},
      {"http://relay.corp.example", false},
      {"https://127.0.0.1.example.com", false},
      {"https://localhost.example.com", false},
      {"https://127.0.0.1@relay.example.com", false},
      {"https://128.0.0.1", false},
      {"https://[::2]", false},
      {"https://[::1", false},
      {"https://0x7f.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackRelay(c.Url), c.Want) << c.Url;
}

}  // namespace
}  // namespace orvik
