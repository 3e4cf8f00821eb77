#include "sanitize/sanitize.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvik {
namespace {

struct redactionCase {
  const char* Name;
  std::string In;
  std::string Want;
};

void expectRedacts(const redactionCase* begin, const redactionCase* end) {
  for (const redactionCase* c = begin; c != end; ++c) {
    EXPECT_EQ(sanitizeOutput(c->In), c->Want) << c->Name << "\n  input: " << c->In;
  }
}

TEST(SanitizeTest, Secrets) {
  const redactionCase cases[] = {
      {"aws key", "id AKIAIOSFODNN7EXAMPLE end", "id [AWS-KEY-REDACTED] end"},
      {"aws key too long", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      {"aws key inside a word", "xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE"},
      {"aws key after a non-ASCII letter",
       "\xC3\xA9"
       "AKIAIOSFODNN7EXAMPLE",
       "\xC3\xA9[AWS-KEY-REDACTED]"},
      {"github token", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789 x", "token [GITHUB-TOKEN-REDACTED] x"},
      {"github token, 29 characters", "gho_abcdefghijklmnopqrstuvwxyz012", "gho_abcdefghijklmnopqrstuvwxyz012"},
      {"github token, 30 characters", "gho_abcdefghijklmnopqrstuvwxyz0123", "[GITHUB-TOKEN-REDACTED]"},
      {"openai key", "sk-abcdefghijklmnopqrst1234", "[OPENAI-KEY-REDACTED]"},
      {"openai project key", "k=sk-proj-abc_DEF-ghi_jkl-mnopqrst", "k=[OPENAI-KEY-REDACTED]"},
      {"slack token", "xoxb-1234567890-abcdef", "[SLACK-TOKEN-REDACTED]"},
      {"slack token, unknown kind", "xoxz-1234567890-abcdef", "xoxz-1234567890-abcdef"},
      {"bearer in capitals", "Authorization: BEARER abcdefghijklmnop.qrs", "Authorization: Bearer [REDACTED]"},
      {"bearer token too short", "Bearer abcdefghijklmno", "Bearer abcdefghijklmno"},
      {"jwt", "t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw x", "t=[JWT-REDACTED] x"},
      {"password with spaces", "password = hunter2 next", "password=[REDACTED] next"},
      {"password with colon", "Password: hunter2", "Password=[REDACTED]"},
      {"double-quoted value with spaces", R"(pwd="a b c" rest)", "pwd=[REDACTED] rest"},
      {"double-quoted value across lines", "secret=\"line1\r\nline2\" rest", "secret=[REDACTED] rest"},
      {"single-quoted value", "API-KEY: 'k e y'", "API-KEY=[REDACTED]"},
      {"client secret before semicolon", "client_secret=abc123;x", "client_secret=[REDACTED];x"},
      {"value ends at brace", "{accessKey=abc}", "{accessKey=[REDACTED]}"},
      {"JSON password member", R"({"password": "hunter2"})", R"({"password": "[REDACTED]"})"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

// Keys that end in a secret word, values in JSON-escaped quotes, and the
// credentials that the bare-key pattern has no form for.
TEST(SanitizeTest, SecretsTheKeyPatternMisses) {
  const redactionCase cases[] = {
      {"key after an underscore", "DB_PASSWORD=Hunter2 x", "DB_PASSWORD=[REDACTED] x"},
      {"key after letters", "AdminPassword: Hunter2", "AdminPassword=[REDACTED]"},
      {"key after a dot", "smtp.password=mail99;", "smtp.password=[REDACTED];"},
      {"quoted value, longer key", R"(MYSQL_ROOT_PASSWORD="a b")", "MYSQL_ROOT_PASSWORD=[REDACTED]"},
      {"key that starts with the word", "PasswordLastSet : 3.3.2025. PwdLastSet=133",
       "PasswordLastSet : 3.3.2025. PwdLastSet=133"},
      {"JSON-escaped quotes", R"({"Arguments":"-password=\"correct horse\" -x"})",
       R"({"Arguments":"-password=[REDACTED] -x"})"},
      {"JSON-escaped quotes cut short", R"({"Message":"run -pwd=\"correct hor","Id":1})",
       R"({"Message":"run -pwd=[REDACTED]","Id":1})"},
      {"JSON secret members", R"({"client_secret":"a\"b","Password" : "x","PasswordRequired":true})",
       R"({"client_secret":"[REDACTED]","Password" : "[REDACTED]","PasswordRequired":true})"},
      {"password switches", R"(putty.exe -pw Hunter2 --password 'a b' -PWD x /pw:Tajna /Password:"a b")",
       // "Password:" is a key-value setting to the key steps, which come first.
       "putty.exe -pw [REDACTED] --password [REDACTED] -PWD [REDACTED] /pw:[REDACTED] /Password=[REDACTED]"},
      {"switch in JSON-escaped quotes", R"({"Arguments":"-pw \"a b\" -y"})", R"({"Arguments":"-pw [REDACTED] -y"})"},
      {"not switches", "msbuild /p:Configuration=Release svchost.exe -k netsvcs -p x-pw y",
       "msbuild /p:Configuration=Release svchost.exe -k netsvcs -p x-pw y"},
      {"url password", "ftp://ana:Hunter2@10.0.0.5/ https://ana:pa:ss@corp.example.hr/x",
       "ftp://ana:[REDACTED]@10.0.0.5/ https://ana:[REDACTED]@corp.example.hr/x"},
      {"urls without a password", "http://proxy.corp:8080/a@b https://ana@corp.example.hr/ file:///C:/x",
       "http://proxy.corp:8080/a@b https://<email>/ file:///C:/x"},
      {"basic authorization", "Authorization: Basic YW5hOkh1bnRlcjI= next", "Authorization: Basic [REDACTED] next"},
      {"basic in a PowerShell header", R"(@{Authorization="Basic YW5hOkh1bnRlcjI="})",
       R"(@{Authorization="Basic [REDACTED]"})"},
      {"github fine-grained token", "t=github_pat_11ABCDEFG0123456789_abcdefghijklmnop x",
       "t=[GITHUB-TOKEN-REDACTED] x"},
      {"azure storage key", "AccountName=store;AccountKey=q1w2e3+/r4==;EndpointSuffix=core.windows.net",
       "AccountName=store;AccountKey=[REDACTED];EndpointSuffix=core.windows.net"},
      {"service bus key",
       "SharedAccessKeyName=Root;SharedAccessKey=abc+/=", "SharedAccessKeyName=Root;SharedAccessKey=[REDACTED]"},
      {"wi-fi key", "    Key Content            : moja lozinka, 1\r\n    Cost : x",
       "    Key Content            : [REDACTED]\r\n    Cost : x"},
      {"private key block", "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nb",
       "a\n[PRIVATE-KEY-REDACTED]\nb"},
      {"private key block without its end", "x -----BEGIN PRIVATE KEY-----\nMIIEow", "x [PRIVATE-KEY-REDACTED]"},
      {"public key block", "-----BEGIN PUBLIC KEY-----\nMII", "-----BEGIN PUBLIC KEY-----\nMII"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, EmailsAndProfilePaths) {
  const redactionCase cases[] = {
      {"email", "mail ivan.horvat+x@corp.example.hr now", "mail <email> now"},
      {"profile folder with a space", R"(C:\Users\John Smith\Desktop)", R"(C:\Users\<user>\Desktop)"},
      {"lower-case path", R"(c:\users\user1\AppData)", R"(c:\users\<user>\AppData)"},
      {"JSON-escaped path", R"(C:\\Users\\user1\\AppData)", R"(C:\\Users\\<user>\\AppData)"},
      {"public profile", R"(D:\Users\Public\Documents)", R"(D:\Users\<user>\Documents)"},
      {"folder ends at colon and quote", R"("C:\Users\ana:x" 'C:\Users\marko')",
       R"("C:\Users\<user>:x" 'C:\Users\<user>')"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, ProfilePathForms) {
  const redactionCase cases[] = {
      {"device path", R"(\Device\HarddiskVolume3\Users\ana.kovac\AppData\x.exe)",
       R"(\Device\HarddiskVolume3\Users\<user>\AppData\x.exe)"},
      {"JSON-escaped device path", R"(\\Device\\HarddiskVolume3\\Users\\ana.kovac\\x)",
       R"(\\Device\\HarddiskVolume3\\Users\\<user>\\x)"},
      {"extended-length path", R"(\\?\C:\Users\ana.kovac\x)", R"(\\?\C:\Users\<user>\x)"},
      {"forward slashes", "C:/Users/ana.kovac/.ssh c://users//ana", "C:/Users/<user>/.ssh c://users//<user>"},
      {"name with a space", R"(C:\Users\John Smith\Documents\a b.docx)", R"(C:\Users\<user>\Documents\a b.docx)"},
      {"JSON-escaped name with a space", R"("C:\\Users\\John Smith\\x")", R"("C:\\Users\\<user>\\x")"},
      {"slashes and a space", "C:/Users/John Smith/x", "C:/Users/<user>/x"},
      // The name ends at a line end, a tab or a quote too, but never takes
      // the blank before the next argument.
      {"name with a space at the line end", "C:\\Users\\John Smith\r\nD:\\x\\", "C:\\Users\\<user>\r\nD:\\x\\"},
      {"name with a space before a tab and a quote", "\"C:\\Users\\John Smith\"\tC:\\Users\\Ana Horvat\tx",
       "\"C:\\Users\\<user>\"\tC:\\Users\\<user>\tx"},
      {"blank before the next argument", "robocopy C:\\Users\\ana \\\\srv\\b /MIR",
       "robocopy C:\\Users\\<user> \\\\srv\\b /MIR"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
  // The drive-letter pass on its own still ends the name at the space.
  EXPECT_EQ(redactUserHomePaths(R"(C:\Users\John Smith\Desktop)"), R"(C:\Users\<user> Smith\Desktop)");
}

TEST(SanitizeTest, UsernameLines) {
  const redactionCase cases[] = {
      {"line end survives", "Account Name:\t\tuser1\r\n", "Account Name: <user>\r\n"},
      {"dash", "Account Name:\t\t-", "Account Name:\t\t-"},
      {"system", "Account Name:\t\tSYSTEM", "Account Name:\t\tSYSTEM"},
      {"computer account", "Account Name:\t\tPC01$", "Account Name:\t\tPC01$"},
      {"sid", "Security ID:\t\tS-1-5-18", "Security ID:\t\tS-1-5-18"},
      {"lower-case sid", "Security ID: s-1-5-18", "Security ID: <user>"},
      {"domain line", "Account Domain:\t\tCORP", "Account Domain: <user>"},
      {"domain and user", R"(User Name = CORP\user1)", R"(User Name: CORP\<user>)"},
      {"leading backslash", R"(UserName: \user1)", "UserName: <user>"},
      {"allow-listed after backslash", R"(UserName: NT AUTHORITY\NETWORK SERVICE)",
       R"(UserName: NT AUTHORITY\NETWORK SERVICE)"},
      {"empty value takes the next line", "Account Name:\t\t\r\n\tAccount Domain:\t\tCORP\r\n",
       "Account Name: <user>\r\n"},
      {"value ends at comma", "Logon Account: bob, more", "Logon Account: <user>, more"},
      {"key in any case", "subject account name=alice\n", "subject account name: <user>\n"},
      {"backslash-n is a user name", R"(User Name: CORP\nikola)", R"(User Name: CORP\<user>)"},
      {"backslash-r is a user name", R"(Account Name: CORP\robert)", R"(Account Name: CORP\<user>)"},
      // Event messages are cut at 300 characters, so in compressed JSON the
      // last account line may end at the string's closing quote.
      {"value ends at a JSON string's end", R"("Message":"Logon.\r\n\tAccount Name:\t\tivan.hor","Id":4624})",
       R"("Message":"Logon.\r\n\tAccount Name: <user>","Id":4624})"},
      {"value ends at the end of an array", R"(User Name: CORP\\ana"}])", R"(User Name: CORP\\<user>"}])"},
      {"allow-listed value at a string's end", R"({"M":"Account Name:\t\tSYSTEM"})",
       R"({"M":"Account Name:\t\tSYSTEM"})"},
      {"escaped quote does not end the value", R"(User Name: ana\"},x)", R"(User Name: ana\<user>,x)"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, UsernameJSONMembers) {
  const redactionCase cases[] = {
      {"allow-listed keeps spacing", R"("StartName":  "LocalSystem")", R"("StartName":  "LocalSystem")"},
      {"dot domain", R"("StartName":  ".\\user1")", R"("StartName":".\\<user>")"},
      {"domain user", R"("UserName" : "CORP\\user1")", R"("UserName":"CORP\\<user>")"},
      {"key in any case", R"({"accountname":"ana"})", R"({"accountname":"<user>"})"},
      {"escaped quote in value", R"("ClientUserName": "a\"b")", R"("ClientUserName":"<user>")"},
      {"other escape is doubled", R"("AccountName": "CORP\\j\u00f6rg")", R"("AccountName":"CORP\\j\\<user>")"},
      {"allow-listed domain account", R"("StartName":"NT AUTHORITY\\LocalService")",
       R"("StartName":"NT AUTHORITY\\LocalService")"},
      {"computer account", R"("AccountName": "PC01$")", R"("AccountName": "PC01$")"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, ServicePathsAndCredentials) {
  const redactionCase cases[] = {
      {"arguments cut", R"(PathName : C:\WINDOWS\system32\svchost.exe -k netsvcs -p)",
       R"(PathName : C:\WINDOWS\system32\svchost.exe)"},
      {"quoted path keeps quotes", R"(PathName : "C:\Program Files\App\svc.exe" /run)",
       R"(PathName : "C:\Program Files\App\svc.exe")"},
      {"no .exe", R"(PathName : C:\Tools\agent --port 5)", R"(PathName : C:\Tools\agent)"},
      {"unclosed quote stays whole", R"(PathName : "C:\Program Files\App\svc.exe /run)",
       R"(PathName : "C:\Program Files\App\svc.exe /run)"},
      {"line end survives", "pathname=C:\\a\\b.EXE x\r\nnext", "pathname=C:\\a\\b.EXE\r\nnext"},
      {"JSON keeps its spacing", R"("PathName":  "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs")",
       R"("PathName":  "C:\\WINDOWS\\system32\\svchost.exe")"},
      {"JSON quoted path", R"("PathName":"\"C:\\Program Files\\A\\a.exe\" -x")",
       R"("PathName":"\"C:\\Program Files\\A\\a.exe\"")"},
      {"JSON key is case-sensitive", R"("pathname":"C:\\a.exe -x")", R"("pathname":"C:\\a.exe -x")"},
      {"credential line", "Credential : CORP\\svc, next; x\r\n", "Credential : [REDACTED], next; x\r\n"},
      {"credential JSON", R"({"Credential":  "CORP\\svc"})", R"({"Credential":  "[REDACTED]"})"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, PassesCombine) {
  const redactionCase cases[] = {
      // The e-mail goes first; the user-name rule then replaces "<email>".
      {"email in user-name line", "User Name: ivan@corp.hr\r\n", "User Name: <user>\r\n"},
      {"profile path in JSON member", R"({"Path":"C:\\Users\\ivan.horvat\\Documents","Size":1})",
       R"({"Path":"C:\\Users\\<user>\\Documents","Size":1})"},
      // The first ".exe" is the folder's, not the file's.
      {"service folder holds .exe", R"(PathName : C:\Apps\tool.exe.d\bin\svc.exe --user ana)",
       R"(PathName : C:\Apps\tool.exe)"},
      {"profile path as a service", R"(PathName : C:\Users\ana\svc.exe -x)", R"(PathName : C:\Users\<user>\svc.exe)"},
      {"secret then credential", "Credential : password=abc", "Credential : [REDACTED]"},
  };
  expectRedacts(std::begin(cases), std::end(cases));
}

TEST(SanitizeTest, BytesOutsideMatchesPassUnchanged) {
  const redactionCase cases[] = {
      {"no match at all", "ping 8.8.8.8\r\n\tReply: \xFF\xFE\x80 ok", "ping 8.8.8.8\r\n\tReply: \xFF\xFE\x80 ok"},
      {"invalid bytes around an e-mail", "\xFFjohn@example.com\xFE", "\xFF<email>\xFE"},
      {"invalid bytes around a user line",
       "\xFF\x80"
       "Account Name: jo\xE9rg\r\n\xC3",
       "\xFF\x80"
       "Account Name: <user>\r\n\xC3"},
      {"code-page profile folder", "C:\\Users\\J\xE9r\xF4me\\Desktop \xFF", "C:\\Users\\<user>\\Desktop \xFF"},
      {"croatian text", "Korisnik: Šime Čađo", "Korisnik: Šime Čađo"},
  };
  expectRedacts(std::begin(cases), std::end(cases));

  static constexpr char kIn[] = "a\0b AKIAIOSFODNN7EXAMPLE \xFF";
  static constexpr char kWant[] = "a\0b [AWS-KEY-REDACTED] \xFF";
  EXPECT_EQ(sanitizeOutput(std::string(kIn, sizeof kIn - 1)), std::string(kWant, sizeof kWant - 1));
}

// Compressed JSON event messages carry their line breaks and tabs as escapes.
TEST(SanitizeTest, CompressedJSONEventMessage) {
  const std::string in =
      R"([{"Id":4624,"Message":"An account was successfully logged on.\r\n\r\nSubject:\r\n)"
      R"(\tSecurity ID:\t\tS-1-5-18\r\n\tAccount Name:\t\tPC01$\r\n\tAccount Domain:\t\tCORP\r\n)"
      R"(\tLogon ID:\t\t0x3E7\r\n\r\nNew Logon:\r\n\tSecurity ID:\t\tS-1-5-21-1-2-3-1001\r\n)"
      R"(\tAccount Name:\t\tivan.horvat\r\n\tAccount Domain:\t\tCORP\r\n)"
      R"(\tUser Name:\t\tCORP\\marko \r\n\tLogon Account:\t\tNT AUTHORITY\\SYSTEM\r\n)"
      R"(\tAccount Name:\t\t\r\n\tAccount Name:\t\tana\t\r\n\r\n)"
      R"(Network Information:\r\n\tWorkstation Name:\tPC01\r\n","TimeCreated":"\/Date(1700000000000)\/"},)"
      R"({"Id":4625,"Message":"Logon.\r\n\tUser Name:\t\tCORP\\ana"}])";
  const std::string want =
      R"([{"Id":4624,"Message":"An account was successfully logged on.\r\n\r\nSubject:\r\n)"
      R"(\tSecurity ID:\t\tS-1-5-18\r\n\tAccount Name:\t\tPC01$\r\n\tAccount Domain: <user>\r\n)"
      R"(\tLogon ID:\t\t0x3E7\r\n\r\nNew Logon:\r\n\tSecurity ID:\t\tS-1-5-21-1-2-3-1001\r\n)"
      R"(\tAccount Name: <user>\r\n\tAccount Domain: <user>\r\n)"
      R"(\tUser Name: CORP\\<user>\r\n\tLogon Account:\t\tNT AUTHORITY\\SYSTEM\r\n)"
      R"(\tAccount Name:\t\t\r\n\tAccount Name: <user>\r\n\r\n)"
      R"(Network Information:\r\n\tWorkstation Name:\tPC01\r\n","TimeCreated":"\/Date(1700000000000)\/"},)"
      R"({"Id":4625,"Message":"Logon.\r\n\tUser Name: CORP\\<user>"}])";
  const std::string got = sanitizeOutput(in);
  EXPECT_EQ(got, want);
  const auto parsed = nlohmann::json::parse(got, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_NE(parsed[0]["Message"].get<std::string>().find("\tUser Name: CORP\\<user>\r\n"), std::string::npos);
  EXPECT_EQ(parsed[1]["Message"], "Logon.\r\n\tUser Name: CORP\\<user>");
}

TEST(SanitizeTest, ResultKeepsStatusAndEmptyTexts) {
  taskResult empty{"unsupported", "", ""};
  taskResult got = sanitizeResult(empty);
  EXPECT_EQ(got.Status, "unsupported");
  EXPECT_EQ(got.Output, "");
  EXPECT_EQ(got.Error, "");

  got = sanitizeResult(taskResult{"error", "Account Name: ana", "mail ana@x.hr"});
  EXPECT_EQ(got.Status, "error");
  EXPECT_EQ(got.Output, "Account Name: <user>");
  EXPECT_EQ(got.Error, "mail <email>");
}

TEST(SanitizeTest, RedactUserValue) {
  const struct {
    const char* In;
    std::optional<std::string> Want;
  } cases[] = {
      {"", std::nullopt},
      {"-", std::nullopt},
      {"Local Service", std::nullopt},
      {R"(nt authority\system)", std::nullopt},
      {"NT SERVICE", std::nullopt},
      {"PC01$", std::nullopt},
      {"S-1-5-21-1", std::nullopt},
      {"s-1-5-21-1", "<user>"},
      {R"(\ana)", "<user>"},
      {R"(CORP\TrustedInstaller)", std::nullopt},
      {R"(A\B\ana)", R"(A\B\<user>)"},
      {R"(CORP\)", R"(CORP\<user>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactUserValue(c.In), c.Want) << c.In;
  EXPECT_EQ(serviceAccountAllowList.size(), 11u);
}

TEST(SanitizeTest, JSONEscaping) {
  const struct {
    const char* In;
    const char* Unescaped;
    const char* Escaped;
  } cases[] = {
      {"plain", "plain", "plain"},
      {R"(a\\b\"c)", R"(a\b"c)", R"(a\\\\b\\\"c)"},
      {R"(a\nb\u00e9)", R"(a\nb\u00e9)", R"(a\\nb\\u00e9)"},
      {R"(end\)", R"(end\)", R"(end\\)"},
      {R"(\\\)", R"(\\)", R"(\\\\\\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unescapeJSONString(c.In), c.Unescaped) << c.In;
    EXPECT_EQ(escapeJSONString(c.In), c.Escaped) << c.In;
  }
  EXPECT_EQ(escapeJSONString("tab\there"), "tab\there");
}

TEST(SanitizeTest, ExtractExePath) {
  const struct {
    const char* In;
    const char* Want;
  } cases[] = {
      {"   ", ""},
      {R"( "C:\A B\x.exe" -k )", R"("C:\A B\x.exe")"},
      {R"("C:\A B\x.exe -k)", R"("C:\A B\x.exe -k)"},
      {R"(C:\A\X.EXE-k)", R"(C:\A\X.EXE)"},
      {R"(C:\x.exe.d\y.exe)", R"(C:\x.exe)"},
      {"C:\\A\\agent\t--port 5", R"(C:\A\agent)"},
      {R"(C:\A\agent)", R"(C:\A\agent)"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractExePath(c.In), c.Want) << c.In;
}

}  // namespace
}  // namespace orvik
