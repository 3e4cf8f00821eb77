// The rules that follow how secrets and names are written: the names this
// computer knows, account forms, the password switches of command lines,
// structured values, vendor tokens, local words, flags and JSON escapes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sanitize/sanitize.h"

namespace orvik {
namespace {

struct ruleCase {
  const char* Name;
  std::string In;
  std::string Want;
};

void expectRedacts(const std::vector<ruleCase>& cases, const knownNames& names = {}) {
  for (const ruleCase& c : cases) {
    EXPECT_EQ(sanitizeOutput(c.In, names), c.Want) << c.Name << "\n  input: " << c.In;
  }
}

TEST(RedactionRulesTest, KnownNamesAsWholeWords) {
  const knownNames names =
      makeKnownNames({"ana.kovac", "Ana Horvat", "tomislav", "ab", "Admin", "PUBLIC", "ana.kovac", " marko "});
  EXPECT_EQ(names.Names, (std::vector<std::string>{"ana.kovac", "ana horvat", "tomislav", "marko"}));
  expectRedacts(
      {
          {"prose", "unable to log on as ANA.KOVAC today", "unable to log on as <user> today"},
          {"owned by", "file owned by tomislav.", "file owned by <user>."},
          {"inside a longer word", "tomislavic tomislav_2 xtomislav", "tomislavic tomislav_2 xtomislav"},
          {"next to a non-ASCII letter", "\xC5\xA0tomislav tomislav\xC4\x87", "\xC5\xA0tomislav tomislav\xC4\x87"},
          {"full name with a blank", "user_home=C:\\Users\\Ana Horvat\n", "user_home=C:\\Users\\<user>\n"},
          {"after JSON escapes", R"({"m":"by \u0027tomislav\u0027\r\nmarko"})",
           R"({"m":"by \u0027<user>\u0027\r\n<user>"})"},
          {"administrative share", R"(\\PC01\C$\Users\tomislav\x)", R"(\\PC01\C$\Users\<user>\x)"},
          {"home share", R"(\\fs01\home$\marko\Documents)", R"(\\fs01\home$\<user>\Documents)"},
          {"short and common names are left to the other rules", "ab admin public", "ab admin public"},
      },
      names);
  // Without names nothing of this changes.
  EXPECT_EQ(sanitizeOutput("tomislav, marko"), "tomislav, marko");
}

// One row per switch of the table, and the forms around them.
TEST(RedactionRulesTest, CommandLinePasswordSwitches) {
  expectRedacts({
      {"net use positional", R"(net use R: \\nas01\racuni Lipanj2024 /user:FIRMA\ana)",
       R"(net use R: \\nas01\racuni [REDACTED] /user:FIRMA\<user>)"},
      {"net use without a password", R"(net use R: \\nas01\racuni /persistent:yes)",
       R"(net use R: \\nas01\racuni /persistent:yes)"},
      {"net use /p: is persistent", R"(net use R: \\nas01\x * /p:yes)", R"(net use R: \\nas01\x * /p:yes)"},
      {"cmdkey", "cmdkey /generic:nas01 /user:ana /pass:Tajna#1",
       "cmdkey /generic:nas01 /user:<user> /pass:[REDACTED]"},
      {"schtasks", R"(schtasks /Create /TN Backup /RU FIRMA\svc_backup /RP Zima2024 /TR C:\b.cmd)",
       R"(schtasks /Create /TN Backup /RU FIRMA\<user> /RP [REDACTED] /TR C:\b.cmd)"},
      {"schtasks run as SYSTEM", "schtasks /create /ru SYSTEM /tn x", "schtasks /create /ru SYSTEM /tn x"},
      {"curl user and password", "curl.exe -u ana:Tajna55 https://x/", "curl.exe -u ana:[REDACTED] https://x/"},
      {"sqlcmd", "sqlcmd -S db01 -U sa -P \"two words\" -Q x", "sqlcmd -S db01 -U sa -P [REDACTED] -Q x"},
      {"sqlcmd -p is not a password", "sqlcmd -S db01 -p -Q x", "sqlcmd -S db01 -p -Q x"},
      {"7-Zip glued", R"("C:\Program Files\7-Zip\7z.exe" a -pTajna99 -mhe x.7z)",
       R"("C:\Program Files\7-Zip\7z.exe" a -p[REDACTED] -mhe x.7z)"},
      {"-p of another tool", "svchost.exe -k netsvcs -p", "svchost.exe -k netsvcs -p"},
      {"PowerShell secure string", "ConvertTo-SecureString 'Proljece2024!' -AsPlainText -Force",
       "ConvertTo-SecureString [REDACTED] -AsPlainText -Force"},
      {"PowerShell -Password with blanks", "New-LocalUser ana -Password 'two words' -x",
       "New-LocalUser ana -Password [REDACTED] -x"},
      {"--password=", "tool --password=Tajna1 --user ana", "tool --password=[REDACTED] --user ana"},
      {"psexec", R"(psexec \\pc01 -u FIRMA\ana -p Tajna7 cmd)", R"(psexec \\pc01 -u FIRMA\<user> -p [REDACTED] cmd)"},
      {"runas", R"(runas /user:FIRMA\ana.kovac cmd)", R"(runas /user:FIRMA\<user> cmd)"},
      {"inside a JSON command line", R"({"CommandLine":"7z.exe x -pTajna99 a.7z","Id":4})",
       R"({"CommandLine":"7z.exe x -p[REDACTED] a.7z","Id":4})"},
      {"JSON-escaped quotes", R"({"Arguments":"-Password \"two words\" -y"})",
       R"({"Arguments":"-Password [REDACTED] -y"})"},
      {"MSBuild property", "msbuild /p:Configuration=Release", "msbuild /p:Configuration=Release"},
  });
}

