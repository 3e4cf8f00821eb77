// The command builders of the parameterised tasks, given the parameter map
// of the input (a JSON text; when it is none, an object whose every known
// key holds the raw bytes as a string). Each builder must answer with
// commands or a message, never crash or throw, and a built command never
// keeps a placeholder of its template (checked when no value holds "{{":
// a value may, and stands in the command as it is).
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "tasks/builders.h"

namespace orvik {
namespace {

using nlohmann::json;

bool valuesHoldBraces = false;

void checkCommand(const commandSpec& command) {
  FUZZ_CHECK(!command.Name.empty() && !command.Command.empty());
  if (valuesHoldBraces) return;
  for (const auto& arg : command.Args) FUZZ_CHECK(arg.find("{{") == std::string::npos);
}

void check(const result<std::vector<commandSpec>>& r) {
  if (!r) {
    FUZZ_CHECK(!r.error().Message.empty());
    return;
  }
  FUZZ_CHECK(!r->empty());
  for (const auto& command : *r) checkCommand(command);
}

}  // namespace
}  // namespace orvik

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  const std::string_view text = fuzz::bytes(data, size);
  json p = json::parse(text.begin(), text.end(), nullptr, false);
  if (p.is_discarded()) {
    p = json::object();
    for (const char* key :
         {"target", "service_name", "adapter_name", "app_name", "printer_name", "text", "title", "icon", "vendor"}) {
      p[key] = std::string(text);
    }
  }
  valuesHoldBraces = false;
  for (const json& v : p) {
    if (v.is_string() && v.get_ref<const std::string&>().find("{{") != std::string::npos) valuesHoldBraces = true;
  }
  check(buildRebootCommands(p));
  check(buildCloseAppCommands(p));
  check(buildRestartAdapterCommands(p));
  check(buildSetDefaultPrinterCommands(p));
  check(buildRestartServiceCommands(p));
  check(buildShowMessageCommands(p));
  check(buildNetworkPathCommands(p));
  check(buildServiceDeepCommands(p));
  check(buildLicenseServerCommands(p));
  check(buildCleanTempFilesCommands(p));
  check(buildAppStatusCommands(p));
  check(buildAppProbeCommands(p));
  return 0;
}
