// Prints, as one JSON array, every command spec the agent can build: for each
// task type of the catalogue, the specs of that type, and for the types that
// take parameters the specs made from each of a set of awkward but valid
// parameter maps (rejected maps print nothing). The PowerShell tests read the
// texts from here, so that they test exactly what the agent sends.
//
//   list_commands [--type TYPE] [--parameters JSON]
//   list_commands --fill-templates
//
// Each element: {"type", "parameters", "specs": [{"name", "command", "args",
// "command_line_length"}]}, where command_line_length is the length in bytes
// of the Windows command line that starts the command. --parameters gives the
// one parameter map to build with in place of the awkward ones.
//
// With --fill-templates it prints instead every script template of the
// parameterised tasks filled, through the agent's own writers, with each text
// of a hostile corpus in every place that takes a string literal (the other
// places get a valid sample): elements {"template", "value", "literal",
// "script"}; the first element of each template has the value null and the
// text "x" in those places, as the baseline.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/agent_task.h"
#include "base/task_result.h"
#include "params/params.h"
#include "platform/windows_command_line.h"
#include "tasks/builders.h"
#include "tasks/catalogue.h"
#include "testing/task_specs.h"

namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Parameter maps that each builder may accept. Values sit inside the
// validators' limits but carry what PowerShell and the Windows command line
// treat specially: quotes of every kind, $, backticks, here-string and
// comment markers, line breaks, trailing backslashes, non-ASCII letters and
// the longest lengths allowed.
std::vector<json> awkwardParameterMaps() {
  const std::string quotes =
      "It's \"quoted\" \xE2\x80\x98single\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B $env:USERNAME $(Get-Date) `n";
  return {
      json::object(),
      json{{"target", "fe80::1"},
           {"ports", json::array({80, 443, 65535})},
           {"service_name", "Spooler"},
           {"adapter_name", "Ethernet (2) #1*"},
           {"app_name", "Allplan 2024 (x64) +"},
           {"printer_name", "HP LaserJet (PCL-6) +"},
           {"vendor", "allplan"},
           {"text", quotes + "\r\nnew line '@ \"@ <# #> ; & | @(x) \\"},
           {"title", "\xC5\xA1\xC4\x91\xC4\x8D\xC4\x87\xC5\xBE 'x' \"y\" \\"},
           {"icon", " Warning "},
           {"popup_timeout_seconds", 5.9},
           {"dry_run", false},
           {"max_age_hours", 8760},
           {"delay_seconds", 600}},
      json{{"target", "srv-01.corp_x.example"},
           {"ports", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
           {"service_name", std::string(128, 'S')},
           {"adapter_name", std::string(64, '(')},
           {"app_name", std::string(80, ')')},
           {"printer_name", repeat("+ ", 40)},
           {"vendor", "radimpex"},
           {"text", repeat("'\"", 500)},
           {"title", repeat("'", 100)},
           {"icon", "question"},
           {"popup_timeout_seconds", 300},
           {"dry_run", true},
           {"max_age_hours", 1},
           {"delay_seconds", 10}},
      json{{"target", std::string(253, 'a')},
           {"vendor", "autocad"},
           {"text", repeat("\\", 999) + "\""},
           {"icon", "error"}},
      json{{"text", repeat("\xE2\x80\x99", 333)}, {"title", repeat("\\\"", 50)}},
  };
}

// Texts that PowerShell would read as code if they left a string literal:
// every single and double quote, backticks, subexpressions, variables, array
// and here-string syntax, statement separators, pipes, redirections, line
// breaks of every kind, control characters, a 1000-byte text and letters
// beyond ASCII.
std::vector<std::string> hostileCorpus() {
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  controls += '\x7F';
  return {
      "",
      "'",
      "''",
      "O'Brien",
      "\xE2\x80\x98",
      "\xE2\x80\x99",
      "\xE2\x80\x9A",
      "\xE2\x80\x9B",
      "It\xE2\x80\x99s \xE2\x80\x98quoted\xE2\x80\x99 \xE2\x80\x9Alow\xE2\x80\x9B '",
      "' + (Stop-Computer) + '",
      "\xE2\x80\x99; Stop-Computer; \xE2\x80\x98",
      "'; Remove-Item -Recurse -Force C:\\ ; '",
      "\"double\" \xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E \"",
      "`backtick` `n `t `0 `' `\" ``",
      "$(Stop-Computer)",
      "${env:PATH} ${function:Stop-Computer}",
      "@(1, 2) @{ a = 1 } $env:USERNAME $null $true",
      "a; b | c & d && e || f > g >> h 2>&1 < i",
      "line1\nline2\r\nline3\rline4\xC2\x85line5\xE2\x80\xA8line6\xE2\x80\xA9",
      "'@\n\"@\n@'\n@\"\n<# comment #> # comment",
      controls,
      "trailing backslash \\",
      "\\'\\\\'",
      "\xC5\xA1\xC4\x91\xC4\x8D\xC4\x87\xC5\xBE \xC5\xA0\xC4\x90\xC4\x8C\xC4\x86\xC5\xBD "
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
      "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      repeat("'\"`$;\xE2\x80\x99", 125),  // 1000 bytes
  };
}

// A valid sample for each place that does not take a string literal.
std::string placeholderSample(const orvik::templatePlaceholder& placeholder) {
  using orvik::placeholderKind;
  switch (placeholder.Kind) {
    case placeholderKind::stringLiteral:
      return orvik::powershellStringLiteral("x");
    case placeholderKind::quotedName:
      if (placeholder.Name == "VENDOR") return "allplan";
      if (placeholder.Name == "ICON") return "info";
      return "srv-01.example";
    case placeholderKind::number:
      return "60";
    case placeholderKind::intArray:
      return orvik::powershellIntArray(std::vector<int>{80, 443});
    case placeholderKind::flag:
      return "$true";
  }
  return "";
}

int fillTemplates() {
  json out = json::array();
  for (const auto& script : orvik::scriptTemplates()) {
    std::vector<std::string> values = {"x"};
    for (auto& v : hostileCorpus()) values.push_back(std::move(v));
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<std::pair<std::string_view, std::string>> filled;
      for (const auto& placeholder : script.Placeholders) {
        filled.emplace_back(placeholder.Name, placeholder.Kind == orvik::placeholderKind::stringLiteral
                                                  ? orvik::powershellStringLiteral(values[i])
                                                  : placeholderSample(placeholder));
      }
      auto text = orvik::fillScriptTemplate(script.File, filled);
      if (!text) {
        std::cerr << text.error().Message << "\n";
        return 1;
      }
      out.push_back(json{{"template", script.File},
                         {"value", i == 0 ? json(nullptr) : json(values[i])},
                         {"literal", orvik::powershellStringLiteral(values[i])},
                         {"script", *text}});
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}

json commandJson(const orvik::commandSpec& command) {
  return json{{"name", command.Name},
              {"command", command.Command},
              {"args", command.Args},
              {"command_line_length", orvik::platform::windowsCommandLine(command.Command, command.Args).size()}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  json givenParameters;
  bool haveParameters = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--fill-templates" && argc == 2) return fillTemplates();
    if (arg == "--parameters" && i + 1 < argc) {
      givenParameters = json::parse(argv[++i], nullptr, false);
      if (givenParameters.is_discarded()) {
        std::cerr << "list_commands: --parameters is not JSON\n";
        return 2;
      }
      haveParameters = true;
    } else if (arg == "--type" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: list_commands [--type TYPE] [--parameters JSON] | --fill-templates\n";
      return 2;
    }
  }

  json out = json::array();
  for (std::string_view type : orvik::catalogueTypes()) {
    if (!only.empty() && type != only) continue;
    const orvik::catalogueEntry* entry = orvik::findCatalogueEntry(type);
    std::vector<json> maps = {nullptr};
    if (entry != nullptr && entry->Source == orvik::commandSource::builder)
      maps = haveParameters ? std::vector<json>{givenParameters} : awkwardParameterMaps();
    for (const json& parameters : maps) {
      orvik::agentTask task;
      task.Type = std::string(type);
      task.Parameters = parameters;
      auto specs = orvik::testing::commandSpecsFor(task);
      if (!specs || specs->empty()) continue;
      json list = json::array();
      for (const auto& command : *specs) list.push_back(commandJson(command));
      out.push_back(json{{"type", type}, {"parameters", parameters}, {"specs", std::move(list)}});
    }
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}
