#include "console/summary.h"

#include "base/text.h"
#include "console/relay_text.h"

namespace orvik {

std::string formatDurationCroatian(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const int64_t secs = duration_cast<seconds>(d).count();
  if (secs < 60) return std::to_string(secs) + " sek";
  const int64_t mins = secs / 60;
  // From one hour on the seconds are dropped: 3725 s is 62 whole minutes and reads "1 h 2 min".
  if (secs >= 3600) return std::to_string(secs / 3600) + " h " + std::to_string(mins % 60) + " min";
  const int64_t s = secs % 60;
  if (s == 0) return std::to_string(mins) + " min";
  return std::to_string(mins) + " min " + std::to_string(s) + " sek";
}

void printSessionSummary(std::ostream& out, const std::string& sessionId, std::chrono::nanoseconds elapsed,
                         int64_t executed, int64_t succeeded) {
  using namespace std::chrono;
  // Round half away from zero to whole seconds.
  const nanoseconds half = milliseconds(500);
  nanoseconds rounded = elapsed >= nanoseconds::zero() ? duration_cast<seconds>(elapsed + half)
                                                       : -duration_cast<seconds>(-elapsed + half);
  const std::string rule(60, '=');
  out << "\n" << rule << "\nSESIJA ZAVRŠENA\n" << rule << "\n\n";
  // Every value starts in the 19th column ("š" is one column, two bytes).
  out << "Session ID:       " << relayLine(sessionId) << "\n";
  out << "Trajanje:         " << formatDurationCroatian(rounded) << "\n";
  out << "Izvršenih akcija: " << executed << "\n";
  if (executed > 0) {
    out << "  uspješno:       " << succeeded << "\n";
    if (executed - succeeded > 0) out << "  s greškom:      " << executed - succeeded << "\n";
  }
  out << "\nORVIK IT je završio s ovom sesijom. Možete zatvoriti prozor.\n\n" << std::flush;
}

}  // namespace orvik
