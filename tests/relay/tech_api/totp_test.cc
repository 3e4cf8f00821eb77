#include "relay/tech_api/totp.h"

#include <gtest/gtest.h>

namespace orvik::relay {
namespace {

// RFC 6238 appendix B, SHA-1 seed; the six-digit codes are the last six
// digits of its eight.
TEST(Totp, Rfc6238Vectors) {
  const std::string seed = "12345678901234567890";
  const struct {
    int64_t Seconds;
    const char* Code;
  } cases[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (const auto& c : cases) EXPECT_EQ(totpCode(seed, c.Seconds / 30), c.Code) << c.Seconds;
}

TEST(Totp, OneStepEitherSideAndAUsedStepIsRefused) {
  const std::string seed = "12345678901234567890";
  const int64_t now = 1111111111LL * 1000;
  const int64_t step = now / kTotpStepMs;
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step), now, 0), step);
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step - 1), now, 0), step - 1);
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step + 1), now, 0), step + 1);
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step - 2), now, 0), std::nullopt);
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step), now, step), std::nullopt) << "replayed";
  EXPECT_EQ(matchTotp(seed, totpCode(seed, step - 1), now, step - 1), std::nullopt) << "an older step after a newer";
  EXPECT_EQ(matchTotp(seed, "12345", now, 0), std::nullopt);
  EXPECT_EQ(matchTotp(seed, "", now, 0), std::nullopt);
}

TEST(Totp, Base32Rfc4648Vectors) {
  const struct {
    const char* Bytes;
    const char* Text;
  } cases[] = {{"", ""},
               {"f", "MY"},
               {"fo", "MZXQ"},
               {"foo", "MZXW6"},
               {"foob", "MZXW6YQ"},
               {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base32Encode(c.Bytes), c.Text);
    EXPECT_EQ(base32Decode(c.Text).value(), c.Bytes);
  }
  EXPECT_EQ(base32Decode("mzxw 6ytb oi======").value(), "foobar");
  EXPECT_FALSE(base32Decode("MZXW1").has_value());
}

TEST(Totp, SealedSeedOpensWithItsKeyOnly) {
  const std::string key(64, 'a');
  const std::string seed = newTotpSeed();
  auto sealed = sealTotpSeed(seed, key);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message;
  EXPECT_EQ(sealed->find(base32Encode(seed)), std::string::npos);
  EXPECT_EQ(openTotpSeed(*sealed, key).value(), seed);
  EXPECT_FALSE(openTotpSeed(*sealed, std::string(64, 'b')).has_value());
  std::string spoilt = *sealed;
  spoilt.back() = spoilt.back() == '0' ? '1' : '0';
  EXPECT_FALSE(openTotpSeed(spoilt, key).has_value());
  EXPECT_FALSE(sealTotpSeed(seed, "short").has_value());
}

TEST(Totp, RecoveryCodesAreDistinctAndReadable) {
  auto codes = newRecoveryCodes(10);
  ASSERT_EQ(codes.size(), 10u);
  for (const auto& c : codes) {
    EXPECT_EQ(c.size(), 11u);
    EXPECT_EQ(c[5], '-');
    EXPECT_EQ(c.find_first_of("01OIL"), std::string::npos) << c;
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end());
}

}  // namespace
}  // namespace orvik::relay
