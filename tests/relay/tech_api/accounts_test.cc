/*
 * Checks the account rules through their plain functions, with no store or server: password
 * hashing and verification, the rehash test, login syntax, role names that convert both ways, and
 * password length limits.
 */
#include "relay/tech_api/accounts.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace orvik::relay {
namespace {

TEST(Accounts, PasswordsAreArgon2idHashes) {
  auto hash = hashPassword("correct horse battery");
  ASSERT_TRUE(hash);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
  EXPECT_TRUE(verifyPassword("correct horse battery", *hash));
  EXPECT_FALSE(verifyPassword("correct horse batterY", *hash));
  EXPECT_FALSE(verifyPassword("", ""));
  EXPECT_FALSE(verifyPassword("x", "not a hash"));
  EXPECT_FALSE(passwordNeedsRehash(*hash));
  // A hash made directly at libsodium's minimum cost stands for an old, cheaper setting; it must
  // ask for a rehash, while a fresh one must not.
  char weak[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(weak, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  EXPECT_TRUE(passwordNeedsRehash(weak));
  EXPECT_FALSE(verifyPassword("", decoyPasswordHash()));
}

TEST(Accounts, LoginsRolesAndPasswordRules) {
  struct row {
    std::string Login;
    bool Ok;
  };
  // The length limit lies between 64 and 65 bytes, and a non-ASCII letter is refused.
  for (const row& r : std::vector<row>{{"ana", true},
                                       {"ana.kovac_2-x", true},
                                       {std::string(64, 'a'), true},
                                       {std::string(65, 'a'), false},
                                       {"", false},
                                       {"ana kovac", false},
                                       {"ana;drop", false},
                                       {"šime", false}}) {
    EXPECT_EQ(checkLogin(r.Login).has_value(), r.Ok) << r.Login;
  }
  for (const char* name : {"viewer", "technician", "approver", "admin"}) {
    auto r = parseRole(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(roleName(*r), name);
  }
  EXPECT_FALSE(parseRole("Admin"));
  // Nine characters are too few and ten are enough.
  EXPECT_FALSE(checkNewPassword("123456789"));
  EXPECT_TRUE(checkNewPassword("1234567890"));
  EXPECT_FALSE(checkNewPassword(std::string(1025, 'p')));
}

}  // namespace
}  // namespace orvik::relay
