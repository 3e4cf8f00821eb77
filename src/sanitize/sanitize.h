#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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

/// Returns result with Output and Error redacted; Status is unchanged. Empty
/// texts are returned as they are.
taskResult sanitizeResult(taskResult result);

/// Returns text with secrets, e-mail addresses, profile folder names, account
/// names, service arguments and credentials redacted, by the six passes below
/// in this order. Bytes that no pattern matches pass through unchanged,
/// whether or not they are valid UTF-8. Never fails.
std::string sanitizeOutput(std::string_view text);

/// Replaces AWS access-key ids, GitHub, OpenAI and Slack tokens, bearer tokens,
/// JSON Web Tokens and the values of password/secret/key assignments.
std::string redactSecrets(std::string_view text);
/// Replaces every e-mail address by "<email>".
std::string redactEmails(std::string_view text);
/// Replaces the profile folder name after "X:\Users\" (one or more
/// backslashes each) by "<user>".
std::string redactUserHomePaths(std::string_view text);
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

}  // namespace orvik
