/*
 * Talks to the user before a session: the consent banner first needs a finished line, then a short
 * problem description is read and normalised. Both questions read through readLine, whose result
 * tells a line ended by a line feed from one cut off by the end of input. askConsent relies on
 * that result, whereas askSymptom uses whatever text arrived.
 */
#include "console/dialogue.h"

#include <algorithm>

#include "base/text.h"

namespace orvik {
namespace {

constexpr size_t kMaxSymptomCodePoints = 200;

const std::string kRuleEq(60, '=');
const std::string kRuleDash(60, '-');

}  // namespace

bool readLine(std::istream& in, std::string& text) {
  text.clear();
  // A stream that has already ended or failed gives empty text and false without another read.
  if (!in.good()) return false;
  std::getline(in, text);
  // getline sets eofbit only when the input ended before a line feed.
  return !in.eof() && !in.fail();
}

bool askConsent(std::istream& in, std::ostream& out) {
  out << kRuleEq << "\n"
      << "ORVIK IT REMOTE SUPPORT\n"
      << kRuleEq << "\n"
      << "\n"
      << "Što ORVIK IT vidi tijekom sesije:\n"
      << "  - ime računala, OS, mrežne postavke\n"
      << "  - status Windows servisa, procesa, printera, diska, OneDrive sync-a\n"
      << "  - greške iz Event Loga (zadnjih 7 dana)\n"
      << "  - instalirani softver (programi, baze, Office)\n"
      << "\n"
      << "Što ORVIK IT NE vidi:\n"
      << "  - dokumenti, mailovi, fotografije\n"
      << "  - lozinke, kolačići, browser history\n"
      << "\n"
      << "Popravci (npr. restart printera) traže dodatnu potvrdu ORVIK IT\n"
      << "tehničara prije izvršavanja.\n"
      << "\n"
      << "Sesija traje do 2 sata; dok se aktivno koristi produljuje se\n"
      << "do najviše 4 sata. Prekidaj Ctrl+C ili zatvaranjem prozora.\n"
      << kRuleDash << "\n";
  out << "Pritisnite Enter za nastavak (ili zatvorite prozor za prekid)..." << std::flush;
  std::string line;
  return readLine(in, line);
}

std::string askSymptom(std::istream& in, std::ostream& out) {
  out << "\nOpišite ukratko problem, npr. \"ne radi printer\" (Enter = preskoči): " << std::flush;
  std::string line;
  // The result is ignored on purpose of the text: a description typed just before the end of input
  // still counts.
  readLine(in, line);
  return normalizeSymptom(line);
}

std::string normalizeSymptom(std::string_view line) {
  std::string text(line);
  // Replacing comes before trimming, and one byte replaces one byte, so no multi-byte character is
  // disturbed.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  text = std::string(trimSpace(text));

  // Count code points; an invalid byte counts as one.
  size_t count = 0;
  size_t cut = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    // Tested before the next character is counted, so exactly 200 leave cut unset, and 201
    // two-byte letters are cut at byte 400, never inside a character.
    if (count == kMaxSymptomCodePoints) {
      cut = i;
      break;
    }
    size_t n = validUtf8SequenceLength(std::string_view(text).substr(i));
    i += n == 0 ? 1 : n;
    ++count;
  }
  if (cut == std::string::npos) return text;  // 200 or fewer: unchanged
  return toValidUtf8(std::string_view(text).substr(0, cut));
}

}  // namespace orvik
