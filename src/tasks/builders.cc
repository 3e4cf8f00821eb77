#include "tasks/builders.h"

#include <array>

#include "base/text.h"
#include "params/params.h"
#include "tasks/embedded_scripts.h"

namespace orvik {
namespace {

using nlohmann::json;
using placeholderValues = std::vector<std::pair<std::string_view, std::string>>;

constexpr std::string_view kRebootNotice = "ORVIK IT podrska: planirani restart racunala. Spremite otvorene dokumente.";
constexpr std::string_view kDefaultMessageTitle = "ORVIK IT podrška";

// The message-box type values of the information, exclamation, stop and
// question icons; no button value, so the box has one OK button.
constexpr std::array<std::pair<std::string_view, int>, 4> kIconMap = {{
    {"info", 64},
    {"warning", 48},
    {"error", 16},
    {"question", 32},
}};

// A vendor added here also needs its ports in licenseServerVendorPorts, which otherwise returns an
// empty list, and its name in the two error texts of buildLicenseServerCommands.
constexpr std::array<std::string_view, 3> kVendors = {"allplan", "radimpex", "autocad"};

// The limits are repeated in the range text, here and in the two rules below, so change both
// together.
constexpr numberRule kRebootDelay = {60, 10, 600, "delay_seconds must be an integer",
                                     "delay_seconds must be between 10 and 600"};
// Read through readTruncatedNumber, unlike the other two rules; its text accordingly asks for a
// number, not an integer.
constexpr numberRule kPopupTimeout = {60, 5, 300, "popup_timeout_seconds must be a number",
                                      "popup_timeout_seconds must be between 5 and 300"};
// The upper limit is 365 days of 24 hours.
constexpr numberRule kMaxAgeHours = {24, 1, 8760, "max_age_hours must be an integer",
                                     "max_age_hours must be between 1 and 8760"};

// Both limits count bytes after trimming, not letters: "š" takes two bytes in UTF-8, so 500 of
// them fill the text.
constexpr size_t kMaxMessageTextBytes = 1000;
constexpr size_t kMaxMessageTitleBytes = 100;

constexpr templatePlaceholder kAppNameOnly[] = {{"APP_NAME", placeholderKind::stringLiteral}};
constexpr templatePlaceholder kAdapterNameOnly[] = {{"ADAPTER_NAME", placeholderKind::stringLiteral}};
constexpr templatePlaceholder kPrinterNameOnly[] = {{"PRINTER_NAME", placeholderKind::stringLiteral}};
constexpr templatePlaceholder kShowMessage[] = {
    {"TEXT", placeholderKind::stringLiteral},     {"TITLE", placeholderKind::stringLiteral},
    {"TIMEOUT_SECONDS", placeholderKind::number}, {"ICON_CODE", placeholderKind::number},
    {"ICON", placeholderKind::quotedName},
};
constexpr templatePlaceholder kNetworkPath[] = {{"TARGET", placeholderKind::quotedName},
                                                {"PORTS", placeholderKind::intArray}};
constexpr templatePlaceholder kServiceDeep[] = {{"SERVICE_NAME", placeholderKind::quotedName}};
constexpr templatePlaceholder kRestartService[] = {{"SERVICE_NAME", placeholderKind::quotedName}};
// TARGET may be filled with empty text here, when the task names no target.
constexpr templatePlaceholder kLicenseServer[] = {{"VENDOR", placeholderKind::quotedName},
                                                  {"TARGET", placeholderKind::quotedName},
                                                  {"PORTS", placeholderKind::intArray}};
constexpr templatePlaceholder kCleanTempFiles[] = {{"MAX_AGE_HOURS", placeholderKind::number},
                                                   {"DRY_RUN", placeholderKind::flag}};

constexpr std::array<scriptTemplate, 11> kTemplates = {{
    {"close_app.ps1", kAppNameOnly},
    {"restart_adapter.ps1", kAdapterNameOnly},
    {"set_default_printer.ps1", kPrinterNameOnly},
    {"show_message.ps1", kShowMessage},
    {"network_path.ps1", kNetworkPath},
    {"service_deep.ps1", kServiceDeep},
    {"license_server.ps1", kLicenseServer},
    {"clean_temp_files.ps1", kCleanTempFiles},
    {"app_status.ps1", kAppNameOnly},
    {"app_probe.ps1", kAppNameOnly},
    {"restart_service.ps1", kRestartService},
}};

// Capital letters and underscores only, so a "{{" that belongs to the script itself is not taken
// for a placeholder. A name with a digit or a space would stay in the script as plain text.
bool isPlaceholderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

// For section names only: "My App" gives "close-app-My-App", while the script still receives the
// name with its space.
std::string hyphenated(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ') c = '-';
  }
  return out;
}

// One built command as a list of one, or its error.
result<std::vector<commandSpec>> commandList(result<commandSpec> command) {
  // Taking the whole result lets a builder pass on templateSpec's outcome directly, with its error
  // unchanged.
  if (!command) return fail(command.error());
  return std::vector<commandSpec>{std::move(*command)};
}

// One PowerShell command from a filled template.
result<commandSpec> templateSpec(std::string name, std::string_view file, const placeholderValues& values) {
  // A template that does not fit its values fails here, so no half-filled script becomes a
  // command.
  auto script = fillScriptTemplate(file, values);
  if (!script) return fail(script.error());
  return powershellSpec(std::move(name), *script);
}

// The three application scripts and the two repairs that take one name
// through powershellStringLiteral.
result<std::vector<commandSpec>> nameScript(std::string sectionPrefix, std::string_view file,
                                            std::string_view placeholder, const std::string& name) {
  // Quoting is the only treatment the name gets here; the caller must have validated it already.
  return commandList(templateSpec(std::move(sectionPrefix), file, {{placeholder, powershellStringLiteral(name)}}));
}

}  // namespace

