// Two corpora of realistic task output. The leak corpus plants secrets and
// user names where tools print them (shortcut arguments and uninstall strings
// from the application probe, event messages, service lists, environment and
// connection strings, scheduled task actions, Wi-Fi profiles): after
// redaction none of the planted values may survive. The clean corpus is
// ordinary diagnostic output: the steps that follow the fifteen patterns must
// leave it exactly as the fifteen alone do.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sanitize/redaction_leak_corpus.h"
#include "sanitize/sanitize.h"
#include "sanitize/sanitize_reference.h"

namespace orvik {
namespace {

struct leakCase {
  const char* Name;
  std::string Output;
  std::vector<std::string> Planted;
  bool JSON = false;  // the output is JSON and must stay valid
};

TEST(RedactionCorporaTest, NoPlantedSecretSurvives) {
  const leakCase cases[] = {
      {"shortcut arguments (ConvertTo-Json)",
       R"([{"Name":"Backup.lnk","TargetPath":"C:\\Tools\\backup.exe","Arguments":"-user ana -password=\"correct horse\" -server ftp://ana:Hunter2x@10.0.0.5/"},)"
       R"({"Name":"PuTTY.lnk","TargetPath":"C:\\Program Files\\PuTTY\\putty.exe","Arguments":"-ssh ana@srv -pw Lozinka77"}])",
       {"correct horse", "Hunter2x", "Lozinka77"},
       true},
      {"uninstall strings",
       "DisplayName     : Vendor Agent 4.2\r\n"
       "UninstallString : \"C:\\Program Files\\Vendor\\uninst.exe\" /S /password:Tajna42 /log\r\n"
       "QuietUninstallString : msiexec.exe /x {1234} ADMIN_PASSWORD=Sifra2024 /qn\r\n"
       "ModifyPath      : C:\\Users\\John Smith\\AppData\\Local\\Vendor\\setup.exe --password Zaporka9\r\n",
       {"Tajna42", "Sifra2024", "Zaporka9", "John", "Smith"}},
      {"event messages (ConvertTo-Json -Compress)",
       R"([{"Id":4688,"Message":"A new process has been created.\r\n\r\nProcess Command Line:\t\"C:\\Tools\\sync.exe\" --password Kljuc55 -u ana\r\n"},)"
       R"({"Id":1000,"Message":"Faulting application path: \\Device\\HarddiskVolume3\\Users\\ana.kovac\\AppData\\Local\\app.exe"},)"
       R"({"Id":7045,"Message":"A service was installed.\r\nService File Name: \\\\?\\C:\\Users\\marko.horvat\\svc.exe -pwd=\"s3cr3t\""}])",
       {"Kljuc55", "ana.kovac", "marko.horvat", "s3cr3t"},
       true},
      {"service list",
       "Name      : SyncSvc\r\nStartName : .\\svc-sync\r\nPathName  : C:\\Tools\\syncsvc.exe -pw Servis88\r\n"
       "Description : Syncs C:/Users/petra.novak/Documents to https://petra:Oblak2024@cloud.example.hr/dav\r\n",
       {"Servis88", "petra.novak", "Oblak2024"}},
      {"environment and connection strings",
       "DB_PASSWORD=Hunter2\r\nSMTP_PASSWORD=MailPass1\r\nMYSQL_ROOT_PASSWORD=RootPw77\r\nAdminPassword: Admin#2024\r\n"
       "GITHUB_TOKEN=github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEF\r\n"
       "AZURE_STORAGE=DefaultEndpointsProtocol=https;AccountName=orvikstore;AccountKey=q1w2e3r4t5y6+/"
       "Zz==;EndpointSuffix=core.windows.net\r\n"
       "SERVICEBUS=Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=aBcD1234+/xyz=\r\n"
       "ConnectionStrings__Main=Server=db01;Database=crm;User Id=crm;smtp.password=Kanal3;\r\n",
       {"Hunter2", "MailPass1", "RootPw77", "Admin#2024", "github_pat_11ABCDEFG", "q1w2e3r4t5y6", "aBcD1234",
        "Kanal3"}},
      {"scheduled task actions",
       "TaskName : \\Backup\r\nExecute  : C:\\Tools\\rclone.exe\r\n"
       "Arguments : sync C:\\Data remote: --password Oblak55 --user ana /pw:Rezerva1\r\n"
       "Execute  : powershell.exe\r\nArguments : -Command Invoke-WebRequest -Headers @{Authorization='Basic "
       "YW5hOkh1bnRlcjI='}\r\n",
       {"Oblak55", "Rezerva1", "YW5hOkh1bnRlcjI="}},
      {"Wi-Fi profile",
       "Security settings\r\n-----------------\r\n    Authentication         : WPA2-Personal\r\n"
       "    Key Content            : Moja WiFi lozinka\r\n\r\nCost settings\r\n",
       {"Moja WiFi lozinka"}},
      {"configuration dump",
       R"({"db":{"host":"db01","password":"p4ss w0rd","client_secret":"cs-7788"},"tls":"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIB0x\n-----END EC PRIVATE KEY-----\n"})",
       {"p4ss w0rd", "cs-7788", "MHcCAQEEIB0x"},
       true},
  };
  for (const leakCase& c : cases) {
    const std::string redacted = sanitizeOutput(c.Output);
    for (const std::string& planted : c.Planted) {
      EXPECT_EQ(redacted.find(planted), std::string::npos) << c.Name << ": " << planted << " survived in\n" << redacted;
    }
    if (c.JSON) {
      EXPECT_TRUE(nlohmann::json::accept(redacted)) << c.Name << ": not JSON any more\n" << redacted;
    }
  }
}

