#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace orvik {

/// Shows the consent banner and waits for one line. True when a whole line
/// (ended by a line feed) was read, whatever it says; false at end of input.
bool askConsent(std::istream& in, std::ostream& out);

/// Asks for a one-line description of the problem; returns it normalised
/// (normalizeSymptom), empty when the user gave none.
std::string askSymptom(std::istream& in, std::ostream& out);

/// Carriage returns and tabs become blanks, white space at both ends goes,
/// and a text of more than 200 code points keeps its first 200 (each invalid
/// UTF-8 byte counts as one and becomes U+FFFD in the shortened text).
std::string normalizeSymptom(std::string_view line);

/// Reads up to and including the next line feed. Returns true when the line
/// feed was read; text is what came before it (or before the end of input).
bool readLine(std::istream& in, std::string& text);

}  // namespace orvik
