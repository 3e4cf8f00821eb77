// The flag parser of the connect command, against a model of the usual
// single-dash flag syntax, and the %q quoting of its messages, which must
// read back (by Go's rules for quoted strings) as the text it quoted. The
// input is the argument list, cut at NUL bytes.
#include <optional>
#include <variant>

#include "app/command_line.h"
#include "base/text.h"
#include "fuzz_check.h"

namespace orvik {
namespace {

constexpr const char* kDefault = "https://relay.example.invalid";

// Go's reading of a double-quoted string literal; empty when q is not one
// (or holds a raw control character or line break, which Go rejects).
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(q[i]);
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    const char e = q[i];
    const auto hex = [&](size_t n) -> std::optional<uint32_t> {
      if (i + n >= q.size()) return std::nullopt;
      uint32_t v = 0;
      for (size_t k = 1; k <= n; ++k) {
        const char h = q[i + k];
        if (h >= '0' && h <= '9')
          v = v * 16 + (h - '0');
        else if (h >= 'a' && h <= 'f')
          v = v * 16 + (h - 'a' + 10);
        else if (h >= 'A' && h <= 'F')
          v = v * 16 + (h - 'A' + 10);
        else
          return std::nullopt;
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        auto v = hex(2);
        if (!v) return std::nullopt;
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hex(e == 'u' ? 4 : 8);
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        out += encodeUtf8(*v);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool truthValue(const std::string& v, bool& out) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (v == t) return out = true, true;
  for (const char* f : kFalse)
    if (v == f) return out = false, true;
  return false;
}

// The syntax: "-name", "--name", "-name=value"; a text flag without "="
// takes the next argument; parsing stops at the first argument that is not
// a flag and after "--"; h and help ask for the usage.
flagParse model(const std::vector<std::string>& args) {
  commandLineOptions o;
  o.Server = kDefault;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    if (s == "--") break;
    std::string name = s.substr(s[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return flagError{"bad flag syntax: " + s};
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    bool* flag = name == "yes"              ? &o.Yes
                 : name == "no-update"      ? &o.NoUpdate
                 : name == "debug-commands" ? &o.DebugCommands
                                            : nullptr;
    std::string* text = name == "server" ? &o.Server : name == "symptom" ? &o.Symptom : nullptr;
    if (flag) {
      bool b = true;
      if (value && !truthValue(*value, b)) return flagError{"invalid boolean value"};  // message checked apart
      *flag = b;
    } else if (text) {
      if (!value) {
        if (i + 1 == args.size()) return flagError{"flag needs an argument: -" + name};
        value = args[++i];
      }
      *text = *value;
    } else if (name == "h" || name == "help") {
      return helpRequested{};
    } else {
      return flagError{"flag provided but not defined: -" + name};
    }
  }
  return o;
}

}  // namespace
}  // namespace orvik

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  const std::vector<std::string> args = fuzz::splitAtNul(fuzz::bytes(data, size));
  for (const auto& a : args) {
    auto back = unquote(quoteText(a));
    FUZZ_CHECK(back && *back == a);
  }

  const flagParse got = parseFlags(args, kDefault);
  const flagParse want = model(args);
  FUZZ_CHECK(got.index() == want.index());
  if (auto* o = std::get_if<commandLineOptions>(&got)) {
    const auto& w = std::get<commandLineOptions>(want);
    FUZZ_CHECK(o->Server == w.Server && o->Symptom == w.Symptom && o->Yes == w.Yes && o->NoUpdate == w.NoUpdate &&
               o->DebugCommands == w.DebugCommands);
  } else if (auto* e = std::get_if<flagError>(&got)) {
    const std::string& m = std::get<flagError>(want).Message;
    if (m == "invalid boolean value") {
      // "invalid boolean value %q for -%s: parse error"
      FUZZ_CHECK(e->Message.starts_with("invalid boolean value \"") && e->Message.ends_with(": parse error"));
    } else {
      FUZZ_CHECK(e->Message == m);
    }
  }
  return 0;
}
