#include "console/progress.h"

#include "base/duration.h"
#include "base/text.h"
#include "console/relay_text.h"

namespace orvik {

void printSessionStarted(std::ostream& out, std::string_view sessionId, std::string_view expiresAt) {
  out << "\nPrivremena ORVIK podrška je pokrenuta.\n"
      << "Session ID: " << relayLine(sessionId) << "\n"
      << "Vrijedi do: " << relayDate(expiresAt) << "\n\n"
      << "Pošaljite Session ID ORVIK IT podršci. Zatvorite ovaj prozor za prekid sesije.\n"
      << "Dijagnostika je read-only. Popravci se izvršavaju samo nakon Velmorove potvrde na serveru.\n\n"
      << std::flush;
}

void printSessionDeclined(std::ostream& out) { out << "\nSesija prekinuta od strane korisnika.\n" << std::flush; }

void printTaskStarted(std::ostream& out, std::string_view stamp, std::string_view label) {
  out << "[" << stamp << "] " << label << "...\n" << std::flush;
}

// The raw status is never shown: it only selects one of the fixed texts of statusGloss, so an
// unknown status prints the error text.
void printTaskOutcome(std::ostream& out, std::string_view stamp, std::string_view status) {
  out << "[" << stamp << "]   " << statusGloss(status) << "\n" << std::flush;
}

std::string_view statusGloss(std::string_view status) {
  if (status == "ok") return "[OK] Gotovo.";
  if (status == "unsupported") return "[i] Nije podržano na ovom računalu.";
  return "[X] Greška.";
}

void printRetry(std::ostream& out, std::string_view stamp, std::string_view name, int attempt, int attempts,
                std::chrono::seconds pause, std::string_view message) {
  out << "[" << stamp << "] " << name << " greška (" << attempt << "/" << attempts << "), pauza "
      << formatDuration(pause) << ": " << relayErrorText(message) << "\n"
      << std::flush;
}

// The leading line feed moves off any line that was still being written.
void printSignal(std::ostream& out, std::string_view stamp, std::string_view name) {
  out << "\n[" << stamp << "] Primljen signal " << name << ", gasim sesiju...\n" << std::flush;
}

void printExtended(std::ostream& out, std::string_view stamp, std::string_view expiresAt) {
  out << "[" << stamp << "] Sesija produljena, vrijedi do: " << relayDate(expiresAt) << "\n" << std::flush;
}

void printCloseFailure(std::ostream& err, std::string_view message) {
  err << "Close greška (sesija će ipak isteći za 2h): " << relayErrorText(message) << "\n" << std::flush;
}

}  // namespace orvik