// The match is exact, so the caller trims and lowercases the word first.
std::optional<int> messageIconCode(std::string_view word) {
  for (const auto& [icon, code] : kIconMap) {
    if (icon == word) return code;
  }
  return std::nullopt;
}

// An unknown vendor gives an empty list, not an error; buildLicenseServerCommands rules that out
// by checking the word against kVendors beforehand.
std::vector<int> licenseServerVendorPorts(std::string_view vendor) {
  if (vendor == "allplan") return {22350, 22351, 22352};
  if (vendor == "radimpex") return {1947, 22350};
  if (vendor == "autocad") return {27000, 27001, 27002, 27003, 27004, 27005, 27006, 27007, 27008, 27009, 2080};
  return {};
}

std::span<const scriptTemplate> scriptTemplates() { return kTemplates; }

// One pass from left to right copies the script text and puts each value in place of its name.
// Inserted values are never scanned again, so a message text that itself holds "{{TITLE}}" is
// shown literally and cannot pull in another value.
result<std::string> fillScriptTemplate(std::string_view file,
                                       std::span<const std::pair<std::string_view, std::string>> values) {
  // An embedded script that is empty is treated as missing too.
  std::string_view text = embeddedScript(file);
  if (text.empty()) return fail("script template " + std::string(file) + " is missing");
  // Counts uses by the index of values, to find both repeated and unused names.
  std::vector<int> uses(values.size(), 0);
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find("{{", at);
    // An opening without a later "}}" ends the search, and the rest of the script is copied as it
    // stands.
    size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 2, close - open - 2);
    if (!isPlaceholderName(name)) {
      // Only the two braces are stepped over, not the text up to "}}", since a real placeholder
      // may start in between: in "{{ x {{TITLE}}" the first try reads " x {{TITLE" and fails, the
      // second finds TITLE.
      out.append(text.substr(at, open + 2 - at));
      at = open + 2;
      continue;
    }
    size_t i = 0;
    while (i < values.size() && values[i].first != name) ++i;
    // Failing here keeps a raw "{{NAME}}" from reaching PowerShell.
    if (i == values.size()) {
      return fail("script template " + std::string(file) + " has no value for " + std::string(name));
    }
    if (++uses[i] > 1) {
      return fail("script template " + std::string(file) + " holds " + std::string(name) + " more than once");
    }
    out.append(text.substr(at, open - at));
    out.append(values[i].second);
    at = close + 2;
  }
  out.append(text.substr(at));
  // A value left unused means that the builder and the script disagree. A name given twice in
  // values fails here as well, because the search above always stops at its first entry.
  for (size_t i = 0; i < values.size(); ++i) {
    if (uses[i] == 0) {
      return fail("script template " + std::string(file) + " has no placeholder " + std::string(values[i].first));
    }
  }
  return out;
}

