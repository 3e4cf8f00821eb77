// Deterministic texts for redaction: a realistic task report of a chosen size
// and random texts built from the redaction patterns' own pieces. Used by the
// comparison tests and by the redaction benchmark. Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::corpus {

// A small fixed generator (splitmix64): the same texts on every platform.
struct rng {
  uint64_t State;
  uint64_t next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
};

inline std::string randomChars(rng& r, std::string_view alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[r.below(alphabet.size())]);
  return out;
}

constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

inline const char* const kUsers[] = {"ivan.horvat",   "ana.babic", "marko.kovac", "petra.novak", "josip.maric",
                                     "maja.juric",    "luka.knez", "ema.vukovic", "tomislav",    "admin",
                                     "Administrator", "SYSTEM",    "PC01$",       "-",           "LOCAL SERVICE"};
inline const char* const kDomains[] = {"CORP", "PC01", "NT AUTHORITY", "WORKGROUP", "."};

// JSON string escaping as ConvertTo-Json writes it for the characters used.
inline std::string jsonEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

inline std::string sectionHead(std::string_view name, std::string_view command) {
  return "## " + std::string(name) + "\nCommand: " + std::string(command) +
         "\nDuration: 1.42s\nStatus: ok\n\n--- STDOUT ---\n";
}

// One compressed-JSON event record per line, its message cut at 300
// characters as the event-log task does.
inline std::string eventLines(rng& r, size_t count) {
  std::string out =
      sectionHead("security-events", "powershell -NoProfile -Command Get-WinEvent ... | ConvertTo-Json -Compress");
  out += "[";
  for (size_t i = 0; i < count; ++i) {
    std::string message;
    unsigned id = 0;
    switch (r.below(5)) {
      case 0:
      case 1:
        id = 4624;
        message =
            "An account was successfully logged on.\r\n\r\nSubject:\r\n\tSecurity ID:\t\tS-1-5-18\r\n"
            "\tAccount Name:\t\tPC01$\r\n\tAccount Domain:\t\t" +
            std::string(r.pick(kDomains)) + "\r\n\tLogon ID:\t\t0x3E7\r\n\r\nLogon Information:\r\n\tLogon Type:\t\t" +
            std::to_string(2 + r.below(9)) + "\r\n\r\nNew Logon:\r\n\tSecurity ID:\t\tS-1-5-21-" +
            std::to_string(r.next() % 1000000000) + "\r\n\tAccount Name:\t\t" + r.pick(kUsers) +
            "\r\n\tAccount Domain:\t\tCORP\r\n\tLogon ID:\t\t0x" + std::to_string(r.below(99999)) +
            "\r\n\r\nProcess Information:\r\n\tProcess ID:\t\t0x2f4\r\n\tProcess Name:\t\t"
            "C:\\Windows\\System32\\svchost.exe\r\n";
        break;
      case 2:
        id = 4625;
        message =
            "An account failed to log on.\r\n\r\nSubject:\r\n\tSecurity ID:\t\tS-1-0-0\r\n\tAccount Name:\t\t-\r\n"
            "\r\nAccount For Which Logon Failed:\r\n\tSecurity ID:\t\tS-1-0-0\r\n\tAccount Name:\t\t" +
            std::string(r.pick(kUsers)) + "\r\n\tAccount Domain:\t\t" + r.pick(kDomains) +
            "\r\n\r\nFailure Information:\r\n\tFailure Reason:\t\tUnknown user name or bad password.\r\n";
        break;
      case 3:
        id = 7036;
        message =
            "The Windows Update service entered the " + std::string(r.chance(50) ? "running" : "stopped") + " state.";
        break;
      default:
        id = 4648;
        message =
            "A logon was attempted using explicit credentials.\r\n\r\nSubject:\r\n\tSecurity ID:\t\tS-1-5-21-1\r\n"
            "\tAccount Name:\t\t" +
            std::string(r.pick(kUsers)) +
            "\r\n\tAccount Domain:\t\tCORP\r\n\r\n"
            "Account Whose Credentials Were Used:\r\n\tAccount Name:\t\t" +
            r.pick(kUsers) +
            "@corp.example.hr"
            "\r\n\tAccount Domain:\t\tCORP\r\n\tUser Name:\t\t" +
            r.pick(kDomains) + "\\" + r.pick(kUsers) + "\r\n";
    }
    if (message.size() > 300) message.resize(300);
    out += (i ? ",\r\n" : "");
    out += R"({"TimeCreated":"\/Date()" + std::to_string(1700000000000ull + r.below(1000000000)) + R"()\/","Id":)" +
           std::to_string(id) +
           R"(,"LevelDisplayName":"Information","ProviderName":"Microsoft-Windows-Security-Auditing","Message":")" +
           jsonEscaped(message) + R"("})";
  }
  return out + "]\n";
}