TEST(RedactionRulesTest, StructuredValues) {
  expectRedacts({
      {"reg query",
       "HKEY_LOCAL_MACHINE\\...\\Winlogon\r\n    DefaultUserName    REG_SZ    ana\r\n    DefaultPassword    REG_SZ    "
       "Tajna 2024\r\n",
       "HKEY_LOCAL_MACHINE\\...\\Winlogon\r\n    DefaultUserName    REG_SZ    ana\r\n    DefaultPassword    REG_SZ    "
       "[REDACTED]\r\n"},
      {"unattend password", "<AutoLogon><Password><Value>cABhAHMAcwA=</Value><PlainText>false</PlainText></Password>",
       "<AutoLogon><Password><Value>[REDACTED]</Value><PlainText>false</PlainText></Password>"},
      {"wlan key material", "<keyMaterial>moja lozinka</keyMaterial>", "<keyMaterial>[REDACTED]</keyMaterial>"},
      {"XML in 5.1 JSON", R"({"x":"\u003cPassword\u003eTajna\u003c/Password\u003e"})",
       R"({"x":"\u003cPassword\u003e[REDACTED]\u003c/Password\u003e"})"},
      {"appSettings", R"(<add key="ApiKey" value="k-123 456"/> <add key="Theme" value="dark"/>)",
       R"(<add key="ApiKey" value="[REDACTED]"/> <add key="Theme" value="dark"/>)"},
      {"connection string in braces", "Server=db;Password={a;b c};Database=x",
       "Server=db;Password=[REDACTED];Database=x"},
      {"connection string with blanks", "Server=db;User Id=crm;Password=two words here;Database=x",
       "Server=db;User Id=<user>;Password=[REDACTED];Database=x"},
      {"cookie", "Cookie: session=abc123; theme=dark\r\nSet-Cookie: id=xyz; HttpOnly\r\n",
       "Cookie: [REDACTED]\r\nSet-Cookie: [REDACTED]\r\n"},
      {"URL parameters",
       "https://st.blob.core.windows.net/c?sv=2022&sig=AbC%2Bd&se=1 https://x/cb#access_token=ey1&state=2",
       "https://st.blob.core.windows.net/c?sv=2022&sig=[REDACTED]&se=1 https://x/cb#access_token=[REDACTED]&state=2"},
      {"URL parameter after 5.1's \\u0026", R"({"Uri":"https://x/?a=1\u0026sig=AbC\u0026b=2"})",
       R"({"Uri":"https://x/?a=1\u0026sig=[REDACTED]\u0026b=2"})"},
      {"label takes the rest of the line", "Password: two words here\r\nNext: x", "Password=[REDACTED]\r\nNext: x"},
      {"label with leader dots", "   Password . . . . . : Tajna 1\r\n", "   Password=[REDACTED]\r\n"},
      {"label inside a JSON string", R"({"m":"Password: two words\r\nUser: x"})",
       R"({"m":"Password=[REDACTED]\r\nUser: x"})"},
  });
}

TEST(RedactionRulesTest, VendorTokens) {
  expectRedacts({
      {"stripe", "k=sk_live_51HABCDEFGHIJKLMNOPqrstu x rk_test_abcdefghijklmnop1234",
       "k=[STRIPE-KEY-REDACTED] x [STRIPE-KEY-REDACTED]"},
      {"google", "AIzaSyA1234567890abcdefghijklmnopqrstuv", "[GOOGLE-KEY-REDACTED]"},
      {"gitlab", "glpat-abcdefghij1234567890", "[GITLAB-TOKEN-REDACTED]"},
      {"npm", "//registry.npmjs.org/:_authToken=npm_abcdefghijklmnopqrstuvwxyz0123456789",
       "//registry.npmjs.org/:_authToken=[REDACTED]"},
      {"npm alone", "token npm_abcdefghijklmnopqrstuvwxyz0123456789 x", "token [NPM-TOKEN-REDACTED] x"},
      {"sendgrid", "SG.abcdefghijklmnopqrstuv.abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG", "[SENDGRID-KEY-REDACTED]"},
      {"github refresh", "ghr_abcdefghijklmnopqrstuvwxyz0123456789", "[GITHUB-TOKEN-REDACTED]"},
      {"slack app", "xapp-1-A0123456789-abcdef", "[SLACK-TOKEN-REDACTED]"},
      {"bearer with + and /", "Authorization: Bearer ab+cd/efghijklmnopqrstu==", "Authorization: Bearer [REDACTED]"},
      {"pgp", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF\n-----END PGP PRIVATE KEY BLOCK-----\nx",
       "[PRIVATE-KEY-REDACTED]\nx"},
      {"putty", "PuTTY-User-Key-File-3: ssh-ed25519\nPrivate-Lines: 1\nAAAAIBase64==\nPrivate-MAC: ab12\n",
       "PuTTY-User-Key-File-3: ssh-ed25519\nPrivate-Lines: [PRIVATE-KEY-REDACTED]\nPrivate-MAC: ab12\n"},
      {"not tokens", "Token Broker; sk_live_short; AIza; SG.x; npm_install",
       "Token Broker; sk_live_short; AIza; SG.x; npm_install"},
  });
}

TEST(RedactionRulesTest, AccountsKeepTheirDomain) {
  expectRedacts({
      {"log on as", R"(The service was unable to log on as FIRMA\ana.kovac with the password)",
       R"(The service was unable to log on as FIRMA\<user> with the password)"},
      {"log on as a service", "Log on as a service right", "Log on as a service right"},
      {"login failed", R"(Login failed for user 'FIRMA\ivan'. Reason: x)",
       R"(Login failed for user 'FIRMA\<user>'. Reason: x)"},
      {"owned by", "The file is owned by tomislav.juric.", "The file is owned by <user>."},
      {"user=", "connect user=petra.novak host=db", "connect user=<user> host=db"},
      {"InstalledBy member", R"({"InstalledBy":"FIRMA\\marko","HotFixID":"KB5034441"})",
       R"({"InstalledBy":"FIRMA\\<user>","HotFixID":"KB5034441"})"},
      {"Owner line, built-in group", "Owner  : BUILTIN\\Administrators\r\nOwner  : FIRMA\\ana\r\n",
       "Owner  : BUILTIN\\Administrators\r\nOwner  : FIRMA\\<user>\r\n"},
      {"account in name@domain form", "Login failed for user ana@FIRMA", "Login failed for user <user>@FIRMA"},
      // The Part's example: the domain field is an account field (see
      // docs/redaction.md).
      {"Account Domain", "Account Domain:\t\tCORP", "Account Domain: <user>"},
  });
}

TEST(RedactionRulesTest, LocalWordsFlagsAndJSON) {
  expectRedacts({
      {"lozinka", "Lozinka: Ljeto 2024", "Lozinka=[REDACTED]"},
      {"zaporka with =", "wifi_zaporka=Tajna1", "wifi_zaporka=[REDACTED]"},
      {"no-break space", "lozinka\xC2\xA0: Tajna1", "lozinka=[REDACTED]"},
      {"full-width colon", "Lozinka\xEF\xBC\x9ATajna1", "Lozinka=[REDACTED]"},
      {"flags", "UserMayChangePassword : True\r\nCannotChangePassword : False\r\nPasswordNeverExpires : Never\r\n",
       "UserMayChangePassword : True\r\nCannotChangePassword : False\r\nPasswordNeverExpires : Never\r\n"},
      {"date", "password: 3.3.2025. 08:12:44", "password: 3.3.2025. 08:12:44"},
      {"a flag in quotes", "password=\"No\" x", "password=\"No\" x"},
      {"e-mail after \\u003c", R"({"From":"Ana \u003cana@firma.hr\u003e"})", R"({"From":"Ana \u003c<email>\u003e"})"},
  });
}

TEST(RedactionRulesTest, IdentificationNumbers) {
  expectRedacts({
      {"OIB", "OIB: 69435151530, x", "OIB: [OIB-REDACTED], x"},
      {"not an OIB: wrong check digit", "69435151531", "69435151531"},
      {"not an OIB: a size", "Size : 69435151530", "Size : 69435151530"},
      {"IBAN", "IBAN HR1210010051863000160 and HR12 1001 0051 8630 0016 0", "IBAN [IBAN-REDACTED] and [IBAN-REDACTED]"},
      {"not an IBAN", "HR1210010051863000161 KB5034441", "HR1210010051863000161 KB5034441"},
      {"phone numbers stay", "+385 91 234 5678", "+385 91 234 5678"},
  });
  EXPECT_TRUE(isValidOib("69435151530"));
  EXPECT_TRUE(isValidIban("DE89370400440532013000"));
}

// What redaction writes into a JSON string keeps the JSON valid.
TEST(RedactionRulesTest, JSONStaysJSON) {
  const char* const reports[] = {
      R"([{"Message":"Login failed for user \u0027FIRMA\\ana\u0027.\r\nPassword: a b\r\n","From":"\u003cana@firma.hr\u003e"}])",
      R"({"CommandLine":"\"C:\\7z.exe\" a -p\"two words\" x","Cookie":"Cookie: a=b","Url":"https://x/?sig=a\u0026b=c"})",
      R"({"Args":"net use R: \\\\nas\\x Tajna /user:FIRMA\\ana","Key":"\u003ckeyMaterial\u003eab\u003c/keyMaterial\u003e"})",
  };
  for (const char* report : reports) {
    const std::string redacted = sanitizeOutput(report);
    EXPECT_TRUE(nlohmann::json::accept(redacted)) << redacted;
  }
}

}  // namespace
}  // namespace orvik
