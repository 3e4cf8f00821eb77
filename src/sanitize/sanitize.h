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
    "system",          "localsystem",      "local system",         "localservice",    "local service", "networkservice",
    "network service", "trustedinstaller", "nt authority\\system", "anonymous logon", "nt service",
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

// The words that name a secret, lower case, every spelling: the one list from
// which the added key patterns ("{SECRET}" in them) and their finders'
// keywords are made. Croatian Windows and its programs say lozinka and
// zaporka.
inline constexpr std::array<std::string_view, 21> secretWords = {
    "password",      "passwd",        "pwd",        "secret",      "apikey",      "api_key",    "api-key",
    "accesskey",     "access_key",    "access-key", "authtoken",   "auth_token",  "auth-token", "clientsecret",
    "client_secret", "client-secret", "accountkey", "account_key", "account-key", "lozinka",    "zaporka",
};

/// Returns pattern with every "{SECRET}" replaced by a group of the
/// alternatives of secretWords.
std::string withSecretWords(std::string_view pattern);

// The redaction steps that follow the fifteen: secrets and profile paths that
// those miss (same syntax and mode, "{SECRET}" expanded by withSecretWords).
// sanitizeOutput says where each runs.
inline constexpr std::array<std::string_view, 11> addedRedactionPatterns = {
    // A key that ends in a secret word after any run of letters, digits, "_",
    // "-" and "." (DB_PASSWORD, AdminPassword, smtp.password), and its value,
    // which may stand in JSON-escaped quotes (\"...\"), unclosed when the
    // string was cut short. An unquoted value ends before a JSON escape of a
    // quote, a line break, a tab or a \u character, so that it never takes
    // half an escape with it.
    R"re((?i)([A-Za-z0-9_.\-]*{SECRET})\s*[=:]\s*(?:\\"(?:[^"\\]|\\[^"])*(?:\\")?|"[^"]+"|'[^']+'|(?:[^\s",;}\\]|\\[^\s",;}rntu])+))re",
    // A JSON member named like a secret, with its string value.
    R"re((?i)("[A-Za-z0-9_.\-]*{SECRET}"\s*:\s*)"(?:[^"\\]|\\.)*")re",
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
    R"re((?i)([A-Z]:(?:\\+|/+)Users(?:\\+|/+))[^\\/\r\n\t"',;: ]+(?: [^\\/\r\n\t"',;: ]+)+([\\/"'\t\r\n]|$))re",
};

// The other steps added after a review of what passed unredacted: vendor
// tokens by their published prefixes, and private-key blocks that the PEM
// step does not know, one row each. Every match of a row starts with its
// keyword (in any case with Fold); one pass over the text finds which
// keywords occur before any row's pattern runs, so the table can grow
// without slowing a report that holds none.
struct vendorTokenRow {
  std::string_view Name;
  std::string_view Keyword;
  std::string_view Pattern;
  std::string_view Replacement;
  bool Fold = false;
};
inline constexpr vendorTokenRow vendorTokenRows[] = {
    {"Stripe live secret key", "sk_live_", R"(\bsk_live_[0-9A-Za-z]{16,}\b)", "[STRIPE-KEY-REDACTED]"},
    {"Stripe test secret key", "sk_test_", R"(\bsk_test_[0-9A-Za-z]{16,}\b)", "[STRIPE-KEY-REDACTED]"},
    {"Stripe live restricted key", "rk_live_", R"(\brk_live_[0-9A-Za-z]{16,}\b)", "[STRIPE-KEY-REDACTED]"},
    {"Stripe test restricted key", "rk_test_", R"(\brk_test_[0-9A-Za-z]{16,}\b)", "[STRIPE-KEY-REDACTED]"},
    {"Stripe webhook secret", "whsec_", R"(\bwhsec_[0-9A-Za-z]{24,}\b)", "[STRIPE-KEY-REDACTED]"},
    {"Google API key", "AIza", R"(\bAIza[0-9A-Za-z_\-]{35})", "[GOOGLE-KEY-REDACTED]"},
    {"Google OAuth client secret", "GOCSPX-", R"(\bGOCSPX-[0-9A-Za-z_\-]{20,})", "[GOOGLE-KEY-REDACTED]"},
    {"Google OAuth refresh token", "1//0", R"(\b1//0[0-9A-Za-z_\-]{30,})", "[GOOGLE-TOKEN-REDACTED]"},
    {"GitLab personal access token", "glpat-", R"(\bglpat-[0-9A-Za-z_\-]{20,})", "[GITLAB-TOKEN-REDACTED]"},
    {"GitLab runner token", "glrt-", R"(\bglrt-[0-9A-Za-z_\-]{20,})", "[GITLAB-TOKEN-REDACTED]"},
    {"GitLab deploy token", "gldt-", R"(\bgldt-[0-9A-Za-z_\-]{20,})", "[GITLAB-TOKEN-REDACTED]"},
    {"GitHub refresh token", "ghr_", R"(\bghr_[A-Za-z0-9_]{30,}\b)", "[GITHUB-TOKEN-REDACTED]"},
    {"npm access token", "npm_", R"(\bnpm_[A-Za-z0-9]{36}\b)", "[NPM-TOKEN-REDACTED]"},
    {"SendGrid API key", "SG.", R"(\bSG\.[A-Za-z0-9_\-]{16,32}\.[A-Za-z0-9_\-]{16,64})", "[SENDGRID-KEY-REDACTED]"},
    {"Slack app token", "xapp-", R"(\bxapp-[0-9]+-[A-Za-z0-9\-]{10,}\b)", "[SLACK-TOKEN-REDACTED]"},
    {"Slack incoming webhook", "hooks.slack.com/services/", R"(hooks\.slack\.com/services/[A-Za-z0-9_/\-]+)",
     "hooks.slack.com/services/[REDACTED]"},
    {"Hugging Face token", "hf_", R"(\bhf_[A-Za-z0-9]{34,}\b)", "[HUGGINGFACE-TOKEN-REDACTED]"},
    {"PyPI token", "pypi-AgEI", R"(\bpypi-AgEI[A-Za-z0-9_\-]{50,})", "[PYPI-TOKEN-REDACTED]"},
    {"DigitalOcean personal token", "dop_v1_", R"(\bdop_v1_[a-f0-9]{64}\b)", "[DIGITALOCEAN-TOKEN-REDACTED]"},
    {"DigitalOcean OAuth token", "doo_v1_", R"(\bdoo_v1_[a-f0-9]{64}\b)", "[DIGITALOCEAN-TOKEN-REDACTED]"},
    {"DigitalOcean refresh token", "dor_v1_", R"(\bdor_v1_[a-f0-9]{64}\b)", "[DIGITALOCEAN-TOKEN-REDACTED]"},
    {"Shopify access token", "shpat_", R"(\bshpat_[a-fA-F0-9]{32}\b)", "[SHOPIFY-TOKEN-REDACTED]"},
    {"Shopify shared secret", "shpss_", R"(\bshpss_[a-fA-F0-9]{32}\b)", "[SHOPIFY-TOKEN-REDACTED]"},
    {"Atlassian API token", "ATATT3", R"(\bATATT3[A-Za-z0-9_\-=]{100,})", "[ATLASSIAN-TOKEN-REDACTED]"},
    {"Mailgun API key", "key-", R"(\bkey-[0-9a-f]{32}\b)", "[MAILGUN-KEY-REDACTED]"},
    // Tokens with "+", "/" and "=" that the bearer step ends early.
    {"bearer token, base64", "bearer", R"((?i)\bbearer\s+[A-Za-z0-9._~+/\-]{16,}=*)", "Bearer [REDACTED]", true},
    {"PGP private key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----",
     R"((?s)-----BEGIN PGP PRIVATE KEY BLOCK-----.*?(?:-----END PGP PRIVATE KEY BLOCK-----|$))",
     "[PRIVATE-KEY-REDACTED]"},
    {"PuTTY private key lines",
     "Private-Lines:", R"((?m)Private-Lines:[ \t]*[0-9]+\r?\n(?:[A-Za-z0-9+/=]+(?:\r?\n|$))*)",
     "Private-Lines: [PRIVATE-KEY-REDACTED]\n"},
};

// Secrets in structured values ("{SECRET}" expanded by withSecretWords; "<"
// and ">" also as PowerShell 5.1's \u003c and \u003e). Each has the key
// and what stays in its first group and the value in its second.
inline constexpr std::array<std::string_view, 9> structuredSecretPatterns = {
    // 0: a connection-string value in braces, which may hold ";" ("}}" is a
    // brace inside); at most 200 bytes on one line, so that an unclosed brace
    // is not followed to the end of the text from every key.
    R"re((?i)([A-Za-z0-9_.\-]*{SECRET})([ \t]*=[ \t]*)(\{(?:[^}\r\n]|\}\}){0,200}\}))re",
    // 1: a connection-string value with blanks, which runs to the ";" (and
    // never past an "=", where the next key would begin).
    R"re((?i)([A-Za-z0-9_.\-]*{SECRET})([ \t]*=[ \t]*)([^;"'\r\n{\\ \t=][^;"\r\n\\=]* [^;"\r\n\\=]*);)re",
    // 2: a "Password:" label (leader dots as ipconfig prints them, a no-break
    // space, a full-width colon): its value is the rest of the line, or of
    // the JSON string it stands in.
    R"re((?i)\b([A-Za-z0-9_.\-]*{SECRET})((?:[ \t]|\xC2\xA0)*(?:\.[ \t]*)*(?::|\xEF\xBC\x9A)(?:[ \t]|\xC2\xA0)*)([^\s"'\\](?:(?:[^\r\n"\\]|\\[^rnt"u])*[^\s"\\])?))re",
    // 3: a registry value whose name ends in a secret word, as reg query
    // prints it.
    R"re((?i)((?:^|[\r\n])[ \t]+[A-Za-z0-9_.\- ]*{SECRET}[ \t]+REG_(?:SZ|EXPAND_SZ|MULTI_SZ)[ \t]+)()([^\r\n]*[^\s]))re",
    // 4: an XML element named like a secret, or a Wi-Fi profile's key.
    R"re((?i)((?:<|\\u003c)[A-Za-z0-9_:.\-]*(?:{SECRET}|keymaterial|passphrase)(?:>|\\u003e))()((?:[^<\\]|\\[^u])+))re",
    // 5: the <Value> of an unattend.xml password element.
    R"re((?i)((?:<|\\u003c)[A-Za-z0-9_:.\-]*{SECRET}(?:>|\\u003e)\s*(?:<|\\u003c)Value(?:>|\\u003e))()((?:[^<\\]|\\[^u])+))re",
    // 6: the value of an <add key="..."> whose key names a secret.
    R"re((?i)((?:<|\\u003c)add\s+key\s*=\s*\\?["'][A-Za-z0-9_.:\-]*(?:{SECRET}|token|connectionstring)\\?["']\s+value\s*=\s*\\?["'])()((?:[^"'\\<]|\\[^"u'])+))re",
    // 7: Cookie and Set-Cookie headers.
    R"re((?i)\b((?:set-)?cookie[ \t]*:[ \t]*)()((?:[^\r\n"\\]|\\[^rn"])+))re",
    // 8: URL query and fragment parameters named like secrets (the "&" also
    // as 5.1's \u0026).
    R"re((?i)((?:[?&#;]|\\u0026)(?:sig|signature|key|token|access_token|refresh_token|id_token|client_secret|password|passwd|pwd|api_key|apikey|secret|auth)=)()([^&#;\s"'<>\\]+))re",
};

