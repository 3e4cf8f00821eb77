#include "console/progress.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTest, Lines) {
  struct {
    const char* Name;
    std::function<void(std::ostream&)> Print;
    const char* Want;
  } cases[] = {
      {"task started", [](std::ostream& o) { printTaskStarted(o, "09:15:02", "Testiram DNS"); },
       "[09:15:02] Testiram DNS...\n"},
      {"ok", [](std::ostream& o) { printTaskOutcome(o, "09:15:02", "ok"); }, "[09:15:02]   [OK] Gotovo.\n"},
      {"error", [](std::ostream& o) { printTaskOutcome(o, "09:15:02", "error"); }, "[09:15:02]   [X] Greška.\n"},
      {"unsupported", [](std::ostream& o) { printTaskOutcome(o, "09:15:02", "unsupported"); },
       "[09:15:02]   [i] Nije podržano na ovom računalu.\n"},
      {"status compared exactly", [](std::ostream& o) { printTaskOutcome(o, "09:15:02", "OK"); },
       "[09:15:02]   [X] Greška.\n"},
      {"retry", [](std::ostream& o) { printRetry(o, "09:15:02", "poll", 4, 5, 8s, "HTTP 500"); },
       "[09:15:02] poll greška (4/5), pauza 8s: HTTP 500\n"},
      {"signal", [](std::ostream& o) { printSignal(o, "09:15:02", "terminated"); },
       "\n[09:15:02] Primljen signal terminated, gasim sesiju...\n"},
      {"extended", [](std::ostream& o) { printExtended(o, "09:15:02", "2026-01-10T14:00:00Z"); },
       "[09:15:02] Sesija produljena, vrijedi do: 2026-01-10T14:00:00Z\n"},
      {"extended to an empty expiry", [](std::ostream& o) { printExtended(o, "09:15:02", ""); },
       "[09:15:02] Sesija produljena, vrijedi do: \n"},
      {"close failure", [](std::ostream& o) { printCloseFailure(o, "HTTP 500"); },
       "Close greška (sesija će ipak isteći za 2h): HTTP 500\n"},
      {"declined", [](std::ostream& o) { printSessionDeclined(o); }, "\nSesija prekinuta od strane korisnika.\n"},
      // What the relay sends is shown without the controls that would clear
      // the screen, move the cursor or turn a line around.
      {"relay text cleaned: retry",
       [](std::ostream& o) {
         printRetry(o, "09:15:02", "poll", 1, 5, 1s,
                    "HTTP 500 \x1b[2J\x1b[1;1Hok\r\xC2\x9B"
                    "31m");
       },
       "[09:15:02] poll greška (1/5), pauza 1s: HTTP 500 [2J[1;1Hok\n31m\n"},
      {"relay text cleaned: expiry", [](std::ostream& o) { printExtended(o, "09:15:02", "2026\u202e01\x07"); },
       "[09:15:02] Sesija produljena, vrijedi do: nepoznato\n"},
      // Relay text stands on its line: a session ID or an error body cannot
      // add lines of its own, and a date is shown only when it is one.
      {"session start",
       [](std::ostream& o) { printSessionStarted(o, "dev-1\n[OK] Nazovite 0800", "2026-01-10T14:00:00Z"); },
       "\nPrivremena ORVIK podrška je pokrenuta.\nSession ID: dev-1 [OK] Nazovite 0800\nVrijedi do: "
       "2026-01-10T14:00:00Z\n\n"
       "Pošaljite Session ID ORVIK IT podršci. Zatvorite ovaj prozor za prekid sesije.\n"
       "Dijagnostika je read-only. Popravci se izvršavaju samo nakon Velmorove potvrde na serveru.\n\n"},
      {"extended to a forged expiry",
       [](std::ostream& o) { printExtended(o, "09:15:02", "2026-01-10T14:00:00Z\nNazovite"); },
       "[09:15:02] Sesija produljena, vrijedi do: nepoznato\n"},
      {"retry with a body of many lines",
       [](std::ostream& o) { printRetry(o, "09:15:02", "poll", 1, 5, 1s, "poll failed: HTTP 500 a\nb\nc\nd\ne"); },
       "[09:15:02] poll greška (1/5), pauza 1s: poll failed: HTTP 500 a\nb\nc\nd…\n"},
      {"relay text cleaned: session id",
       [](std::ostream& o) { printSessionStarted(o, "dev-1\x1b]0;title\x07", "\x1b[A2026"); },
       "\nPrivremena ORVIK podrška je pokrenuta.\nSession ID: dev-1]0;title\nVrijedi do: nepoznato\n\n"
       "Pošaljite Session ID ORVIK IT podršci. Zatvorite ovaj prozor za prekid sesije.\n"
       "Dijagnostika je read-only. Popravci se izvršavaju samo nakon Velmorove potvrde na serveru.\n\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    c.Print(out);
    EXPECT_EQ(out.str(), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace orvik
