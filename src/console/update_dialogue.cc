#include "console/update_dialogue.h"

#include <cstdio>
#include <string>

#include "base/identity.h"
#include "base/text.h"
#include "console/relay_text.h"

namespace orvik {
namespace {

const std::string kRule(60, '-');

// Divides by 1024 * 1024 as a double to keep the fraction: 15728640 bytes give "15.00".
std::string sizeInMB(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace

void printUpdateNotice(const updateOffer& offer, std::ostream& out) {
  out << "\n"
      << kRule << "\n"
      << "[INFO] Dostupna je nova verzija ORVIK Assistant-a: v" << relayLine(offer.Version) << "\n"
      << "       Trenutna verzija:                          v" << kVersion << "\n"
      << "\n"
      << "       Kontaktirajte ORVIK IT (Velmor) za noviji EXE,\n"
      << "       ili preuzmite ovdje: " << relayLine(offer.DownloadAddress) << "\n"
      << kRule << "\n"
      << "\n";
}

void announceUnsignedUpdate(const updateOffer& offer, std::ostream& out) {
  printUpdateNotice(offer, out);
  out << "[INFO] Auto-update nije aktiviran: serverski build još nije potpisan.\n\n";
}

bool askUpdateConsent(const updateOffer& offer, std::istream& in, std::ostream& out) {
  out << "\n"
      << kRule << "\n"
      << "[UPDATE] Dostupna nova verzija: v" << relayLine(offer.Version) << "\n"
      << "         Trenutna verzija:      v" << kVersion << "\n"
      << "         Potpis:                ORVIK IT (Ed25519, " << relayDate(offer.SignedAt) << ")\n"
      << "         Veličina:              " << sizeInMB(offer.SizeBytes) << " MB\n"
      << kRule << "\n"
      << "         Update sad? [Y/n] " << std::flush;

  std::string line;
  std::getline(in, line);  // at the end of input: what was read, maybe nothing
  const std::string answer = asciiLower(trimSpace(line));
  if (answer == "n" || answer == "ne") {
    out << "[INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n";
    return false;
  }
  return true;
}

void printUpdateStep(updateStep step, std::ostream& out) {
  switch (step) {
    case updateStep::download:
      out << "[UPDATE] Preuzimam novu verziju...\n";
      break;
    case updateStep::checkDigest:
      out << "[UPDATE] Provjeravam SHA256...\n";
      break;
    case updateStep::checkSignature:
      out << "[UPDATE] Provjeravam Ed25519 potpis...\n";
      break;
    case updateStep::swap:
      // This text says that the signature is valid, so the step may be reported only after
      // checkSignature has succeeded.
      out << "[UPDATE] Potpis valjan, zamjenjujem EXE...\n";
      break;
    case updateStep::relaunch:
      out << "[UPDATE] Pokrećem novu verziju...\n";
      break;
  }
  // One flush serves every case, so a step's line is visible before its work begins.
  out << std::flush;
}

void printUpdateFailure(const error& e, std::ostream& out) {
  out << "[GREŠKA] Update nije uspio: " << relayErrorText(e.Message) << "\n"
      << "[INFO] Nastavljam sa trenutnom verzijom.\n\n";
}

void printDevelopmentKeyUpdateSkipped(std::ostream& out) {
  out << "[INFO] Provjera nove verzije preskočena: ovaj build ima razvojni ključ za update, a relay nije na ovom "
         "računalu.\n"
      << std::flush;
}

updateView consoleUpdateDialogue(std::istream& in, std::ostream& out) {
  // The callbacks capture the streams by reference and copy nothing, so the view must not be used
  // after either stream is gone.
  return updateView{
      .AnnounceUnsigned = [&out](const updateOffer& offer) { announceUnsignedUpdate(offer, out); },
      .Confirm = [&in, &out](const updateOffer& offer) { return askUpdateConsent(offer, in, out); },
      .Progress = [&out](updateStep step) { printUpdateStep(step, out); },
      .Failed = [&out](const error& e) { printUpdateFailure(e, out); },
  };
}

updateView consoleUpdateDialogue(const consoleIo& io) {
  updateView v = consoleUpdateDialogue(io.In, io.Out);
  v.Progress = [io](updateStep step) {
    printUpdateStep(step, io.Out);
    if (step == updateStep::relaunch) flushConsole(io);
  };
  return v;
}

}  // namespace orvik
