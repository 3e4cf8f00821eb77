#include "update/version_resource.h"

#include "update/install.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace orvik {
namespace {

void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// The offsets of a crafted program's parts, for the cases that damage one.
constexpr size_t kPe = 0x40, kOptional = kPe + 24, kRsrcFile = 0x200;
constexpr uint32_t kRsrcRva = 0x1000;
constexpr size_t kTypeEntry = kRsrcFile + 16, kLeaf = kRsrcFile + 0x48, kInfo = kRsrcFile + 0x58;

// A minimal Windows program as a linker lays it out: DOS and PE headers, one
// section ".rsrc" holding the resource tree type 16 (RT_VERSION) / 1 / 0x409
// and a VS_VERSIONINFO with FILEVERSION a,b,c,d. pe32 gives the 32-bit
// optional header.
std::string craftedExe(uint16_t a, uint16_t b, uint16_t c, uint16_t d, bool pe32 = false) {
  std::string x(kInfo + 92 + 100, '\0');  // room for a string table after the fixed part
  x[0] = 'M', x[1] = 'Z';
  put32(x, 0x3C, kPe);
  x.replace(kPe, 4, std::string("PE\0\0", 4));
  put16(x, kPe + 4, pe32 ? 0x14c : 0x8664);
  put16(x, kPe + 6, 1);  // sections
  const uint32_t optionalSize = pe32 ? 224 : 240;
  put16(x, kPe + 20, optionalSize);
  put16(x, kOptional, pe32 ? 0x10b : 0x20b);
  put32(x, kOptional + (pe32 ? 92 : 108), 16);  // data directories
  const size_t directories = kOptional + (pe32 ? 96 : 112);
  const uint32_t rsrcSize = static_cast<uint32_t>(x.size() - kRsrcFile);
  put32(x, directories + 16, kRsrcRva);
  put32(x, directories + 20, rsrcSize);
  const size_t section = kOptional + optionalSize;
  x.replace(section, 5, ".rsrc");
  put32(x, section + 8, rsrcSize);
  put32(x, section + 12, kRsrcRva);
  put32(x, section + 16, rsrcSize);
  put32(x, section + 20, kRsrcFile);
  // Three directories of one ID entry each, then the leaf.
  const uint32_t dirs[3][3] = {{0x00, 16, 0x80000000u | 0x18}, {0x18, 1, 0x80000000u | 0x30}, {0x30, 0x409, 0x48}};
  for (const auto& dir : dirs) {
    put16(x, kRsrcFile + dir[0] + 14, 1);
    put32(x, kRsrcFile + dir[0] + 16, dir[1]);
    put32(x, kRsrcFile + dir[0] + 20, dir[2]);
  }
  put32(x, kLeaf, kRsrcRva + 0x58);
  put32(x, kLeaf + 4, 92 + 100);
  put16(x, kInfo, 92 + 100);
  put16(x, kInfo + 2, 52);
  const std::u16string key = u"VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) put16(x, kInfo + 6 + 2 * i, key[i]);
  put32(x, kInfo + 40, 0xFEEF04BDu);
  put32(x, kInfo + 44, 0x00010000u);
  put32(x, kInfo + 48, static_cast<uint32_t>(a) << 16 | b);
  put32(x, kInfo + 52, static_cast<uint32_t>(c) << 16 | d);
  return x;
}

TEST(VersionResourceTest, ReadsTheFileVersion) {
  struct {
    const char* Name;
    std::string Exe;
    uint16_t Want[4];
  } cases[] = {
      {"PE32+", craftedExe(1, 2, 3, 0), {1, 2, 3, 0}},
      {"PE32", craftedExe(0, 10, 0, 7, true), {0, 10, 0, 7}},
      {"large numbers", craftedExe(65535, 0, 65535, 1), {65535, 0, 65535, 1}},
      {"bytes after the program", craftedExe(1, 0, 0, 0) + std::string(5000, '\xAB'), {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto v = windowsFileVersion(c.Exe);
    ASSERT_TRUE(v) << c.Name << ": " << v.error().Message;
    EXPECT_EQ(v->Major, c.Want[0]) << c.Name;
    EXPECT_EQ(v->Minor, c.Want[1]) << c.Name;
    EXPECT_EQ(v->Patch, c.Want[2]) << c.Name;
    EXPECT_EQ(v->Build, c.Want[3]) << c.Name;
  }
}

TEST(VersionResourceTest, RefusesWhatIsNotAVersionResource) {
  auto damaged = [](std::function<void(std::string&)> change) {
    std::string x = craftedExe(1, 0, 0, 0);
    change(x);
    return x;
  };
  struct {
    const char* Name;
    std::string Exe;
    const char* Want;
  } cases[] = {
      {"empty", "", "not a Windows program (no MZ header)"},
      {"a shell script", "#!/bin/sh\necho NEW BUILD\n" + std::string(100, ' '), "not a Windows program (no MZ header)"},
      {"PE header past the end", damaged([](std::string& x) { put32(x, 0x3C, 0xFFFFFFF0u); }),
       "not a Windows program (no PE header)"},
      {"unknown optional header", damaged([](std::string& x) { put16(x, kOptional, 0x107); }),
       "damaged PE header (unknown optional header)"},
      {"no resource table", damaged([](std::string& x) { put32(x, kOptional + 112 + 16, 0); }),
       "no version resource (no resource table)"},
      {"only an icon", damaged([](std::string& x) { put32(x, kTypeEntry, 3); }), "no version resource"},
      {"type that is a leaf", damaged([](std::string& x) { put32(x, kTypeEntry + 4, 0x48); }), "no version resource"},
      {"sections past the end", damaged([](std::string& x) { put16(x, kPe + 6, 60000); }), "damaged section table"},
      {"subdirectory far outside", damaged([](std::string& x) { put32(x, kTypeEntry + 4, 0xFFFFFFFFu); }),
       "damaged version resource"},
      {"data outside every section", damaged([](std::string& x) { put32(x, kLeaf, 0x7FFFFFF0u); }),
       "damaged version resource"},
      {"data shorter than the fixed part", damaged([](std::string& x) { put32(x, kLeaf + 4, 60); }),
       "damaged version resource"},
      {"another key", damaged([](std::string& x) { put16(x, kInfo + 6, 'W'); }),
       "damaged version resource (no VS_VERSION_INFO)"},
      {"no fixed file information", damaged([](std::string& x) { put32(x, kInfo + 40, 0); }),
       "damaged version resource (no fixed file information)"},
  };
  for (const auto& c : cases) {
    auto v = windowsFileVersion(c.Exe);
    ASSERT_FALSE(v) << c.Name;
    EXPECT_EQ(v.error().Message, c.Want) << c.Name;
  }
}

// Every cut of a program, and every byte of its headers and resource tree
// set to 0xFF, is read without a step outside the bytes (the sanitizer
// builds check that) and gives a version or an error.
TEST(VersionResourceTest, DamagedProgramsNeverReadOutside) {
  const std::string good = craftedExe(1, 2, 3, 4);
  for (size_t n = 0; n < good.size(); ++n) {
    auto v = windowsFileVersion(std::string_view(good).substr(0, n));
    if (n < kInfo + 92) {
      EXPECT_FALSE(v) << "cut at " << n;
    }
  }
  for (size_t i = 0; i < kInfo + 92; ++i) {
    std::string x = good;
    x[i] = '\xFF';
    (void)windowsFileVersion(x);
  }
}

// The version that runs is the version signed: the build's own resource must
// be newer than the running version and the one offered.
TEST(VersionResourceTest, BuildVersionAgainstTheOfferAndTheRunningOne) {
  struct {
    const char* Name;
    std::string Exe;
    const char* Offered;
    const char* Current;
    const char* Want;  // empty: accepted
  } cases[] = {
      {"newer and offered", craftedExe(1, 0, 0, 0), "1.0.0", "0.9.0", ""},
      {"offered after a v", craftedExe(0, 10, 0, 0), "v0.10.0", "0.9.0", ""},
      {"an old build offered as newer", craftedExe(0, 9, 0, 0), "1.0.0", "0.9.0",
       "the signed build is version 0.9.0, not newer than v0.9.0 — odbijam update"},
      {"older than the running one", craftedExe(0, 8, 5, 0), "0.8.5", "0.9.0",
       "the signed build is version 0.8.5, not newer than v0.9.0 — odbijam update"},
      {"newer but not the one offered", craftedExe(1, 0, 0, 0), "1.1.0", "0.9.0",
       "the signed build is version 1.0.0, not the offered v1.1.0 — odbijam update"},
      {"no resource", "#!/bin/sh\n" + std::string(100, ' '), "1.0.0", "0.9.0",
       "version resource: not a Windows program (no MZ header)"},
  };
  for (const auto& c : cases) {
    auto s = checkBuildVersion(c.Exe, c.Offered, c.Current);
    if (std::string(c.Want).empty()) {
      EXPECT_TRUE(s) << c.Name << ": " << s.error().Message;
    } else {
      ASSERT_FALSE(s) << c.Name;
      EXPECT_EQ(s.error().Message, c.Want) << c.Name;
    }
  }
}

}  // namespace
}  // namespace orvik
