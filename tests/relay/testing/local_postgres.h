#pragma once

// A PostgreSQL server of the machine's own installation, started for the
// tests of one binary in a temporary folder and removed at the end. It
// listens on a Unix socket in that folder only (no TCP port), and runs as the
// postgres system user when the tests run as root (PostgreSQL refuses root).

#include <string>

namespace orvik::testing {

class localPostgres {
 public:
  /// The server shared by the binary's tests, started on the first call;
  /// nullptr when the PostgreSQL binaries are missing or it did not start
  /// (whyNot() says which).
  static localPostgres* shared();
  static const std::string& whyNot();

  /// A new, empty database; its URL for libpq.
  std::string freshDatabase();
  /// The URL of a database that exists.
  std::string url(const std::string& database) const;

  ~localPostgres();

 private:
  localPostgres() = default;
  bool start(std::string& why);
  std::string Folder;
  std::string Bin;
  std::string User;  // the system user the server runs as; "" for this one
  int Databases = 0;
};

}  // namespace orvik::testing

// Skips the test (with the reason) when there is no local PostgreSQL.
#define ORVIK_NEED_POSTGRES(name)                                                    \
  ::orvik::testing::localPostgres* name = ::orvik::testing::localPostgres::shared(); \
  if (name == nullptr) GTEST_SKIP() << ::orvik::testing::localPostgres::whyNot()
