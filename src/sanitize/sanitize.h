#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_result.h"

namespace orvik {

// Account names (lower case) that the user-name rule never replaces: built-in
// service accounts, whose names say nothing about the person at the desk.
inline constexpr std::array<std::string_view, 11> serviceAccountAllowList = {
    "system",          "localsystem",      "local system",         "localservice",
    "local service",   "networkservice",   "network service",      "trustedinstaller",
    "nt authority\\system", "anonymous logon", "nt service",
};

// The fifteen redaction patterns (RE2 syntax, matched byte by byte in Latin-1
// mode), in the order in which sanitizeOutput uses them.
inline constexpr std::array<std::string_view, 15> redactionPatterns = {
    R"(\bAKIA[0-9A-Z]{16}\b)",
    R"(\bgh[opsuk]_[A-Za-z0-9_]{30,}\b)",
    R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{20,}\b)",
    R"(\bxox[bpsoaru]-[A-Za-z0-9-]{10,}\b)",
    R"((?i)\bbearer\s+[A-Za-z0-9._\-]{16,}\b)",
    R"(\beyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\b)",
    R"re((?i)\b(password|passwd|pwd|secret|api[_-]?key|access[_-]?key|auth[_-]?token|client[_-]?secret)\s*[=:]\s*("[^"]+"|'[^']+'|[^\s",;}]+))re",
    R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)",
    R"re((?i)([A-Z]:\\+Users\\+)([^\\\s"',;:]+))re",
    R"((?i)(Account Name|User Name|UserName|Security ID|Logon Account|Account Domain|Subject\s*Account\s*Name)\s*[:=]\s*([^\r\n,;]+))",
    R"re((?i)"(AccountName|ClientUserName|UserName|User Name|Account Name|StartName|LogonAccount|AccountDomain)"\s*:\s*"((?:[^"\\]|\\.)*)")re",
    R"((?i)(PathName\s*[:=]\s*)([^\r\n,;]+))",
    R"re(("PathName"\s*:\s*)"((?:[^"\\]|\\.)*)")re",
    R"((?i)(Credential\s*:\s*)([^\r\n,;]+))",
    R"re(("Credential"\s*:\s*)"((?:[^"\\]|\\.)*)")re",
};

// The redaction steps that follow the fifteen: secrets and profile paths that
// those miss (same syntax and mode). sanitizeOutput says where each runs.
inline constexpr std::array<std::string_view, 11> addedRedactionPatterns = {
    // A key that ends in a secret word after any run of letters, digits, "_",
    // "-" and "." (DB_PASSWORD, AdminPassword, smtp.password), and its value,
    // which may stand in JSON-escaped quotes (\"...\"), unclosed when the
    // string was cut short.
    R"re((?i)([A-Za-z0-9_.\-]*(?:password|passwd|pwd|secret|api[_-]?key|access[_-]?key|auth[_-]?token|client[_-]?secret|account[_-]?key))\s*[=:]\s*(?:\\"(?:[^"\\]|\\[^"])*(?:\\")?|"[^"]+"|'[^']+'|[^\s",;}]+))re",
    // A JSON member named like a secret, with its string value.
    R"re((?i)("[A-Za-z0-9_.\-]*(?:password|passwd|pwd|secret|api[_-]?key|access[_-]?key|auth[_-]?token|client[_-]?secret|account[_-]?key)"\s*:\s*)"(?:[^"\\]|\\.)*")re",
    // Command-line password switches and the value after them.
    R"re((?i)\B(--?(?:pw|pwd|password)\s+|/(?:pw|pwd|password):)(?:\\"(?:[^"\\]|\\[^"])*(?:\\")?|"[^"]*"|'[^']*'|(?:[^\s"'\\]|\\[^"\s])+))re",
    // GitHub fine-grained personal access tokens.
    R"(\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
    // The password in a URL's user part.
    R"re((?i)\b([a-z][a-z0-9+.\-]*://[^:@/\s"]*):[^@/\s"]+@)re",
    // The token of an HTTP Basic authorization.
    R"re((?i)\b(authorization\s*[:=]\s*["']?\s*basic\s+)[A-Za-z0-9+/]+=*)re",
    // A Wi-Fi profile's key (netsh wlan show profile key=clear).
    R"((?i)(Key Content\s*:\s*)[^\r\n]+)",
    // A PEM private-key block, to its end line or the end of the text.
    R"((?s)-----BEGIN[A-Z0-9 ]* PRIVATE KEY-----.*?(?:-----END[A-Z0-9 ]* PRIVATE KEY-----|$))",
    // Profile folders in device paths (\Device\HarddiskVolume3\Users\...).
    R"re((?i)(\\Device\\+[A-Za-z0-9_]+\\+Users\\+)[^\\\s"',;:]+)re",
    // Profile folders with forward slashes (C:/Users/...).
    R"re((?i)([A-Z]:/+Users/+)[^/\\\s"',;:]+)re",
    // A profile folder whose name holds a space, when a backslash or slash
    // follows it on the same line (C:\Users\John Smith\Documents).
    R"re((?i)([A-Z]:(?:\\+|/+)Users(?:\\+|/+))[^\\/\r\n\t"',;:]* [^\\/\r\n\t"',;:]*([\\/]))re",
};

/// The names of this computer's people that no report may carry (the user
/// name, profile folder names, the full name), as redaction uses them: lower
/// case, without duplicates, names shorter than 3 bytes or longer than 128
/// and common words left out (the other steps see to those). Built once at
/// start from what the platform layer collects.
struct knownNames {
  std::vector<std::string> Names;
};

/// The knownNames of the given identities (any case, in any order).
knownNames makeKnownNames(const std::vector<std::string>& identities);

/// Returns result with Output and Error redacted; Status is unchanged. Empty
/// texts are returned as they are.
taskResult sanitizeResult(taskResult result, const knownNames& names = {});

/// Returns text with secrets, e-mail addresses, the known names, profile
/// folder names, account names, service arguments and credentials redacted,
/// by the passes below in this order. Bytes that no pattern matches pass
/// through unchanged, whether or not they are valid UTF-8. Never fails.
std::string sanitizeOutput(std::string_view text, const knownNames& names = {});

/// Replaces each known name by "<user>" wherever it stands as a whole word,
/// in any case of its ASCII letters. A word ends at a byte that is not an
/// ASCII letter, digit or "_" and not part of a non-ASCII character; a JSON
/// escape before a name (\n, \t, \u0027) ends the word before it too.
std::string redactKnownNames(std::string_view text, const knownNames& names);

/// Replaces AWS access-key ids, GitHub, OpenAI and Slack tokens, bearer tokens,
/// JSON Web Tokens and the values of password/secret/key assignments; then
/// JSON members named like a secret, password switches, GitHub fine-grained
/// tokens, passwords in URLs, Basic authorizations, Wi-Fi keys and PEM
/// private keys. Keys that end in a secret word (DB_PASSWORD) are redacted
/// just before the bare keys, so that a value in JSON-escaped quotes is seen
/// whole.
std::string redactSecrets(std::string_view text);
/// Replaces every e-mail address by "<email>".
std::string redactEmails(std::string_view text);
/// Replaces the profile folder name after "X:\Users\" (one or more
/// backslashes each) by "<user>".
std::string redactUserHomePaths(std::string_view text);
/// Replaces the profile folder name in device paths
/// (\Device\HarddiskVolume3\Users\name) and in paths with forward slashes
/// (C:/Users/name), and the whole of a folder name that holds a space when a
/// backslash or slash follows it (C:\Users\John Smith\Documents).
std::string redactProfilePathForms(std::string_view text);
/// Replaces account names in "Key: value" lines of event and management
/// output and in JSON members of the same meaning (see redactUserValue).
std::string redactStructuredUsernames(std::string_view text);
/// Cuts service command lines ("PathName" lines and members) down to the
/// executable's path.
std::string redactServicePathArgs(std::string_view text);
/// Replaces the values of "Credential" lines and members by "[REDACTED]".
std::string redactCredentialLines(std::string_view text);

/// Returns the replacement for one account value, or nullopt when the value
/// is to be left as it is: empty, "-", an allow-listed service account, a
/// computer account ("...$"), a security identifier ("S-1-..."), or a
/// DOMAIN\account whose account is allow-listed. DOMAIN\name becomes
/// "DOMAIN\<user>"; anything else becomes "<user>".
std::optional<std::string> redactUserValue(std::string_view value);

/// Undoes the two escapes \\ and \" of a JSON string body; every other byte,
/// other escapes and a trailing backslash included, is copied unchanged.
std::string unescapeJSONString(std::string_view text);

/// Puts a backslash before every backslash and double quote; nothing else is
/// escaped.
std::string escapeJSONString(std::string_view text);

/// Returns the executable's part of a service command line: a leading quoted
/// path with its quotes (the whole text when the quote is never closed), else
/// the text up to the first ".exe" (any case), else up to the first space or
/// tab. Empty for an empty or blank text.
std::string extractExePath(std::string_view commandLine);

/// The bytes that redaction has examined on this thread so far (the finders'
/// scans and RE2's searches from the places they give): for tests that check
/// the work per input byte without a clock.
uint64_t redactionBytesExamined();

}  // namespace orvik
