#pragma once

// Reading and validation of the parameters that the technician sends with a
// task, and the writers that put validated values into PowerShell source.
// Everything here is a pure function of its input and never throws.
//
// A parameter value is a JSON value of the task's parameter map; an absent
// key and JSON null are the same (parameterValue gives null for both).
// Numbers count as doubles whatever the JSON reader made of them, and every
// length is counted in bytes of UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvik {

/// The value of key in parameters; null when parameters is not an object or
/// has no such key.
const nlohmann::json& parameterValue(const nlohmann::json& parameters, std::string_view key);

/// True for Unicode white space: tab, line feed, vertical tab, form feed,
/// carriage return, space, U+0085, U+00A0 and the space, line and paragraph
/// separators.
bool isUnicodeSpace(char32_t c);

/// s without Unicode white space at either end. Bytes that are not valid
/// UTF-8 are not white space.
std::string_view trimUnicodeSpace(std::string_view s);

/// value as a whole number: a JSON number whose double converts to a signed
/// 64-bit integer and back unchanged (80.0 is whole, 80.5 and 1e19 are not).
/// False for anything else.
bool wholeNumber(const nlohmann::json& value, int64_t& out);

// The limits and messages of one numeric parameter.
struct numberRule {
  int64_t Default;
  int64_t Min;
  int64_t Max;
  std::string_view TypeMessage;   // a value of the wrong kind
  std::string_view RangeMessage;  // a number outside Min..Max
};

/// A whole number: missing gives the default; a value that is not a whole
/// number fails with TypeMessage, one outside the range with RangeMessage.
result<int64_t> readWholeNumber(const nlohmann::json& value, const numberRule& rule);

/// Any number, its fraction dropped toward zero: missing gives the default;
/// a value that is not a number fails with TypeMessage; a number outside the
/// range (also one beyond the 64-bit range) fails with RangeMessage.
result<int64_t> readTruncatedNumber(const nlohmann::json& value, const numberRule& rule);

/// JSON true or false; missing gives fallback; anything else fails with
/// message.
result<bool> readFlag(const nlohmann::json& value, bool fallback, std::string_view message);

/// The text of a JSON string; any other value, missing included, is empty.
std::string_view readFreeText(const nlohmann::json& value);

/// A word of words: the JSON string trimmed and lower-cased. A value that is
/// not a string, or the empty string, fails with missingMessage; a text that
/// is no word of words (blanks only included) fails with badMessage.
result<std::string> readWord(const nlohmann::json& value, std::span<const std::string_view> words,
                             std::string_view missingMessage, std::string_view badMessage);

// The four name validators: each takes a parameter value (null when
// missing) and returns the trimmed text, or the message of the first check
// that fails: not a string, then the length in bytes, then the characters.

/// Host names and IPv4 or IPv6 addresses: 1-253 bytes of ASCII letters,
/// digits, "-", ".", "_" and ":".
result<std::string> validatedTarget(const nlohmann::json& value);
/// 1-128 bytes of ASCII letters, digits, "-", "." and "_".
result<std::string> validatedServiceName(const nlohmann::json& value);
/// 1-64 bytes of ASCII letters, digits, " ", "-", "_", ".", "*", "#", "(" and ")".
result<std::string> validatedAdapterName(const nlohmann::json& value);
/// Application and printer names: 2-80 bytes of ASCII letters, digits, " ",
/// "-", "_", ".", "(", ")" and "+". Its messages always speak of app_name.
result<std::string> validatedAppProbeName(const nlohmann::json& value);

/// The ports parameter: missing gives {445}; otherwise an array of 1 to 10
/// whole numbers from 1 to 65535, duplicates dropped, first occurrences kept
/// in order.
result<std::vector<int>> validatedPorts(const nlohmann::json& value);

/// A character as a quoted character literal, the way error messages name
/// an offending character: '/' for a printable one, '\'' and '\\', the escapes
/// \a \b \f \n \r \t \v, and \xhh, \uhhhh or \Uhhhhhhhh for any other
/// character that cannot be printed.
std::string quotedCharacter(char32_t c);

/// A PowerShell single-quoted string literal whose value is text: the five
/// characters PowerShell reads as a single quote (U+0027, U+2018, U+2019,
/// U+201A, U+201B) are written twice; nothing else is escaped.
std::string powershellStringLiteral(std::string_view text);

/// A PowerShell array expression of the integers: @(80,443), @() when empty.
std::string powershellIntArray(std::span<const int> values);

}  // namespace orvik
