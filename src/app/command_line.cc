/*
 * Turns the program's arguments into options, runs one support session with them and maps the
 * outcome to an exit code. runCommandLine first strips an optional "connect", then parseFlags
 * checks the rest against the kFlags table and returns options, a help request or an error. Only
 * options lead to a session; the other two print the usage text that is built from the same table.
 * Session failures, returned or thrown, are gathered into one status that decides the final
 * message and code.
 */
#include "app/command_line.h"

#include <cstdio>
#include <exception>

#include "app/session_wiring.h"
#include "base/identity.h"
#include "base/text.h"
#include "console/dialogue.h"
#include "console/relay_text.h"

namespace orvik {
namespace {

// A text flag needs a value, attached or as the next argument; a boolean one takes a value only
// after "=".
enum class flagKind { text, boolean };

struct flagDef {
  const char* Name;
  flagKind Kind;
  const char* Usage;
};

// In alphabetical order, as the usage text lists them.
constexpr flagDef kFlags[] = {
    {"debug-commands", flagKind::boolean, "Puni tekst komandi u rezultatima (ORVIK IT debug)"},
    {"no-update", flagKind::boolean, "Preskoči provjeru za novu verziju"},
    {"server", flagKind::text, "Relay URL (debug)"},
    {"symptom", flagKind::text, "Opis problema (preskače interaktivni upit)"},
    {"yes", flagKind::boolean, "Preskoči consent prompt"},
};

// Matching is exact and case-sensitive. The pointer refers to the static table, so it stays valid.
const flagDef* findFlag(const std::string& name) {
  for (const auto& f : kFlags) {
    if (name == f.Name) return &f;
  }
  return nullptr;
}

// The truth values the flag syntax accepts.
bool parseBool(const std::string& v, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma expression assigns out first and then returns true; on unknown text out is left
    // untouched.
    if (v == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

// The names here must match kFlags: a flag added only to the table would parse without error and
// have no effect. When a flag is repeated, the last value wins.
void setFlag(commandLineOptions& o, const std::string& name, const std::string& text, bool b) {
  if (name == "server") o.Server = text;
  if (name == "symptom") o.Symptom = text;
  if (name == "yes") o.Yes = b;
  if (name == "no-update") o.NoUpdate = b;
  if (name == "debug-commands") o.DebugCommands = b;
}

}  // namespace

// Escapes quotes, backslashes, control characters and broken UTF-8, so the text stays on one line
// and its ends are visible; other valid characters are copied whole.
std::string quoteText(const std::string& s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t n = validUtf8SequenceLength(std::string_view(s).substr(i));
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 0) {
      // Only one byte is consumed, so decoding can pick up again at the next one.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 control characters are not printable.
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
      out += buf;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string usageText(const std::string& defaultServer) {
  std::string out = "Usage of connect:\n";
  for (const auto& f : kFlags) {
    out += std::string("  -") + f.Name;
    if (f.Kind == flagKind::text) out += " string";
    out += "\n    \t";
    out += f.Usage;
    if (std::string(f.Name) == "server" && !defaultServer.empty()) out += " (default " + quoteText(defaultServer) + ")";
    out += "\n";
  }
  return out;
}

// Whatever follows the point where parsing stops is ignored, not reported. A lone "-" counts as a
// non-flag too.
flagParse parseFlags(const std::vector<std::string>& args, const std::string& defaultServer) {
  commandLineOptions o;
  o.Server = defaultServer;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-flag ends parsing
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends parsing
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return flagError{"bad flag syntax: " + s};
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so a value may contain more of them. "-symptom=" gives an empty
    // value but still counts as having one, so the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const flagDef* def = findFlag(name);
    if (!def) {
      // Help is recognised only after the table lookup fails, since it has no entry there.
      if (name == "help" || name == "h") return helpRequested{};
      return flagError{"flag provided but not defined: -" + name};
    }
    if (def->Kind == flagKind::boolean) {
      // The next argument is never taken as the value: "-yes false" sets Yes to true, and "false"
      // then ends parsing.
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        return flagError{"invalid boolean value " + quoteText(value) + " for -" + name + ": parse error"};
      }
      setFlag(o, name, "", b);
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return flagError{"flag needs an argument: -" + name};
      // The next argument is taken as it stands, even with a leading dash: "-symptom -yes" makes
      // "-yes" the symptom.
      value = args[++i];
    }
    setFlag(o, name, value, false);
  }
  return o;
}

void exitPause(std::istream& in, std::ostream& out) {
  out << "\nPritisnite Enter za izlaz..." << std::flush;
  std::string line;
  readLine(in, line);
}

// Returns 0 on success or help, 1 for an unknown command or failed session, and 2 for bad flags.
int runCommandLine(const std::vector<std::string>& args, const std::string& defaultServer, consoleIo io) {
  std::vector<std::string> rest = args;
  // An empty first argument is also treated as a command name, and so is rejected as unknown.
  if (!rest.empty() && (rest[0].empty() || rest[0][0] != '-')) {
    std::string sub = rest[0];
    rest.erase(rest.begin());
    if (sub != "connect") {
      io.Err << "Nepoznata komanda: " << sub << "\n"
             << "Pokrenite bez argumenata za standardnu support sesiju.\n"
             << std::flush;
      flushConsole(io);
      exitPause(io.In, io.Out);
      return 1;
    }
  }

  flagParse parsed = parseFlags(rest, defaultServer);
  if (auto* e = std::get_if<flagError>(&parsed)) {
    io.Err << e->Message << "\n" << usageText(defaultServer) << std::flush;
    // Flag errors and help return at once, without the pause for Enter.
    return 2;
  }
  if (std::holds_alternative<helpRequested>(parsed)) {
    io.Err << usageText(defaultServer) << std::flush;
    return 0;
  }
  // The two other outcomes have returned above; std::get would throw on them, and this line is
  // outside the try block.
  const auto& o = std::get<commandLineOptions>(parsed);

  io.Out << kDisplayName << " v" << kVersion << "\n"
         << "Pokrećem ORVIK IT remote podršku...\n"
         << std::flush;
  // The session reports its failures as errors; anything it throws still ends
  // in the error line and the exit pause, never in a vanished window.
  status s;
  try {
    s = runConnectedSession(o, io);
  } catch (const std::exception& e) {
    s = fail(std::string("internal error: ") + e.what());
  } catch (...) {
    s = fail("internal error: unknown exception");
  }
  if (!s) {
    io.Err << "\nGreška: " << relayErrorText(s.error().Message) << "\n" << std::flush;
  }
  // What the session printed is on the console before the pause asks for
  // Enter, unless the console holds it longer than the bound.
  flushConsole(io);
  exitPause(io.In, io.Out);
  return s ? 0 : 1;
}

}  // namespace orvik
