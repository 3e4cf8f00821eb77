#include "update/version_resource.h"

#include <optional>

namespace orvik {
namespace {

// The PE format as Microsoft documents it and winnt.h declares it: the DOS
// header's e_lfanew, the "PE\0\0" signature, the COFF header, the optional
// header with its data directories (the resource table is the third), the
// section table, and the resource tree of type, name and language whose leaf
// points at the data by its RVA.
constexpr uint32_t kResourceTable = 2;
constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;

struct reader {
  std::string_view Bytes;

  bool has(uint64_t offset, uint64_t size) const { return offset <= Bytes.size() && size <= Bytes.size() - offset; }
  uint16_t u16(uint64_t at) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(Bytes[at]) | static_cast<unsigned char>(Bytes[at + 1])
                                                                             << 8);
  }
  uint32_t u32(uint64_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
};

struct section {
  uint32_t VirtualAddress, VirtualSize, RawSize, RawOffset;
};

}  // namespace

result<fileVersion> windowsFileVersion(std::string_view exe) {
  const reader r{exe};
  if (!r.has(0, 64) || exe.substr(0, 2) != "MZ") return fail("not a Windows program (no MZ header)");
  const uint64_t pe = r.u32(0x3C);
  if (!r.has(pe, 24) || exe.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return fail("not a Windows program (no PE header)");
  }
  const uint32_t sectionCount = r.u16(pe + 6);
  const uint32_t optionalSize = r.u16(pe + 20);
  const uint64_t optional = pe + 24;
  if (!r.has(optional, optionalSize) || optionalSize < 2) return fail("damaged PE header");
  uint64_t directories = 0, countAt = 0;
  switch (r.u16(optional)) {
    case 0x10b:
      countAt = 92, directories = 96;
      break;  // PE32
    case 0x20b:
      countAt = 108, directories = 112;
      break;  // PE32+
    default:
      return fail("damaged PE header (unknown optional header)");
  }
  if (optionalSize < directories || r.u32(optional + countAt) <= kResourceTable ||
      optionalSize < directories + 8 * (kResourceTable + 1)) {
    return fail("no version resource (no resource table)");
  }
  const uint32_t resourceRva = r.u32(optional + directories + 8 * kResourceTable);
  if (resourceRva == 0) return fail("no version resource (no resource table)");

  const uint64_t sections = optional + optionalSize;
  if (!r.has(sections, uint64_t{40} * sectionCount)) return fail("damaged section table");
  // The file offset of size bytes at rva, when one section holds them all.
  auto offsetOf = [&](uint32_t rva, uint64_t size) -> std::optional<uint64_t> {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint64_t at = sections + 40 * uint64_t{i};
      const section s{r.u32(at + 12), r.u32(at + 8), r.u32(at + 16), r.u32(at + 20)};
      if (rva < s.VirtualAddress) continue;
      const uint64_t into = uint64_t{rva} - s.VirtualAddress;
      if (into >= s.RawSize || size > s.RawSize - into) continue;
      if (!r.has(uint64_t{s.RawOffset} + into, size)) return std::nullopt;
      return uint64_t{s.RawOffset} + into;
    }
    return std::nullopt;
  };

  // One level of the tree: the entry with the given ID (any ID when none),
  // as the offset of what it points at within the resource table.
  auto entry = [&](uint32_t dirOffset, std::optional<uint32_t> id, bool wantSubdirectory) -> std::optional<uint32_t> {
    if (dirOffset > UINT32_MAX - 16) return std::nullopt;
    auto dir = offsetOf(resourceRva + dirOffset, 16);
    if (!dir) return std::nullopt;
    const uint32_t named = r.u16(*dir + 12), ids = r.u16(*dir + 14);
    auto entries = offsetOf(resourceRva + dirOffset + 16, 8 * (uint64_t{named} + ids));
    if (!entries) return std::nullopt;
    for (uint32_t i = named; i < named + ids; ++i) {  // ID entries follow the named ones
      const uint32_t name = r.u32(*entries + 8 * uint64_t{i});
      const uint32_t target = r.u32(*entries + 8 * uint64_t{i} + 4);
      if (id && name != *id) continue;
      if (((target & kSubdirectory) != 0) != wantSubdirectory) return std::nullopt;
      return target & ~kSubdirectory;
    }
    return std::nullopt;
  };
  auto names = entry(0, kVersionType, true);
  if (!names) return fail("no version resource");
  auto languages = entry(*names, std::nullopt, true);
  auto leaf = languages ? entry(*languages, std::nullopt, false) : std::nullopt;
  auto leafAt = leaf && *leaf <= UINT32_MAX - 16 ? offsetOf(resourceRva + *leaf, 16) : std::nullopt;
  if (!leafAt) return fail("damaged version resource");
  const uint32_t dataRva = r.u32(*leafAt), dataSize = r.u32(*leafAt + 4);

  // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO"
  // in UTF-16 with its NUL, padding to 32 bits, then VS_FIXEDFILEINFO.
  constexpr uint64_t kFixedInfoAt = 40, kFixedInfoSize = 52;
  auto data = offsetOf(dataRva, kFixedInfoAt + kFixedInfoSize);
  if (!data || dataSize < kFixedInfoAt + kFixedInfoSize) return fail("damaged version resource");
  const std::u16string_view key = u"VS_VERSION_INFO";
  for (size_t i = 0; i <= key.size(); ++i) {
    const char16_t want = i < key.size() ? key[i] : u'\0';
    if (r.u16(*data + 6 + 2 * i) != want) return fail("damaged version resource (no VS_VERSION_INFO)");
  }
  if (r.u16(*data + 2) < kFixedInfoSize || r.u32(*data + kFixedInfoAt) != kFixedInfoSignature) {
    return fail("damaged version resource (no fixed file information)");
  }
  const uint32_t ms = r.u32(*data + kFixedInfoAt + 8), ls = r.u32(*data + kFixedInfoAt + 12);
  return fileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms), static_cast<uint16_t>(ls >> 16),
                     static_cast<uint16_t>(ls)};
}

}  // namespace orvik