inline std::string ipconfigText(rng& r) {
  std::string out = sectionHead("ipconfig", "cmd /c ipconfig /all");
  out +=
      "\r\nWindows IP Configuration\r\n\r\n   Host Name . . . . . . . . . . . . : PC01\r\n"
      "   Primary Dns Suffix  . . . . . . . : corp.example.hr\r\n   Node Type . . . . . . . . . . . . : Hybrid\r\n"
      "   IP Routing Enabled. . . . . . . . : No\r\n   WINS Proxy Enabled. . . . . . . . : No\r\n";
  for (int adapter = 0; adapter < 3; ++adapter) {
    out += "\r\nEthernet adapter Ethernet " + std::to_string(adapter) +
           ":\r\n\r\n   Connection-specific DNS Suffix  . : corp.example.hr\r\n"
           "   Description . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-LM\r\n"
           "   Physical Address. . . . . . . . . : 00-15-5D-" +
           randomChars(r, "0123456789ABCDEF", 2) + "-4A-0" + std::to_string(adapter) +
           "\r\n   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
           "   Autoconfiguration Enabled . . . . : Yes\r\n"
           "   IPv4 Address. . . . . . . . . . . : 10.0." +
           std::to_string(r.below(255)) + "." + std::to_string(r.below(255)) +
           "(Preferred)\r\n   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
           "   Lease Obtained. . . . . . . . . . : Monday, 3 March 2025 08:12:44\r\n"
           "   Default Gateway . . . . . . . . . : 10.0.0.1\r\n   DNS Servers . . . . . . . . . . . : 10.0.0.10\r\n"
           "                                       10.0.0.11\r\n   NetBIOS over Tcpip. . . . . . . . : Enabled\r\n";
  }
  return out;
}

inline const char* const kServices[][3] = {
    {"AdobeARMservice", "Adobe Acrobat Update Service",
     R"("C:\Program Files (x86)\Common Files\Adobe\ARM\1.0\armsvc.exe")"},
    {"Dnscache", "DNS Client", R"(C:\WINDOWS\system32\svchost.exe -k NetworkService -p)"},
    {"Spooler", "Print Spooler", R"(C:\WINDOWS\System32\spoolsv.exe)"},
    {"postgresql-x64-15", "postgresql-x64-15",
     R"("C:\Program Files\PostgreSQL\15\bin\pg_ctl.exe" runservice -N "postgresql-x64-15" -D "C:\Program Files\PostgreSQL\15\data" -w)"},
    {"FlexLM", "FlexNet Licensing Service", R"(C:\Tools\lmgrd --port 27000 -c C:\Users\ivan.horvat\license.dat)"},
    {"wuauserv", "Windows Update", R"(C:\WINDOWS\system32\svchost.exe -k netsvcs -p)"},
};

