#pragma once

#include <iostream>

#include "console/console_io.h"
#include "update/update_view.h"

namespace orvik {

/// The notice for a newer build that is not installed automatically: its
/// version as received (after a "v" of the notice's own) and its full
/// download address.
void printUpdateNotice(const updateOffer& offer, std::ostream& out = std::cout);

/// The notice, then the line that says why the build is not installed.
void announceUnsignedUpdate(const updateOffer& offer, std::ostream& out = std::cout);

/// Shows the signed build and asks "Update sad? [Y/n] ". Reads one line;
/// "n" and "ne" (any letter case, blanks around them) decline, and the
/// decline is acknowledged; anything else, end of input included, accepts.
bool askUpdateConsent(const updateOffer& offer, std::istream& in = std::cin, std::ostream& out = std::cout);

/// The progress line of a step of an accepted update.
void printUpdateStep(updateStep step, std::ostream& out = std::cout);

/// The two lines after a failed update: the error, and that the agent goes on.
void printUpdateFailure(const error& e, std::ostream& out = std::cout);

/// The one line shown instead of the version check when a build that trusts
/// the development update key runs against a relay on another machine.
void printDevelopmentKeyUpdateSkipped(std::ostream& out = std::cout);

/// The update dialogue on the console's streams (which must outlive it).
updateView consoleUpdateDialogue(std::istream& in = std::cin, std::ostream& out = std::cout);

/// The same on the console's streams; before the relaunch it flushes the
/// console (flushConsole), so that the old build's lines come before the new
/// build's.
updateView consoleUpdateDialogue(const consoleIo& io);

}  // namespace orvik