// The delay is written from the checked number, so no parameter text reaches the command line: 120
// gives "shutdown /r /t 120 /c" and the notice.
result<std::vector<commandSpec>> buildRebootCommands(const json& parameters) {
  auto delay = readWholeNumber(parameterValue(parameters, "delay_seconds"), kRebootDelay);
  if (!delay) return fail(delay.error());
  return std::vector<commandSpec>{
      cmdSpec("reboot", "shutdown /r /t " + std::to_string(*delay) + " /c \"" + std::string(kRebootNotice) + "\"")};
}

// The task name is put before the validator's error, as in the adapter and printer repairs.
result<std::vector<commandSpec>> buildCloseAppCommands(const json& parameters) {
  auto name = validatedAppProbeName(parameterValue(parameters, "app_name"));
  if (!name) return fail(wrapError("repair.close_app: ", name.error()));
  return nameScript("close-app-" + hyphenated(*name), "close_app.ps1", "APP_NAME", *name);
}

// Adapters have their own validator, and the section name stays fixed whatever the adapter is
// called.
result<std::vector<commandSpec>> buildRestartAdapterCommands(const json& parameters) {
  auto name = validatedAdapterName(parameterValue(parameters, "adapter_name"));
  if (!name) return fail(wrapError("repair.restart_adapter: ", name.error()));
  return nameScript("restart-adapter", "restart_adapter.ps1", "ADAPTER_NAME", *name);
}

// Printer names pass the same validator as application names, which the error text spells out
// because the inner error may not mention printers.
result<std::vector<commandSpec>> buildSetDefaultPrinterCommands(const json& parameters) {
  auto name = validatedAppProbeName(parameterValue(parameters, "printer_name"));
  if (!name) {
    return fail(wrapError("repair.set_default_printer: printer_name invalid (same rules as app_name): ", name.error()));
  }
  return nameScript("set-default-printer", "set_default_printer.ps1", "PRINTER_NAME", *name);
}

result<std::vector<commandSpec>> buildRestartServiceCommands(const json& parameters) {
  auto name = validatedServiceName(parameterValue(parameters, "service_name"));
  if (!name) return fail("repair.restart_service requires parameter service_name");
  return commandList(templateSpec("restart-service-" + *name, "restart_service.ps1", {{"SERVICE_NAME", *name}}));
}

result<std::vector<commandSpec>> buildShowMessageCommands(const json& parameters) {
  // Trimming comes before both checks, so a text of spaces counts as missing and outer spaces do
  // not use up the limit.
  std::string_view text = trimUnicodeSpace(readFreeText(parameterValue(parameters, "text")));
  if (text.empty()) return fail("text parameter is required");
  if (text.size() > kMaxMessageTextBytes) return fail("text parameter exceeds 1000 characters");

  std::string_view title = trimUnicodeSpace(readFreeText(parameterValue(parameters, "title")));
  if (title.size() > kMaxMessageTitleBytes) return fail("title parameter exceeds 100 characters");
  // A missing or blank title takes the default, which is set after the length check.
  if (title.empty()) title = kDefaultMessageTitle;

  std::string icon = "info";
  const json& iconValue = parameterValue(parameters, "icon");
  // An icon that is not a string, or is empty, keeps "info". A string of spaces does not: it is
  // trimmed to nothing, matches no icon and fails below.
  if (iconValue.is_string() && !iconValue.get_ref<const std::string&>().empty()) {
    // " Warning " becomes "warning" and so gets code 48.
    icon = asciiLower(trimUnicodeSpace(iconValue.get_ref<const std::string&>()));
  }
  auto code = messageIconCode(icon);
  if (!code) return fail("icon must be one of info, warning, error, question");

  auto timeout = readTruncatedNumber(parameterValue(parameters, "popup_timeout_seconds"), kPopupTimeout);
  if (!timeout) return fail(timeout.error());

  // The user's two texts are the only values here that need quoting; the others are numbers or a
  // known word.
  return commandList(templateSpec("show-message", "show_message.ps1",
                                  {{"TEXT", powershellStringLiteral(text)},
                                   {"TITLE", powershellStringLiteral(title)},
                                   {"TIMEOUT_SECONDS", std::to_string(*timeout)},
                                   {"ICON_CODE", std::to_string(*code)},
                                   {"ICON", icon}}));
}

