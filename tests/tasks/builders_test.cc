// The builders of the parameterised tasks (src/tasks/builders.h), driven
// through the catalogue as the dispatcher drives them.

#include "tasks/builders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/agent_task.h"
#include "base/task_result.h"
#include "params/params.h"
#include "tasks/catalogue.h"
#include "testing/task_specs.h"

namespace orvik {
namespace {

using nlohmann::json;

result<std::vector<commandSpec>> specsFor(const std::string& type, const json& parameters) {
  return testing::commandSpecsFor(agentTask{"t", type, "", 0, parameters});
}

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Rejected parameters: the exact text of the task's error.
TEST(BuildersTest, RejectedParametersGiveTheExactMessage) {
  const std::string hundredKilobytes(100 * 1024, 'a');
  struct {
    const char* Type;
    json Parameters;
    std::string Want;
  } cases[] = {
      {"repair.reboot", {{"delay_seconds", 9}}, "delay_seconds must be between 10 and 600"},
      {"repair.reboot", {{"delay_seconds", 601}}, "delay_seconds must be between 10 and 600"},
      {"repair.reboot", {{"delay_seconds", 30.5}}, "delay_seconds must be an integer"},
      {"repair.reboot", {{"delay_seconds", true}}, "delay_seconds must be an integer"},
      {"repair.reboot", {{"delay_seconds", "30"}}, "delay_seconds must be an integer"},
      {"repair.reboot", {{"delay_seconds", 1e308}}, "delay_seconds must be an integer"},
      {"repair.reboot", {{"delay_seconds", json::object()}}, "delay_seconds must be an integer"},

      {"repair.close_app", nullptr, "repair.close_app: diagnostic.app_probe requires app_name"},
      {"repair.close_app", json::array({"x"}), "repair.close_app: diagnostic.app_probe requires app_name"},
      {"repair.close_app",
       {{"app_name", json::array({"Word"})}},
       "repair.close_app: diagnostic.app_probe requires app_name"},
      {"repair.close_app", {{"app_name", "W"}}, "repair.close_app: app_name must be 2-80 characters"},
      {"repair.close_app", {{"app_name", hundredKilobytes}}, "repair.close_app: app_name must be 2-80 characters"},
      {"repair.close_app",
       {{"app_name", "Word'; Stop-Computer"}},
       "repair.close_app: app_name contains unsupported character '\\''"},
      {"repair.close_app",
       {{"app_name", "ab\xFE"}},
       "repair.close_app: app_name contains unsupported character '\xEF\xBF\xBD'"},

      {"repair.restart_adapter", nullptr, "repair.restart_adapter: adapter_name is required"},
      {"repair.restart_adapter",
       {{"adapter_name", "\xE2\x80\x83"}},
       "repair.restart_adapter: adapter_name must be 1-64 characters"},
      {"repair.restart_adapter",
       {{"adapter_name", "Wi-Fi|x"}},
       "repair.restart_adapter: adapter_name contains unsupported character '|'"},
      {"repair.restart_adapter",
       {{"adapter_name", "Wi-Fi$(x)"}},
       "repair.restart_adapter: adapter_name contains unsupported character '$'"},

      {"repair.set_default_printer",
       {{"printer_name", "\\\\srv\\HP"}},
       "repair.set_default_printer: printer_name invalid (same rules as app_name): app_name contains unsupported "
       "character '\\\\'"},
      {"repair.set_default_printer",
       {{"app_name", "HP LaserJet"}},
       "repair.set_default_printer: printer_name invalid (same rules as app_name): diagnostic.app_probe requires "
       "app_name"},

      {"repair.restart_service", nullptr, "repair.restart_service requires parameter service_name"},
      {"repair.restart_service",
       {{"service_name", "Print Spooler"}},
       "repair.restart_service requires parameter service_name"},
      {"repair.restart_service",
       {{"service_name", std::string(129, 's')}},
       "repair.restart_service requires parameter service_name"},
      {"repair.restart_service",
       {{"service_name", "Spooler'"}},
       "repair.restart_service requires parameter service_name"},
      {"repair.restart_service", {{"service_name", 5}}, "repair.restart_service requires parameter service_name"},

      {"action.show_message", nullptr, "text parameter is required"},
      {"action.show_message", {{"text", 5}}, "text parameter is required"},
      {"action.show_message", {{"text", " \xC2\x85\xE2\x80\xA9\t"}}, "text parameter is required"},
      {"action.show_message", {{"text", std::string(1001, 'x')}}, "text parameter exceeds 1000 characters"},
      {"action.show_message", {{"text", repeat("\xC5\xA1", 500) + "x"}}, "text parameter exceeds 1000 characters"},
      {"action.show_message", {{"text", hundredKilobytes}}, "text parameter exceeds 1000 characters"},
      {"action.show_message",
       {{"text", "hi"}, {"title", std::string(101, 't')}},
       "title parameter exceeds 100 characters"},
      {"action.show_message",
       {{"text", "hi"}, {"icon", "critical"}},
       "icon must be one of info, warning, error, question"},
      {"action.show_message", {{"text", "hi"}, {"icon", "   "}}, "icon must be one of info, warning, error, question"},
      {"action.show_message",
       {{"text", "hi"}, {"popup_timeout_seconds", 4.9}},
       "popup_timeout_seconds must be between 5 and 300"},
      {"action.show_message",
       {{"text", "hi"}, {"popup_timeout_seconds", 301}},
       "popup_timeout_seconds must be between 5 and 300"},
      {"action.show_message",
       {{"text", "hi"}, {"popup_timeout_seconds", -1e308}},
       "popup_timeout_seconds must be between 5 and 300"},
      {"action.show_message",
       {{"text", "hi"}, {"popup_timeout_seconds", true}},
       "popup_timeout_seconds must be a number"},
      {"action.show_message",
       {{"text", "hi"}, {"popup_timeout_seconds", "60"}},
       "popup_timeout_seconds must be a number"},
      // The checks run in order: the text before the title, the icon and the time-out.
      {"action.show_message", {{"title", std::string(101, 't')}, {"icon", "x"}}, "text parameter is required"},
      {"action.show_message",
       {{"text", "hi"}, {"title", std::string(101, 't')}, {"icon", "x"}},
       "title parameter exceeds 100 characters"},
      {"action.show_message",
       {{"text", "hi"}, {"icon", "x"}, {"popup_timeout_seconds", true}},
       "icon must be one of info, warning, error, question"},

      {"diagnostic.network_path", nullptr, "target parameter is required"},
      {"diagnostic.network_path", {{"ports", json::array({80})}}, "target parameter is required"},
      {"diagnostic.network_path", {{"target", "a b"}}, "target contains unsupported character"},
      {"diagnostic.network_path",
       {{"target", "srv"}, {"ports", json::array()}},
       "ports parameter must contain 1-10 ports"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", "443"}}, "ports parameter must be a list"},
      {"diagnostic.network_path", {{"target", "srv"}, {"ports", json::array({0})}}, "port out of range"},
      {"diagnostic.network_path",
       {{"target", "srv;calc"}, {"ports", json::array({0})}},
       "target contains unsupported character"},

      {"diagnostic.service_deep", nullptr, "service_name parameter is required"},
      {"diagnostic.service_deep", {{"service_name", ""}}, "service_name parameter is invalid"},
      {"diagnostic.service_deep", {{"service_name", "a'b"}}, "service_name contains unsupported character"},

      {"diagnostic.license_server", nullptr, "vendor parameter is required (allplan, radimpex, autocad)"},
      {"diagnostic.license_server", {{"vendor", ""}}, "vendor parameter is required (allplan, radimpex, autocad)"},
      {"diagnostic.license_server", {{"vendor", 1}}, "vendor parameter is required (allplan, radimpex, autocad)"},
      {"diagnostic.license_server", {{"vendor", "  "}}, "vendor must be one of allplan, radimpex, autocad"},
      {"diagnostic.license_server", {{"vendor", "flexlm"}}, "vendor must be one of allplan, radimpex, autocad"},
      {"diagnostic.license_server", {{"vendor", "allplan"}, {"target", ""}}, "target parameter is invalid"},
      {"diagnostic.license_server", {{"vendor", "allplan"}, {"target", 5}}, "target parameter is required"},
      {"diagnostic.license_server",
       {{"vendor", "allplan"}, {"target", "x'y"}},
       "target contains unsupported character"},

      {"repair.clean_temp_files", {{"dry_run", "false"}}, "dry_run must be a boolean"},
      {"repair.clean_temp_files", {{"dry_run", 0}}, "dry_run must be a boolean"},
      {"repair.clean_temp_files", {{"max_age_hours", 0}}, "max_age_hours must be between 1 and 8760"},
      {"repair.clean_temp_files", {{"max_age_hours", 8761}}, "max_age_hours must be between 1 and 8760"},
      {"repair.clean_temp_files", {{"max_age_hours", 1.5}}, "max_age_hours must be an integer"},
      {"repair.clean_temp_files", {{"max_age_hours", true}}, "max_age_hours must be an integer"},
      {"repair.clean_temp_files", {{"dry_run", "x"}, {"max_age_hours", 0}}, "dry_run must be a boolean"},

      {"diagnostic.app_status", nullptr, "diagnostic.app_probe requires app_name"},
      {"diagnostic.app_status", {{"app_name", "a/b"}}, "app_name contains unsupported character '/'"},
      {"diagnostic.app_probe", {{"app_name", "x"}}, "app_name must be 2-80 characters"},
      {"diagnostic.app_probe", {{"app_name", "My`App"}}, "app_name contains unsupported character '`'"},
  };
  for (const auto& c : cases) {
    auto specs = specsFor(c.Type, c.Parameters);
    ASSERT_FALSE(specs) << c.Type << " " << c.Parameters.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(specs.error().Message, c.Want)
        << c.Type << " " << c.Parameters.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// A wrapped message holds the validator's text after its prefix.
TEST(BuildersTest, WrappedMessagesHoldTheValidatorsText) {
  auto specs = buildCloseAppCommands(json::object());
  ASSERT_FALSE(specs);
  EXPECT_EQ(specs.error().Message, "repair.close_app: diagnostic.app_probe requires app_name");
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BuildersTest, AcceptedParametersGiveTheirCommand) {
  struct {
    const char* Type;
    json Parameters;
    std::string Name;
    std::vector<std::string> Parts;  // in the script text
  } cases[] = {
      {"repair.close_app", {{"app_name", " My App "}}, "close-app-My-App", {"$AppName = 'My App'\n"}},
      {"repair.restart_adapter",
       {{"adapter_name", "Ethernet (2) #1*"}},
       "restart-adapter",
       {"$AdapterName = 'Ethernet (2) #1*'\n"}},
      {"repair.set_default_printer",
       {{"printer_name", "HP LaserJet (PCL-6) +"}},
       "set-default-printer",
       {"$PrinterName = 'HP LaserJet (PCL-6) +'\n"}},
      {"action.show_message",
       {{"text", "Hi"}},
       "show-message",
       {"$Text = 'Hi'\n", "$Title = 'ORVIK IT podrška'\n", "$TimeoutSeconds = 60\n", "$IconCode = 64\n",
        "$Icon = 'info'\n", "$ErrorActionPreference = 'Stop'"}},
      {"action.show_message",
       {{"text", "  It\xE2\x80\x99s O'Brien\r\n "},
        {"title", " T "},
        {"icon", " Warning "},
        {"popup_timeout_seconds", 300.9}},
       "show-message",
       {"$Text = 'It\xE2\x80\x99\xE2\x80\x99s O''Brien'\n", "$Title = 'T'\n", "$TimeoutSeconds = 300\n",
        "$IconCode = 48\n", "$Icon = 'warning'\n"}},
      {"action.show_message",
       {{"text", "x"}, {"icon", 5}, {"title", 7}, {"popup_timeout_seconds", 5.9}},
       "show-message",
       {"$IconCode = 64\n", "$Icon = 'info'\n", "$Title = 'ORVIK IT podrška'\n", "$TimeoutSeconds = 5\n"}},
      {"action.show_message",
       {{"text", std::string(1000, 'x')}, {"title", std::string(100, 't')}, {"icon", "ERROR"}},
       "show-message",
       {"$IconCode = 16\n"}},
      {"action.show_message",
       {{"text", repeat("\xC5\xA1", 500)}, {"icon", "question"}},
       "show-message",
       {"$IconCode = 32\n"}},
      {"diagnostic.network_path",
       {{"target", " 192.168.1.20 "}},
       "network-path-192.168.1.20",
       {"$Target = '192.168.1.20'\n", "$Ports = @(445)\n"}},
      {"diagnostic.network_path",
       {{"target", "fe80::1"}, {"ports", json::array({443, 443.0, 3389})}},
       "network-path-fe80::1",
       {"$Ports = @(443,3389)\n"}},
      {"diagnostic.service_deep",
       {{"service_name", " Spooler "}},
       "service-deep-Spooler",
       {"$ServiceName = 'Spooler'\n"}},
      {"diagnostic.license_server",
       {{"vendor", " AutoCAD "}},
       "license-server-autocad",
       {"$Vendor = 'autocad'\n", "$Target = ''\n",
        "$Ports = @(27000,27001,27002,27003,27004,27005,27006,27007,27008,27009,2080)\n"}},
      {"diagnostic.license_server",
       {{"vendor", "allplan"}, {"target", "lic01"}},
       "license-server-allplan",
       {"$Target = 'lic01'\n", "$Ports = @(22350,22351,22352)\n"}},
      {"diagnostic.license_server",
       {{"vendor", "radimpex"}, {"target", nullptr}},
       "license-server-radimpex",
       {"$Target = ''\n", "$Ports = @(1947,22350)\n"}},
      {"repair.clean_temp_files", nullptr, "clean-temp-files", {"$MaxAgeHours = 24\n", "$DryRun = $true\n"}},
      {"repair.clean_temp_files",
       {{"dry_run", false}, {"max_age_hours", 8760.0}},
       "clean-temp-files",
       {"$MaxAgeHours = 8760\n", "$DryRun = $false\n"}},
      {"repair.clean_temp_files", {{"max_age_hours", 1}}, "clean-temp-files", {"$MaxAgeHours = 1\n"}},
      {"diagnostic.app_status", {{"app_name", "Tool (x64)"}}, "app-status-Tool-(x64)", {"$AppName = 'Tool (x64)'\n"}},
      {"diagnostic.app_probe", {{"app_name", "Editor++ 2"}}, "app-probe-Editor++-2", {"$AppName = 'Editor++ 2'\n"}},
  };
  for (const auto& c : cases) {
    auto specs = specsFor(c.Type, c.Parameters);
    ASSERT_TRUE(specs) << c.Type << " " << c.Parameters.dump() << ": " << specs.error().Message;
    ASSERT_EQ(specs->size(), 1u) << c.Type;
    const commandSpec& command = specs->front();
    EXPECT_EQ(command.Name, c.Name) << c.Type;
    EXPECT_EQ(command.Command, "powershell") << c.Type;
    ASSERT_EQ(command.Args.size(), 5u) << c.Type;
    EXPECT_EQ(command.Args[3], "-Command");
    for (const auto& part : c.Parts) EXPECT_TRUE(holds(command.Args[4], part)) << c.Type << ": " << part;
    EXPECT_FALSE(holds(command.Args[4], "{{")) << c.Type << ": a placeholder is left";
  }
}

TEST(BuildersTest, RebootAndRestartServiceCommands) {
  struct {
    json Parameters;
    const char* Line;
  } reboots[] = {
      {nullptr, "shutdown /r /t 60 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\""},
      {{{"delay_seconds", 10}},
       "shutdown /r /t 10 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\""},
      {{{"delay_seconds", 600}},
       "shutdown /r /t 600 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\""},
      {{{"delay_seconds", 30.0}},
       "shutdown /r /t 30 /c \"ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.\""},
  };
  for (const auto& r : reboots) {
    auto commands = buildRebootCommands(r.Parameters);
    ASSERT_TRUE(commands && commands->size() == 1) << r.Parameters.dump();
    const commandSpec& command = commands->front();
    EXPECT_EQ(command.Name, "reboot");
    EXPECT_EQ(command.Command, "cmd");
    EXPECT_EQ(command.Args, (std::vector<std::string>{"/c", r.Line}));
  }

  auto service = buildRestartServiceCommands({{"service_name", " wuauserv\t"}});
  ASSERT_TRUE(service && service->size() == 1);
  EXPECT_EQ(service->front().Name, "restart-service-wuauserv");
  // The script's steps run under PowerShell in tests/scripts/repairs.tests.ps1.
  EXPECT_NE(service->front().Args.back().find("$ServiceName = 'wuauserv'\n"), std::string::npos);
  auto missing = buildRestartServiceCommands(json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message, "repair.restart_service requires parameter service_name");
}

TEST(BuildersTest, IconMapAndVendorPorts) {
  EXPECT_EQ(messageIconCode("info"), 64);
  EXPECT_EQ(messageIconCode("warning"), 48);
  EXPECT_EQ(messageIconCode("error"), 16);
  EXPECT_EQ(messageIconCode("question"), 32);
  EXPECT_FALSE(messageIconCode("Info"));
  EXPECT_FALSE(messageIconCode(""));
  EXPECT_EQ(licenseServerVendorPorts("allplan"), (std::vector<int>{22350, 22351, 22352}));
  EXPECT_EQ(licenseServerVendorPorts("radimpex"), (std::vector<int>{1947, 22350}));
  EXPECT_EQ(licenseServerVendorPorts("autocad").size(), 11u);
  EXPECT_EQ(licenseServerVendorPorts("autocad").back(), 2080);
  EXPECT_TRUE(licenseServerVendorPorts("AutoCAD").empty());
}

// Every template holds each of its placeholders exactly once and nothing
// else that looks like one; a value is put in as it stands, never searched
// for placeholders itself.
TEST(BuildersTest, TemplatesHoldEachPlaceholderOnce) {
  ASSERT_EQ(scriptTemplates().size(), 11u);
  for (const auto& script : scriptTemplates()) {
    std::vector<std::pair<std::string_view, std::string>> values;
    for (const auto& placeholder : script.Placeholders)
      values.emplace_back(placeholder.Name, "{{" + std::string(placeholder.Name) + "}}");
    auto text = fillScriptTemplate(script.File, values);
    ASSERT_TRUE(text) << script.File << ": " << text.error().Message;
    for (const auto& placeholder : script.Placeholders) {
      std::string marker = "{{" + std::string(placeholder.Name) + "}}";
      size_t at = text->find(marker);
      ASSERT_NE(at, std::string::npos) << script.File;
      EXPECT_EQ(text->find(marker, at + 1), std::string::npos) << script.File << ": " << marker;
    }

    auto missing = values;
    missing.pop_back();
    EXPECT_FALSE(fillScriptTemplate(script.File, missing)) << script.File;
    auto extra = values;
    extra.emplace_back("UNKNOWN", "x");
    auto failed = fillScriptTemplate(script.File, extra);
    ASSERT_FALSE(failed) << script.File;
    EXPECT_EQ(failed.error().Message, "script template " + std::string(script.File) + " has no placeholder UNKNOWN");
  }
  EXPECT_FALSE(fillScriptTemplate("no_such_template.ps1", {}));
}

}  // namespace
}  // namespace orvik
