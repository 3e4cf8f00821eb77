// Two corpora of lines as the tools and cmdlets of the tasks print them.
// Each leak line plants one value (or a few) of a kind that must never leave
// the computer; each clean line looks like a secret or a name and is not one,
// and must come back byte for byte. The planted user names are those of the
// known-names rule when the test gives it "ana.kovac"; every
// other planted value must go without it. Used by the unit test and by the
// end-to-end test through the real agent. Header-only.
#pragma once

#include <string>
#include <vector>

namespace orvik::corpus {

struct leakLine {
  const char* Line;
  std::vector<std::string> Planted;
};

// The names the known-names rule is given in the corpus tests.
// (On Linux the agent knows the user name from USER only.)
inline const std::vector<std::string> kCorpusIdentities = {"ana.kovac"};

inline const std::vector<leakLine>& leakCorpus() {
  static const std::vector<leakLine> lines = {
      // Command lines: process_snapshot (Win32_Process CommandLine), Run keys,
      // shortcuts and scheduled tasks in app_probe.
      {R"(net use R: \\nas01\racuni Lipanj2024 /user:FIRMA\ivana.babic /persistent:yes)",
       {"Lipanj2024", "ivana.babic"}},
      {R"(net use * \\fs01\scan "Dva Ljeta" /user:scanner)", {"Dva Ljeta", "scanner"}},
      {R"(cmdkey /generic:TERMSRV/rds01 /user:FIRMA\marin /pass:Zima#2023)", {"Zima#2023", "marin"}},
      {R"(cmdkey /add:nas01 /user:nas\backup /pass:"Proljece 2024")", {"Proljece 2024"}},
      {R"(schtasks /Create /TN "Nightly" /TR C:\Scripts\b.cmd /SC DAILY /RU FIRMA\svc.backup /RP Noc2024!)",
       {"Noc2024!", "svc.backup"}},
      {R"(schtasks /Query /S pc07 /U FIRMA\helpdesk /P Hd2024pass)", {"Hd2024pass", "helpdesk"}},
      {R"(curl.exe -s -u ftpuser:Ftp-Lozinka1 ftp://10.0.0.9/upload/)", {"Ftp-Lozinka1"}},
      {R"("C:\Program Files\Microsoft SQL Server\Client SDK\ODBC\170\Tools\Binn\SQLCMD.EXE" -S db01 -U sa -P Sql#Sa2022 -Q "BACKUP DATABASE crm")",
       {"Sql#Sa2022"}},
      {R"(bcp crm.dbo.racuni out r.dat -S db01 -U izvoz -P IzvozPw7 -c)", {"IzvozPw7"}},
      {R"("C:\Program Files\7-Zip\7z.exe" a -tzip -pArhiva2024 -mem=AES256 D:\b\docs.zip D:\docs)", {"Arhiva2024"}},
      {R"(7za.exe x -p"tajna fraza" backup.7z -oC:\restore)", {"tajna fraza"}},
      {R"("C:\Program Files\WinRAR\Rar.exe" a -pRar2020 -hp x.rar y)", {"Rar2020"}},
      {R"(mysqldump.exe -u root -pRootBaza9 --all-databases)", {"RootBaza9"}},
      {R"(powershell.exe -Command "$p = ConvertTo-SecureString 'Ured2024!' -AsPlainText -Force")", {"Ured2024!"}},
      {R"(ConvertTo-SecureString -String "Kljuc 77" -AsPlainText -Force)", {"Kljuc 77"}},
      {R"(New-LocalUser -Name servis -Password 'dvije rijeci' -Description x)", {"dvije rijeci"}},
      {R"(Set-ADAccountPassword -Identity x -NewPassword y -Password "Stara Lozinka1")", {"Stara Lozinka1"}},
      {R"(plink.exe -ssh admin@10.0.0.1 -pw Router#55 -batch)", {"Router#55"}},
      {R"(pscp.exe -pw "sftp pass" file.txt user@10.0.0.2:/tmp)", {"sftp pass"}},
      {R"(psexec.exe \\pc12 -u FIRMA\dario.bilic -p Psexec77 cmd)", {"Psexec77", "dario.bilic"}},
      {R"(openssl pkcs12 -export -in c.pem -out c.pfx -passout pass:Pfx2024x)", {"Pfx2024x"}},
      {R"(rclone.exe sync C:\Data remote: --password=Oblak88 --verbose)", {"Oblak88"}},
      {R"(runas /user:FIRMA\nikola.peric "mmc compmgmt.msc")", {"nikola.peric"}},
      {R"([{"ProcessId":4412,"CommandLine":"\"C:\\Program Files\\7-Zip\\7z.exe\" x -pJsonArh1 a.7z"}])", {"JsonArh1"}},
      {R"({"Name":"Backup.lnk","Arguments":"-Password \"Dvije Rijeci\" -Silent"})", {"Dvije Rijeci"}},
      {R"({"TaskName":"Sync","Actions":"sqlcmd -S db -U app -P AppPw2023 -i x.sql"})", {"AppPw2023"}},
      // Structured values.
      {"    DefaultPassword    REG_SZ    Winlogon2024", {"Winlogon2024"}},
      {"    DefaultPassword    REG_SZ    Ima Razmak 1", {"Ima Razmak 1"}},
      {"    AutoAdminPassword    REG_EXPAND_SZ    AutoAdm9", {"AutoAdm9"}},
      {"      <Password><Value>UABhAHMAcwB3AG8AcgBkAA==</Value><PlainText>false</PlainText></Password>",
       {"UABhAHMAcwB3AG8AcgBkAA=="}},
      {"<AdministratorPassword><Value>QWRtaW4xMjM=</Value></AdministratorPassword>", {"QWRtaW4xMjM="}},
      {"<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>Wifi Ured "
       "2024</keyMaterial></sharedKey>",
       {"Wifi Ured 2024"}},
      {R"(<add key="ApiKey" value="k-8f2e 11aa"/>)", {"k-8f2e 11aa"}},
      {R"(<add key="SmtpPassword" value="MailPw#3"/>)", {"MailPw#3"}},
      {R"(<add key="StorageToken" value="st0rage-t0ken"/>)", {"st0rage-t0ken"}},
      {R"({"Config":"\u003cadd key=\"ClientSecret\" value=\"cs-JsonXml\"/\u003e"})", {"cs-JsonXml"}},
      {R"(<connectionStrings><add name="crm" connectionString="Server=db01;Database=crm;User Id=crm_app;Password={a;b}c;"/>)",
       {"a;b}c", "crm_app"}},
      {"Server=db01;Database=crm;User ID=sa;Password=two words here;Encrypt=true", {"two words here"}},
      {"Data Source=db02;Initial Catalog=x;Pwd={Zagrada;Tocka};", {"Zagrada;Tocka"}},
      {"Provider=SQLOLEDB;Password='Navodnici 1';", {"Navodnici 1"}},
      {"Cookie: ASP.NET_SessionId=5sdl3q; .AspNet.Cookies=CfDJ8Abc", {"5sdl3q", "CfDJ8Abc"}},
      {"Set-Cookie: auth=eyTokenValue123; path=/; HttpOnly", {"eyTokenValue123"}},
      {"https://stfirma.blob.core.windows.net/backup?sv=2022-11-02&ss=b&sig=Xk3%2Bq9zZ%3D&se=2025", {"Xk3%2Bq9zZ%3D"}},
      {"https://login.example.hr/cb#access_token=at-12345&token_type=bearer", {"at-12345"}},
      {"https://api.example.hr/v1?client_secret=cs-url-9&x=1", {"cs-url-9"}},
      {"https://api.example.hr/v1?api_key=ak-url-7", {"ak-url-7"}},
      {"https://portal.example.hr/login?user=x&password=UrlPw55", {"UrlPw55"}},
      {"Password: ima vise rijeci", {"ima vise rijeci"}},
      {"   Password . . . . . . . . . . . : Tocke 42", {"Tocke 42"}},
      {R"({"Message":"Service config.\r\nPassword: json label pw\r\nNext line"})", {"json label pw"}},
      {"SMTP_PASSWORD=Smtp2024", {"Smtp2024"}},
      {"\"DbPassword\": \"json member pw\"", {"json member pw"}},
      // Vendor tokens.
      {"STRIPE_KEY=sk_live_51HxYzABCDEFGHIJKLMNOPqrstuvWX", {"sk_live_51HxYz"}},
      {"stripe rk_live_51HxYzABCDEFGHIJKLMNOPqrstu", {"rk_live_51HxYz"}},
      {"webhook whsec_abcdefghijklmnopqrstuvwxyz012345", {"whsec_abcdefghij"}},
      {"maps key AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe", {"AIzaSyDaGmWKa4"}},
      {"gitlab glpat-xYz1234567890abcdEFGH", {"glpat-xYz123"}},
      {"runner glrt-AbCdEfGhIjKlMnOpQrStUv", {"glrt-AbCdEf"}},
      {"//registry.npmjs.org/:_authToken=npm_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789", {"npm_AbCdEf"}},
      {"sendgrid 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", {"SG.ngeVfQ"}},
      {"refresh ghr_1B4a2e77838347a7E420ce178F2E7c6912E169246c34E1ccbF66C46812d16D5B1A9Dc86A1498", {"ghr_1B4a2e"}},
      {"slack xapp-1-A01ABCDEF-1234567890123-abcdef0123456789", {"xapp-1-A01ABC"}},
      {"https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX", {"T00000000/B00000000"}},
      {"hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567", {"hf_AbCdEf"}},
      {"Authorization: Bearer ya29.a0AfH6SMB+x/yZ+abcdefghij==", {"ya29.a0AfH6SMB", "abcdefghij"}},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBGPgpPrivateMaterial\n=AbCd\n-----END PGP PRIVATE KEY BLOCK-----",
       {"lQOYBGPgpPrivateMaterial"}},
      {"PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\nComment: rsa-key\nPublic-Lines: "
       "1\nAAAAB3NzaPublic\nPrivate-Lines: 2\nAAABAQPuttyPrivateOne\nAAAAPuttyPrivateTwo\nPrivate-MAC: 0123abcd",
       {"PuttyPrivateOne", "PuttyPrivateTwo"}},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE\n-----END OPENSSH PRIVATE KEY-----",
       {"b3BlbnNzaC1rZXktdjE"}},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHzBJBgkqEncrypted\n-----END ENCRYPTED PRIVATE KEY-----",
       {"MIIFHzBJBgkqEncrypted"}},
      // Accounts in prose and fields: eventlog_errors, printer_deep, hotfixes.
      {R"(The Backup service was unable to log on as FIRMA\tomislav.juric with the currently configured password)",
       {"tomislav.juric"}},
      {R"(Login failed for user 'FIRMA\petra.horvat'. Reason: Password did not match)", {"petra.horvat"}},
      {R"([{"Message":"Login failed for user \u0027FIRMA\\luka.novak\u0027. [CLIENT: 10.0.0.7]"}])", {"luka.novak"}},
      {"Document 12, Racun.pdf owned by marija.kos was printed on HP404 through port WSD-1", {"marija.kos"}},
      {"Document 13 owned by josip.vidic on \\\\pc04 was deleted", {"josip.vidic"}},
      {"db connect: host=db01 user=ivo.maric dbname=crm", {"ivo.maric"}},
      {R"([{"HotFixID":"KB5034441","InstalledBy":"FIRMA\\karlo.bozic","InstalledOn":"1.2.2024."}])", {"karlo.bozic"}},
      {R"({"Owner":"FIRMA\\sanja.lovric","Path":"D:\\Share"})", {"sanja.lovric"}},
      {"Owner  : FIRMA\\goran.knez", {"goran.knez"}},
      {"Author : FIRMA\\mia.radic", {"mia.radic"}},
      {R"({"Author":"FIRMA\\filip.sertic","TaskName":"\\Sync"})", {"filip.sertic"}},
      {"Login failed for user ivan@FIRMA", {"ivan@"}},
      // Known names: the user of this computer in prose and in other path forms.
      {"Profile ana.kovac could not be loaded", {"ana.kovac"}},
      {"Signed in as ANA.KOVAC (Local Account)", {"ANA.KOVAC"}},
      {R"(\\PC07\C$\Users\ana.kovac\AppData\Local\Temp)", {"ana.kovac"}},
      {R"(\\fs01\home$\ana.kovac\Documents)", {"ana.kovac"}},
      {R"({"KnownFolder":"Documents","Path":"\\\\fs01\\redirect$\\ana.kovac\\Documents"})", {"ana.kovac"}},
      {R"(C:\Documents and Settings\ana.kovac\Desktop)", {"ana.kovac"}},
      {"user_home=C:\\Users\\Ana Kovac", {"Ana Kovac", "Kovac"}},
      // Other people's folders in other path forms, without the known names.
      {R"(\\PC07\D$\Users\hrvoje.babic\Desktop)", {"hrvoje.babic"}},
      {R"(\\fs01\users$\kristina.matic\Desktop)", {"kristina.matic"}},
      {R"(\\fs02\profiles\zoran.pavic.V6\AppData)", {"zoran.pavic"}},
      {R"(C:\Documents and Settings\vesna.juric\Local Settings)", {"vesna.juric"}},
      {"robocopy C:\\Users\\Antonija Kralj\\Documents \\\\srv\\b /MIR", {"Antonija", "Kralj"}},
      {"\"C:\\Users\\Boris Tomic\"\tnext", {"Boris", "Tomic"}},
      // Croatian words and separators.
      {"Lozinka: Moja Tajna 12", {"Moja Tajna 12"}},
      {"zaporka=SamoJedna1", {"SamoJedna1"}},
      {"WIFI_LOZINKA=Kafic2024", {"Kafic2024"}},
      {"lozinka\xC2\xA0: Razmak2024", {"Razmak2024"}},
      {"Lozinka\xEF\xBC\x9A Shiroka99", {"Shiroka99"}},
      {"Password\xC2\xA0: NbspPw1", {"NbspPw1"}},
      // JSON stays JSON, e-mail in 5.1's escapes.
      {R"({"From":"Ana \u003cana.kos@firma.hr\u003e","To":"\u003cmarko@firma.hr\u003e"})", {"ana.kos@", "marko@"}},
      // Identification numbers.
      {"OIB: 69435151530", {"69435151530"}},
      {R"({"Naziv":"Firma d.o.o.","IBAN":"HR1210010051863000160"})", {"HR1210010051863000160"}},
      {"Uplata na HR12 1001 0051 8630 0016 0, poziv na broj 00 12-2024", {"HR12 1001 0051 8630 0016 0"}},
  };
  return lines;
}