// Account names in prose and in fields that hold one: group 1 is what stays
// before the account, group 2 the account.
inline constexpr std::array<std::string_view, 4> accountPatterns = {
    // 0: log on as, for user, owned by, run as, installed by.
    R"re((?i)\b((?:log(?:\s*on|\s*in)?\s+as|for\s+user|owned\s+by|run\s*as|installed\s+by)\s*[:=]?\s*(?:'|\\u0027|\\"|")?)((?:[A-Za-z0-9._\-]+\\+)?[A-Za-z0-9._\-$]*[A-Za-z0-9_\-$](?:@[A-Za-z0-9.\-]*[A-Za-z0-9])?))re",
    // 1: user= and User Id= (connection strings, URLs, logs).
    R"re((?i)\b(user(?:[ _]?id)?[ \t]*=[ \t]*)([^\s;,"'&\\]+(?:\\+[^\s;,"'&\\]+)?))re",
    // 2: "Key: value" fields that hold an account.
    R"re((?i)\b((?:Installed\s*By|Owner|Run\s*As\s*User|Author|Created\s*By|Last\s*Logged\s*On\s*User)[ \t]*[:=][ \t]*)((?:[^\r\n,;"\\]|\\[^rnt"u\r\n])*[^\s,;"\\]))re",
    // 3: JSON members that hold an account.
    R"re((?i)("(?:InstalledBy|Owner|RunAs|RunAsUser|UserId|User|Author|CreatedBy|ModifiedBy|LastLoggedOnUser|LastLoggedOnSAMUser|LastLoggedOnDisplayName)"\s*:\s*")((?:[^"\\]|\\.)+)")re",
};

// Profile folders on shares and in older layouts: administrative shares
// (\\PC01\C$\Users\name), home and redirected-folder shares
// (\\fs01\home$\name), and C:\Documents and Settings\name.
inline constexpr std::array<std::string_view, 2> sharedProfilePathPatterns = {
    R"re((?i)(\\\\+[A-Za-z0-9_.\-]+\\+(?:[A-Z]\$\\+(?:Users|Documents and Settings)|[A-Za-z0-9_.\-]*(?:home|user|profile|redirect)[A-Za-z0-9_.\-]*\$?)\\+)[^\\\s"',;:$]+)re",
    R"re((?i)([A-Z]:\\+Documents and Settings\\+)[^\\\s"',;:]+)re",
};

// How a password switch carries its value: glued to the switch (-pSecret,
// /pass:Secret), as the next word (-P Secret; "--password=x" too), as the
// part after ":" of the next word (curl -u user:Secret), as the word before
// it (ConvertTo-SecureString 'Secret' -AsPlainText); or an account glued or
// next (/user:FIRMA\ana, /RU FIRMA\ana), which keeps its domain.
enum class switchForm { glued, next, userColonPassword, before, accountGlued, accountNext };

// One row per switch: the tool it belongs to (its program name in lower
// case, without ".exe"; empty for any tool), the switch, its form, and
// whether its case matters (7-Zip's -p is not -P).
struct commandLinePasswordRow {
  std::string_view Tool;
  std::string_view Switch;
  switchForm Form;
  bool CaseSensitive = false;
};
inline constexpr commandLinePasswordRow commandLinePasswordRows[] = {
    {"cmdkey", "/p:", switchForm::glued},
    {"net", "/p:", switchForm::glued},  // as /pass:; /p:yes is /persistent:yes, a flag
    {"", "/pass:", switchForm::glued},
    {"", "/password:", switchForm::glued},
    {"", "/pw:", switchForm::glued},
    {"", "/pwd:", switchForm::glued},
    {"", "-pw", switchForm::next},  // PuTTY, plink, pscp
    {"", "-pwd", switchForm::next},
    {"", "--password", switchForm::next},
    {"", "-Password", switchForm::next},  // PowerShell
    {"", "-AsPlainText", switchForm::before},
    {"convertto-securestring", "-String", switchForm::next},
    {"schtasks", "/RP", switchForm::next},
    {"schtasks", "/P", switchForm::next},
    {"sqlcmd", "-P", switchForm::next, true},
    {"osql", "-P", switchForm::next, true},
    {"bcp", "-P", switchForm::next, true},
    {"7z", "-p", switchForm::glued, true},
    {"7za", "-p", switchForm::glued, true},
    {"7zr", "-p", switchForm::glued, true},
    {"7zg", "-p", switchForm::glued, true},
    {"rar", "-p", switchForm::glued, true},
    {"unrar", "-p", switchForm::glued, true},
    {"winrar", "-p", switchForm::glued, true},
    {"mysql", "-p", switchForm::glued, true},
    {"mysqldump", "-p", switchForm::glued, true},
    {"psexec", "-p", switchForm::next, true},
    {"openssl", "-pass", switchForm::next},
    {"openssl", "-passin", switchForm::next},
    {"openssl", "-passout", switchForm::next},
    {"curl", "-u", switchForm::userColonPassword, true},
    {"curl", "--user", switchForm::userColonPassword},
    {"", "/user:", switchForm::accountGlued},  // net use, runas
    {"", "/u:", switchForm::accountGlued},
    {"schtasks", "/RU", switchForm::accountNext},
    {"schtasks", "/U", switchForm::accountNext},
    {"psexec", "-u", switchForm::accountNext, true},
};

/// True when a secret key's value is a flag or a date, which says nothing
/// secret: empty, True, False, Yes, No, Never, None, On, Off, Enabled,
/// Disabled, Da, Ne (in any case, quotes around it ignored), or a date with
/// an optional time (3.3.2025., 2025-03-04T09:15:02, 04/03/2025 09:15).
bool isFlagValue(std::string_view value);

/// The replacement of one account found in prose or a field: a name@domain
/// keeps its domain, DOMAIN\name its domain (see redactUserValue); nullopt
/// for a built-in account or group (NT AUTHORITY, BUILTIN, NT SERVICE) and for
/// common words that stand where an account could ("log on as a service").
std::optional<std::string> redactAccount(std::string_view value);

/// The replacement of an e-mail address matched at start in text: when a
/// JSON \u escape stands just before it (\u003cana@firma.hr\u003e), the
/// escape's letters are not part of the address and stay.
std::string emailReplacement(std::string_view text, size_t start, std::string_view match);

/// True when digits are an IBAN whose check digits hold (ISO 13616, mod 97),
/// blanks ignored.
bool isValidIban(std::string_view text);

/// True when the value of a key pattern's match is to stay: a flag or a date
/// (isFlagValue), or a value that an earlier step has already redacted
/// ("[REDACTED]" and what follows it, which the bare-key step would otherwise
/// take to the next blank, escapes and all).
bool keepsSecretValue(std::string_view value);

/// The value in a match of a key pattern whose key is the first keyLength
/// bytes: after white space, ":" or "=", and white space.
std::string_view secretValueAfterKey(std::string_view match, size_t keyLength);

/// True when the eleven digits at start of text are an OIB (isValidOib) and
/// not a size or a count (after "size", "length", "bytes", "free" or
/// "capacity" on the same line, within 40 bytes).
bool isOibAt(std::string_view text, size_t start);

/// True when eleven digits are a Croatian personal identification number
/// (OIB): the last digit is the ISO 7064 MOD 11,10 check of the first ten.
bool isValidOib(std::string_view digits);

/// Replaces the passwords of command lines by "[REDACTED]", by the switch
/// table of the tools that take them (commandLinePasswordRows): a quoted
/// value whole, an unquoted one to the next blank. Also the account of
/// /user: and /RU switches, as redactAccount does.
std::string redactCommandLinePasswords(std::string_view text);
/// The same into out, which it replaces; false, with out left alone, when
/// nothing is replaced.
bool redactCommandLinePasswordsInto(std::string_view text, std::string& out);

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