// Get-CimInstance Win32_Service | Format-List, and the same as JSON.
inline std::string serviceList(rng& r, size_t count) {
  std::string out = sectionHead("services", "powershell -NoProfile -Command Get-CimInstance Win32_Service | fl");
  std::string json = "[";
  for (size_t i = 0; i < count; ++i) {
    const auto& svc = r.pick(kServices);
    const std::string startName = r.chance(70)   ? "LocalSystem"
                                  : r.chance(50) ? "NT AUTHORITY\\NetworkService"
                                                 : std::string(r.pick(kDomains)) + "\\" + r.pick(kUsers);
    out += "\r\nName        : " + std::string(svc[0]) + "\r\nDisplayName : " + svc[1] +
           "\r\nState       : Running\r\nStartMode   : Auto\r\nStartName   : " + startName +
           "\r\nPathName    : " + svc[2] + "\r\nProcessId   : " + std::to_string(r.below(20000)) + "\r\n";
    json += std::string(i ? "," : "") + R"({"Name":")" + svc[0] + R"(","State":"Running","StartName":")" +
            jsonEscaped(startName) + R"(","PathName":")" + jsonEscaped(svc[2]) + R"("})";
  }
  return out + "\r\n" + json + "]\r\n";
}

// Directory listings under profile folders, with now and then a secret, an
// e-mail address or a credential in a configuration line; with addedSecrets
// also the secrets and profile paths that only the later steps catch.
inline std::string fileAndConfigLines(rng& r, size_t count, bool addedSecrets) {
  std::string out = sectionHead("temp-files", "powershell -NoProfile -Command Get-ChildItem ...");
  for (size_t i = 0; i < count; ++i) {
    size_t kind = r.below(16);
    // Two kinds of line that hold the secrets and paths the fifteen
    // patterns miss, in place of two of the listing lines.
    if (addedSecrets && kind >= 14) kind += 6;
    switch (kind) {
      case 0:
        out += "config: ApiKey=" + randomChars(r, kAlnum, 24) + "; region=eu-central-1\r\n";
        break;
      case 1:
        out += "aws_access_key_id = AKIA" + randomChars(r, kUpperDigits, 16) + "\r\n";
        break;
      case 2:
        out += "Authorization: Bearer " + randomChars(r, kAlnum, 32) + "\r\n";
        break;
      case 3:
        out += "Contact: " + std::string(r.pick(kUsers)) + "@corp.example.hr, helpdesk@example.com\r\n";
        break;
      case 4:
        out += "git remote: https://ghp_" + randomChars(r, kAlnum, 36) + "@github.example/repo.git\r\n";
        break;
      case 5:
        out += "Credential : " + std::string(r.pick(kDomains)) + "\\svc-backup\r\n";
        break;
      case 6:
        out += "token=eyJhbGciOiJIUzI1NiJ9." + randomChars(r, kAlnum, 24) + "." + randomChars(r, kAlnum, 22) + "\r\n";
        break;
      case 7:
        out += "notify: slack xoxb-" + randomChars(r, "0123456789", 12) + "-" + randomChars(r, kAlnum, 24) +
               " OPENAI_API_KEY=sk-proj-" + randomChars(r, kAlnum, 40) + "\r\n";
        break;
      case 8:
        out += R"({"TaskName":"Backup","Principal":")" + std::string(r.pick(kUsers)) +
               R"(","Credential":"CORP\\svc-backup","UserName":"CORP\\)" + r.pick(kUsers) + "\"}\r\n";
        break;
      case 20:
        out += R"({"Name":"Sync.lnk","Arguments":"-user ana -password=\")" + randomChars(r, kAlnum, 10) +
               R"( x\" -pw )" + randomChars(r, kAlnum, 8) + R"("})" + "\r\n";
        break;
      case 21:
        out += "DB_PASSWORD=" + randomChars(r, kAlnum, 12) + " src=ftp://ana:" + randomChars(r, kAlnum, 9) +
               "@10.0.0.5/ C:/Users/" + r.pick(kUsers) + "/x \\Device\\HarddiskVolume3\\Users\\" + r.pick(kUsers) +
               "\\y C:\\Users\\John Smith\\Documents\r\n";
        break;
      default:
        out += "-a----        3.3.2025.     08:" + std::to_string(10 + r.below(50)) + "  " +
               std::to_string(r.below(9999999)) + " C:\\Users\\" + r.pick(kUsers) + "\\AppData\\Local\\Temp\\" +
               randomChars(r, kAlnum, 8) + ".tmp\r\n";
    }
  }
  return out;
}

