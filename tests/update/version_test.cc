#include <gtest/gtest.h>

#include <string>

#include "testing/local_server.h"
#include "update/update.h"

namespace orvik {
namespace {

TEST(VersionTest, ParseVersionTriple) {
  struct {
    const char* In;
    bool Valid;
    int64_t Major, Minor, Patch;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3},       {"v1.2.3", true, 1, 2, 3},
      {" v1.2.3 ", true, 1, 2, 3},    {"\tv0.10.0\n", true, 0, 10, 0},
      {"01.002.0003", true, 1, 2, 3}, {"+1.2.3", true, 1, 2, 3},
      {"-0.0.1", true, 0, 0, 1},      {"9223372036854775807.0.0", true, 9223372036854775807, 0, 0},
      {"V1.2.3", false, 0, 0, 0},     {"vv1.2.3", false, 0, 0, 0},
      {"1.2", false, 0, 0, 0},        {"1.2.3.4", false, 0, 0, 0},
      {"1.2.x", false, 0, 0, 0},      {"1. 2.3", false, 0, 0, 0},
      {"1..3", false, 0, 0, 0},       {"1.-2.3", false, 0, 0, 0},
      {"1.2.", false, 0, 0, 0},       {"+-1.2.3", false, 0, 0, 0},
      {"+.2.3", false, 0, 0, 0},      {"9223372036854775808.0.0", false, 0, 0, 0},
      {"", false, 0, 0, 0},           {"v", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    versionTriple v = parseVersionTriple(c.In);
    EXPECT_EQ(v.Valid, c.Valid) << '"' << c.In << '"';
    EXPECT_EQ(v.Major, c.Major) << '"' << c.In << '"';
    EXPECT_EQ(v.Minor, c.Minor) << '"' << c.In << '"';
    EXPECT_EQ(v.Patch, c.Patch) << '"' << c.In << '"';
  }
}

TEST(VersionTest, IsNewerVersion) {
  struct {
    const char* Offered;
    const char* Current;
    bool Want;
  } cases[] = {
      {"0.10.0", "0.9.0", true},  // numbers, not text
      {"0.9.1", "0.9.0", true},   {"1.0.0", "0.9.0", true},   {"v1.0.0", "0.9.0", true},
      {"0.9.0", "0.9.0", false},  {"v0.9.0", "0.9.0", false}, {"0.8.99", "0.9.0", false},
      {"0.9.0", "1.0.0", false},  {"1.0.0", "1.2", false},  // current not valid
      {"V1.0.0", "0.9.0", false},                           // offered not valid
      {"", "0.9.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewerVersion(c.Offered, c.Current), c.Want) << c.Offered << " vs " << c.Current;
  }
}

TEST(VersionTest, DecodeVersionInfoReadsEveryField) {
  auto info =
      decodeVersionInfo(R"({"available":true,"version":"1.0.0","sha256":"AB12","built_at":"2025-01-01T00:00:00Z",
    "size_bytes":1572864,"download_url":"/download/orvik.exe","signed":true,"signed_at":"2025-01-02T00:00:00Z",
    "signature_url":"/download/orvik.exe.sig","channel":"stable","notes":{"x":[1,2]}} trailing text)");
  ASSERT_TRUE(info) << info.error().Message;
  EXPECT_TRUE(info->Available);
  EXPECT_EQ(info->Version, "1.0.0");
  EXPECT_EQ(info->SHA256, "AB12");
  EXPECT_EQ(info->BuiltAt, "2025-01-01T00:00:00Z");
  EXPECT_EQ(info->SizeBytes, 1572864);
  EXPECT_EQ(info->DownloadURL, "/download/orvik.exe");
  EXPECT_TRUE(info->Signed);
  EXPECT_EQ(info->SignedAt, "2025-01-02T00:00:00Z");
  EXPECT_EQ(info->SignatureURL, "/download/orvik.exe.sig");
}

// Null is accepted for a field and for the whole document, while a value of the wrong type is
// refused and not converted: "1024" is no size. The 100000 open brackets must end in an error and
// not in an exhausted stack.
TEST(VersionTest, DecodeVersionInfoShapes) {
  struct {
    const char* Name;
    std::string Body;
    bool Ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"nulls", R"({"available":null,"version":null,"size_bytes":null})", true},
      {"null", "null", true},
      {"second value ignored", R"({"version":"1.0.0"} {"version":)", true},
      {"size as text", R"({"size_bytes":"1024"})", false},
      {"size fractional", R"({"size_bytes":1.5})", false},
      {"size above int64", R"({"size_bytes":9223372036854775808})", false},
      {"available as text", R"({"available":"true"})", false},
      {"version as number", R"({"version":1})", false},
      {"signed as number", R"({"signed":1})", false},
      {"array", "[1,2,3]", false},
      {"text", "\"1.0.0\"", false},
      {"empty", "", false},
      {"cut off", R"({"version":"1.0)", false},
      {"html", "<html>502</html>", false},
      {"deep nesting", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    auto info = decodeVersionInfo(c.Body);
    EXPECT_EQ(info.has_value(), c.Ok) << c.Name << (info ? "" : ": " + info.error().Message);
  }
  // The table checks only whether decoding succeeds; this shows that null fields end up as false
  // and 0.
  auto nulls = decodeVersionInfo(R"({"available":null,"size_bytes":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Available);
  EXPECT_EQ(nulls->SizeBytes, 0);
}

TEST(VersionTest, FetchVersionInfo) {
  testing::localServer relay;
  std::string secretSeen;
  relay.Server.Get("/ok/download/version", [&](const httplib::Request& req, httplib::Response& res) {
    secretSeen = req.get_header_value("X-Agent-Secret");
    res.set_content(R"({"available":true,"version":"1.0.0","size_bytes":10})", "application/json");
  });
  relay.Server.Get("/moved/download/version",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok/download/version"); });
  relay.Server.Get("/empty/download/version",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  relay.Server.Get("/broken/download/version", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"available":true,"version":"9.9.9"})", "application/json");
  });
  relay.Server.Get("/textsize/download/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"available":true,"size_bytes":"10"})", "application/json");
  });
  relay.Server.Get("/huge/download/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"version\":\"" + std::string(2 << 20, '1') + "\"}", "application/json");
  });
  relay.start();
  platform::httpClient client{std::chrono::milliseconds(10000)};

  for (const char* base : {"/ok", "/moved"}) {
    auto info = fetchVersionInfo(client, relay.url() + base);
    ASSERT_TRUE(info) << base << ": " << info.error().Message;
    EXPECT_TRUE(info->Available) << base;
    EXPECT_EQ(info->Version, "1.0.0") << base;
    EXPECT_EQ(info->SizeBytes, 10) << base;
  }
  EXPECT_EQ(secretSeen, "");

  struct {
    const char* Base;
    const char* Want;
  } failures[] = {
      {"/empty", "version check HTTP 204"},
      {"/broken", "version check HTTP 500"},
      {"/missing", "version check HTTP 404"},
      {"/textsize", "json: cannot decode string into field \"size_bytes\" of type int64"},
      {"/huge", "version check: reply larger than 1048576 bytes"},
  };
  for (const auto& f : failures) {
    auto info = fetchVersionInfo(client, relay.url() + f.Base);
    ASSERT_FALSE(info) << f.Base;
    EXPECT_EQ(info.error().Message, f.Want) << f.Base;
  }
}

TEST(VersionTest, FetchVersionInfoWithoutRelay) {
  // A port that was free a moment ago: nothing listens there now.
  int port = 0;
  {
    testing::localServer gone;
    gone.start();
    port = gone.Port;
  }
  platform::httpClient client{std::chrono::milliseconds(5000)};
  auto info = fetchVersionInfo(client, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(info);
  // Only the path is looked for, which leaves the wording of the connection error open.
  EXPECT_NE(info.error().Message.find("/download/version"), std::string::npos) << info.error().Message;
}

}  // namespace
}  // namespace orvik
