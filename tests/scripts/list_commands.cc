// Prints, as one JSON array, every command spec the agent can build: for each
// task type of the catalogue, the specs of that type, and for the types that
// take parameters the specs made from each of a set of awkward but valid
// parameter maps (rejected maps print nothing). The PowerShell tests read the
// texts from here, so that they test exactly what the agent sends.
//
//   list_commands [--type TYPE]
//
// Each element: {"type", "parameters", "specs": [{"name", "command", "args",
// "command_line_length"}]}, where command_line_length is the length in bytes
// of the Windows command line that starts the command.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "platform/windows_command_line.h"
#include "tasks/catalogue.h"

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
  const std::string quotes = "It's \"quoted\" \xE2\x80\x98single\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B $env:USERNAME $(Get-Date) `n";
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

json commandJson(const orvik::commandSpec& command) {
  return json{{"name", command.Name},
              {"command", command.Command},
              {"args", command.Args},
              {"command_line_length", orvik::platform::windowsCommandLine(command.Command, command.Args).size()}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--type" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: list_commands [--type TYPE]\n";
      return 2;
    }
  }

  json out = json::array();
  for (std::string_view type : orvik::catalogueTypes()) {
    if (!only.empty() && type != only) continue;
    const orvik::catalogueEntry* entry = orvik::findCatalogueEntry(type);
    std::vector<json> maps = {nullptr};
    if (entry != nullptr && entry->Source == orvik::commandSource::builder) maps = awkwardParameterMaps();
    for (const json& parameters : maps) {
      orvik::agentTask task;
      task.Type = std::string(type);
      task.Parameters = parameters;
      auto specs = orvik::commandSpecsFor(task);
      if (!specs || specs->empty()) continue;
      json list = json::array();
      for (const auto& command : *specs) list.push_back(commandJson(command));
      out.push_back(json{{"type", type}, {"parameters", parameters}, {"specs", std::move(list)}});
    }
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}