// Output that no pattern matches: a routing table and an application list.
inline std::string plainLines(rng& r, size_t count) {
  std::string out = sectionHead("route", "cmd /c route print");
  for (size_t i = 0; i < count; ++i) {
    if (r.chance(50)) {
      out += "          0.0.0.0          0.0.0.0         10.0.0.1       10.0.0." + std::to_string(r.below(255)) +
             "     25\r\n";
    } else {
      out += "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38." + std::to_string(r.below(99999)) +
             "  Microsoft Corporation  Čvor Šibenik đak\r\n";
    }
  }
  return out;
}

// A report of at least `bytes` bytes: a cycle of event records, ipconfig,
// services, file listings and plain output, the same for every call.
inline std::string realisticReport(size_t bytes, bool addedSecrets = false) {
  rng r{20250303};
  std::string out = "# diagnostics\n\n";
  while (out.size() < bytes) {
    out += eventLines(r, 40);
    out += ipconfigText(r);
    out += serviceList(r, 30);
    out += fileAndConfigLines(r, 80, addedSecrets);
    out += plainLines(r, 60);
  }
  return out;
}

// The pieces of the patterns: key words in several cases, separators, quotes,
// escapes as compressed JSON writes them, token prefixes, word runs, invalid
// bytes.
inline constexpr std::string_view kPieces[] = {
    "Account Name",
    "account name",
    "User Name",
    "UserName",
    "Security ID",
    "Logon Account",
    "Account Domain",
    "Subject Account Name",
    "Subject\r\nAccount  Name",
    "\"AccountName\"",
    "\"ClientUserName\"",
    "\"UserName\"",
    "\"User Name\"",
    "\"startname\"",
    "\"StartName\"",
    "\"LogonAccount\"",
    "\"AccountDomain\"",
    "PathName",
    "pathname",
    "\"PathName\"",
    "\"pathname\"",
    "Credential",
    "\"Credential\"",
    "password",
    "Passwd",
    "pwd",
    "secret",
    "api_key",
    "API-KEY",
    "accesskey",
    "auth-token",
    "client_secret",
    "bearer",
    "BEARER ",
    "AKIA",
    "ghp_",
    "gho_",
    "sk-",
    "sk-proj-",
    "xoxb-",
    "xoxz-",
    "eyJ",
    "eyJhbGciOiJIUzI1NiJ9.",
    "@",
    "@corp.example.hr",
    "C:\\Users\\",
    "c:\\\\users\\\\",
    "D:\\USERS\\\\",
    ":",
    "=",
    " = ",
    ": ",
    "\t",
    "\t\t",
    "\r\n",
    "\n",
    "\r",
    " ",
    "  ",
    "\f",
    "\v",
    ",",
    ";",
    "}",
    "]",
    "{",
    "[",
    "\"",
    "'",
    "\"}",
    "\"]",
    "\",",
    "$",
    "-",
    ".",
    "_",
    "\\",
    "\\\\",
    "\\\"",
    "\\r\\n",
    "\\t",
    "\\t\\t",
    "\\n",
    "\\u00e9",
    ".exe",
    ".EXE",
    "svchost.exe -k netsvcs",
    "\"C:\\Program Files\\A\\a.exe\" -x",
    "S-1-5-18",
    "s-1-5-21",
    "SYSTEM",
    "LocalSystem",
    "NT AUTHORITY\\SYSTEM",
    "NT SERVICE",
    "PC01$",
    "CORP\\",
    "ivan.horvat",
    "ana",
    "ABCDEFGHIJKLMNOP",
    "abcdefghijklmnopqrstuvwxyz",
    "0123456789",
    "Ab9_",
    "x.y-z",
    "%+",
    "\xFF",
    "\x80",
    "\xC3",
    "\xC3\xA9",
    "Čvor",
    "\0",
    // The steps that follow the fifteen.
    "DB_PASSWORD",
    "AdminPassword",
    "smtp.password",
    "PwdLastSet",
    "account_key",
    "SharedAccessKey",
    "=\\\"",
    "\\\"",
    "-pw ",
    "--password ",
    "/pw:",
    "/Password:",
    "/p:",
    "-",
    "\"client_secret\"",
    "github_pat_",
    "github_pat_0123456789abcdefghijAB_",
    "://",
    "ftp://",
    "https://ana:",
    "@10.0.0.5/",
    "Authorization: Basic ",
    "authorization=",
    "YW5hOkh1bnRlcjI=",
    "Key Content",
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----END RSA PRIVATE KEY-----",
    "-----BEGIN",
    "\\Device\\HarddiskVolume3\\Users\\",
    "\\device\\",
    "C:/Users/",
    "c://users//",
    "/",
    "John Smith",
    "\\\\?\\",
};

