#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"

namespace orvik {

// Account names (lower case) that the user-name rule never replaces: built-in
// service accounts, whose names say nothing about the person at the desk.
inline constexpr std::array<std::string_view, 11> serviceAccountAllowList = {
    "system",          "localsystem",      "local system",         "localservice",
    "local service",   "networkservice",   "network service",      "trustedinstaller",
    "nt authority\\system", "anonymous logon", "nt service",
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