// Ordinary output that looks like a secret or a name.
inline const std::vector<const char*>& cleanCorpus() {
  static const std::vector<const char*> lines = {
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      "InstanceId : {A1B2C3D4-0000-1111-2222-333344445555}",
      "SHA256  3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B  setup.exe",
      "Hash : 5d41402abc4b2a76b9719d911017c592",
      "KB5034441 Security Update  FIRMA-PC07  1.2.2024.",
      "HotFixID : KB5031356",
      "Version : 10.0.19045.3930",
      "OS Version: 10.0.22631 N/A Build 22631",
      "DriverVersion : 31.0.101.4953",
      "Physical Address. . . . . . . . . : 00-15-5D-4A-01-02",
      "MacAddress : 3C:52:82:A1:B2:C3",
      "IconBase64 : iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAABHNCSVQICAgIfAhkiAAAAAlwSFlz",
      "Running  TokenBroker        Web Account Manager",
      "DisplayName : Token Broker",
      "Name : Key Management Service",
      "Running  KeyIso             CNG Key Isolation",
      "Password last set            3.3.2025. 08:12:44",
      "Password expires             Never",
      "Password changeable          4.3.2025. 08:12:44",
      "Password required            Yes",
      "User may change password     Yes",
      "UserMayChangePassword : True",
      "CannotChangePassword : False",
      "PasswordNeverExpires : True",
      "PasswordRequired      : True",
      "PasswordLastSet       : 3.3.2025. 08:12:44",
      "PwdLastSet=133541",
      "\"PasswordExpired\":false,\"PasswordLastSet\":\"2025-03-03T08:12:44\"",
      "Failure Reason:\t\tUnknown user name or bad password.",
      "Key Length:\t\t0",
      "Logon Type:\t\t3",
      "Security ID:\t\tS-1-5-18",
      "Account Name:\t\tSYSTEM",
      "Account Name:\t\tPC07$",
      "Log on as a service",
      "Status   Name               DisplayName",
      "Running  Spooler            Print Spooler",
      "Stopped  ssh-agent          OpenSSH Authentication Agent",
      "C:\\Windows\\System32\\svchost.exe -k LocalServiceNetworkRestricted -p",
      "msbuild /p:Configuration=Release /m",
      "sqlcmd -S db01 -E -Q \"SELECT 1\"",
      "svchost.exe -k netsvcs -p -s Schedule",
      "ping -n 4 -w 1000 127.0.0.1",
      "net use R: \\\\nas01\\racuni /persistent:yes",
      "net use",
      "https://update.example.com:443/v2/manifest?version=10.0.19045&arch=x64",
      "https://portal.example.hr/search?q=token+broker&page=2",
      "file:///C:/Windows/Temp/x.log",
      "IPv4 Address. . . . . . . . . . . : 10.0.0.23(Preferred)",
      "Default Gateway . . . . . . . . . : 10.0.0.1",
      "DHCPv6 Client DUID. . . . . . . . : 00-01-00-01-2C-3D-4E-5F-00-15-5D-4A-01-02",
      "Size          : 51234567890",
      "Length : 12345678901",
      "Free space 12345678903 bytes",
      "SerialNumber : 0000_0000_0100_0000_E4D2_5C8A_F1B2_0001",
      "VolumeSerialNumber : 4A3B2C1D",
      "Telefon: +385 1 2345 678",
      "EventRecordID 90876543210",
      "ProductCode : {90160000-0011-0000-0000-0000000FF1CE}",
      "Cookies folder : C:\\Windows\\INetCookies",
      "<Enabled>true</Enabled><PlainText>false</PlainText>",
      "<add key=\"Theme\" value=\"dark\"/>",
      "Owner  : BUILTIN\\Administrators",
      "Owner  : NT AUTHORITY\\SYSTEM",
      "\"InstalledBy\":\"NT AUTHORITY\\\\SYSTEM\"",
      "Bearer realm=\"api\"",
  };
  return lines;
}

}  // namespace orvik::corpus