// The trigger bytes and prefixes of the redaction steps' finders.
inline const char* const kHostilePrefixes[] = {
    "0123456789ABCDEF",
    "B\n",
    "Backup\n",
    "-----BEGIN ",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----\n",
    "PuTTY-User-Key-File-3: ssh-rsa\nPrivate-Lines: 2\n",
    "AKIA",
    "ghp_",
    "gh",
    "sk-",
    "sk_live_",
    "xox",
    "xoxb-",
    "bearer ",
    "BEARER\t",
    "eyJ",
    "eyJaaaaaaaaaaaa.",
    "password",
    "password=",
    "Password: a ",
    "pwd=\\\"",
    "lozinka:",
    ":",
    "=",
    "\"",
    "'",
    "\\",
    "\\\\",
    "@",
    "a@",
    ".@",
    "a.",
    "://",
    "a://",
    "a://b:",
    "?sig=",
    "&token=",
    ":\\",
    "C:\\",
    "C:\\Users\\",
    "C:\\Users\\a b",
    "C:/Users/",
    "\\\\pc\\C$\\Users\\",
    "\\Device\\",
    "-p",
    "/p",
    "-pw ",
    "--password ",
    "-P ",
    "/RP ",
    "/pass:",
    "-u a:",
    "net use ",
    "\\\\s\\x a ",
    "'a' -AsPlainText ",
    "github_pat_",
    "Authorization: Basic ",
    "Key Content",
    "PathName",
    "\"PathName\":\"",
    "Credential",
    "\"Credential\":\"",
    "Account Name:",
    "Subject Account Name",
    "\"UserName\":\"",
    "for user ",
    "log on as ",
    "FIRMA\\",
    "user=",
    "REG_SZ    ",
    "<Password>",
    "<Value>",
    "<keyMaterial>",
    "<add key=\"ApiKey\" value=\"",
    "Cookie: ",
    "Server={",
    "\\u003c",
    "\\r\\n",
    "\\t",
    " ",
    "\t",
    "\r\n",
    "\xC2\xA0",
    "\xEF\xBC\x9A",
    "HR12",
    "12345678903 ",
    "\xC3\xA9",
};

// Hostile inputs for redaction: one unit repeated to the size wanted. Every
// ASCII letter and digit on its own, upper-case hex, and the bytes and
// prefixes that each step's finder looks for, so that a finder which looks
// far ahead for every candidate shows at once (as a bearer finder did,
// looking for a lower-case "b" to the end of the text for every "B").
inline std::vector<std::string> hostileUnits() {
  std::vector<std::string> units;
  for (char c = 'a'; c <= 'z'; ++c) units.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) units.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) units.emplace_back(1, c);
  for (const char* unit : kHostilePrefixes) units.emplace_back(unit);
  return units;
}

inline std::string repeatedTo(std::string_view unit, size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out.append(unit);
  out.resize(size);
  return out;
}

// A random text of up to maxPieces pieces.
inline std::string randomRedactionText(rng& r, size_t maxPieces) {
  std::string out;
  const size_t n = r.below(maxPieces + 1);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view piece = kPieces[r.below(std::size(kPieces))];
    // "\0" as a literal is an empty view; it stands for the NUL byte.
    if (piece.empty()) {
      out.push_back('\0');
    } else {
      out.append(piece);
    }
  }
  return out;
}

}  // namespace orvik::corpus