TEST(RedactionCorporaTest, AddedStepsLeaveOrdinaryOutputAlone) {
  const char* const outputs[] = {
      // ipconfig /all
      "Windows IP Configuration\r\n\r\n   Host Name . . . . . . . . . . . . : PC01\r\n"
      "   Primary Dns Suffix  . . . . . . . : corp.example.hr\r\n"
      "Ethernet adapter Ethernet:\r\n\r\n   Description . . . . . . . . . . . : Intel(R) Ethernet Connection "
      "I219-LM\r\n"
      "   Physical Address. . . . . . . . . : 00-15-5D-4A-01-02\r\n   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
      "   IPv4 Address. . . . . . . . . . . : 10.0.0.23(Preferred)\r\n   Default Gateway . . . . . . . . . : "
      "10.0.0.1\r\n"
      "   DHCPv6 Client DUID. . . . . . . . : 00-01-00-01-2C-3D-4E-5F-00-15-5D-4A-01-02\r\n",
      // route print
      "IPv4 Route Table\r\n===========================================================================\r\n"
      "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
      "          0.0.0.0          0.0.0.0         10.0.0.1        10.0.0.23     25\r\n",
      // Get-Service and tasklist
      "Status   Name               DisplayName\r\n------   ----               -----------\r\n"
      "Running  Dnscache           DNS Client\r\nStopped  KeyIso             CNG Key Isolation\r\n"
      "Running  WlanSvc            WLAN AutoConfig\r\n\r\n"
      "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
      "svchost.exe                   1204 Services                   0     12,345 K\r\n",
      // Win32_Service as a list, with a URL and switches that are not secrets
      "Name        : wuauserv\r\nPathName    : C:\\WINDOWS\\system32\\svchost.exe -k netsvcs -p\r\n"
      "Description : Updates from https://update.example.com:443/v2 and file:///C:/Windows/Temp, /p:Release -k\r\n",
      // disks and printers
      "DriveLetter FileSystemLabel FileSystem SizeRemaining      Size\r\n----------- --------------- ---------- "
      "-------------      ----\r\n"
      "C           Windows         NTFS          112.4 GB   237.9 GB\r\n\r\n"
      "Name       : HP LaserJet M404\r\nPortName   : WSD-7c2f-4ab1\r\nDriverName : Microsoft Basic Display Adapter\r\n"
      "Location   : \\\\srv01\\printers\r\nShared     : True\r\n",
      // account settings that name a password but hold none, and an event
      // message without secrets
      "PasswordLastSet       : 3.3.2025. 08:12:44\r\nPasswordRequired      : True\r\nPwdLastSet=133541\r\n"
      R"([{"Id":4625,"Message":"An account failed to log on.\r\n\tFailure Reason:\t\tUnknown user name or bad password.\r\n\tKey Length:\t\t0\r\n"}])",
      // profile paths that the drive-letter step already handles
      "C:\\Users\\ana\\AppData\\Local\\Temp\\x.tmp  C:\\Users\\Public\\Documents\r\n",
  };
  for (const char* output : outputs) {
    EXPECT_EQ(sanitizeOutput(output), reference::sanitizeOutput(output, /*withAdded=*/false)) << output;
  }
}

// The corpora of the documented output formats: no planted value of the leak
// corpus survives, JSON stays JSON, and the clean corpus comes back as it
// was. (The end-to-end test runs both through the agent.)
TEST(RedactionCorporaTest, LeakAndCleanCorpora) {
  const knownNames names = makeKnownNames(corpus::kCorpusIdentities);
  ASSERT_GE(corpus::leakCorpus().size(), 100u);
  ASSERT_GE(corpus::cleanCorpus().size(), 60u);
  for (const corpus::leakLine& line : corpus::leakCorpus()) {
    const std::string redacted = sanitizeOutput(line.Line, names);
    for (const std::string& planted : line.Planted) {
      EXPECT_EQ(redacted.find(planted), std::string::npos) << planted << " survived in\n  " << redacted;
    }
    if (line.Line[0] == '{' || line.Line[0] == '[') {
      EXPECT_TRUE(nlohmann::json::accept(redacted)) << "not JSON any more: " << redacted;
    }
  }
  for (const char* line : corpus::cleanCorpus()) EXPECT_EQ(sanitizeOutput(line, names), line);
}

}  // namespace
}  // namespace orvik