result<std::vector<commandSpec>> buildNetworkPathCommands(const json& parameters) {
  auto target = validatedTarget(parameterValue(parameters, "target"));
  if (!target) return fail(target.error());
  auto ports = validatedPorts(parameterValue(parameters, "ports"));
  if (!ports) return fail(ports.error());
  return commandList(templateSpec("network-path-" + *target, "network_path.ps1",
                                  {{"TARGET", *target}, {"PORTS", powershellIntArray(*ports)}}));
}

// The name is inserted without escaping, relying on the same validator as
// buildRestartServiceCommands.
result<std::vector<commandSpec>> buildServiceDeepCommands(const json& parameters) {
  auto name = validatedServiceName(parameterValue(parameters, "service_name"));
  if (!name) return fail(name.error());
  return commandList(templateSpec("service-deep-" + *name, "service_deep.ps1", {{"SERVICE_NAME", *name}}));
}

result<std::vector<commandSpec>> buildLicenseServerCommands(const json& parameters) {
  auto vendor = readWord(parameterValue(parameters, "vendor"), kVendors,
                         "vendor parameter is required (allplan, radimpex, autocad)",
                         "vendor must be one of allplan, radimpex, autocad");
  if (!vendor) return fail(vendor.error());
  std::string target;
  const json& targetValue = parameterValue(parameters, "target");
  if (!targetValue.is_null()) {
    auto validated = validatedTarget(targetValue);
    if (!validated) return fail(validated.error());
    target = std::move(*validated);
  }
  std::vector<int> ports = licenseServerVendorPorts(*vendor);
  return commandList(templateSpec("license-server-" + *vendor, "license_server.ps1",
                                  {{"VENDOR", *vendor}, {"TARGET", target}, {"PORTS", powershellIntArray(ports)}}));
}

result<std::vector<commandSpec>> buildCleanTempFilesCommands(const json& parameters) {
  auto dryRun = readFlag(parameterValue(parameters, "dry_run"), true, "dry_run must be a boolean");
  if (!dryRun) return fail(dryRun.error());
  auto hours = readWholeNumber(parameterValue(parameters, "max_age_hours"), kMaxAgeHours);
  if (!hours) return fail(hours.error());
  return commandList(
      templateSpec("clean-temp-files", "clean_temp_files.ps1",
                   {{"MAX_AGE_HOURS", std::to_string(*hours)}, {"DRY_RUN", *dryRun ? "$true" : "$false"}}));
}

// Same name rules and quoting as buildCloseAppCommands, but the validator's error is returned
// without a task name before it.
result<std::vector<commandSpec>> buildAppStatusCommands(const json& parameters) {
  auto name = validatedAppProbeName(parameterValue(parameters, "app_name"));
  if (!name) return fail(name.error());
  return nameScript("app-status-" + hyphenated(*name), "app_status.ps1", "APP_NAME", *name);
}

// Differs from buildAppStatusCommands only in the script it fills and the section name.
result<std::vector<commandSpec>> buildAppProbeCommands(const json& parameters) {
  auto name = validatedAppProbeName(parameterValue(parameters, "app_name"));
  if (!name) return fail(name.error());
  return nameScript("app-probe-" + hyphenated(*name), "app_probe.ps1", "APP_NAME", *name);
}

}  // namespace orvik
