#include "tasks/fixed_tasks.h"

#include "base/identity.h"
#include "tasks/embedded_scripts.h"

namespace orvik {
namespace {

// The target's names follow the usual os/arch spelling of build targets.
#if defined(_WIN32)
#define ORVIK_TARGET_OS "windows"
#elif defined(__APPLE__)
#define ORVIK_TARGET_OS "darwin"
#elif defined(__linux__)
#define ORVIK_TARGET_OS "linux"
#else
#define ORVIK_TARGET_OS "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define ORVIK_TARGET_ARCH "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define ORVIK_TARGET_ARCH "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define ORVIK_TARGET_ARCH "386"
#else
#define ORVIK_TARGET_ARCH "unknown"
#endif

// Joined by the preprocessor's literal concatenation, so both macros must expand to string
// literals; a 64-bit x86 Windows build gives "windows/amd64".
constexpr std::string_view kBuildTarget = ORVIK_TARGET_OS "/" ORVIK_TARGET_ARCH;

constexpr std::string_view kVolumeList =
    "@(Get-Volume | Select-Object DriveLetter,FileSystemLabel,FileSystemType,DriveType,HealthStatus,"
    "OperationalStatus,SizeRemaining,Size) | ConvertTo-Json -Compress -Depth 4";
constexpr std::string_view kPrinterList =
    "@(Get-Printer | Select-Object Name,PrinterStatus,JobCount,PortName,DriverName) | ConvertTo-Json -Compress "
    "-Depth 4";
constexpr std::string_view kStoppedServices =
    "@(Get-Service | Where-Object {$_.Status -ne 'Running'} | Select-Object -First 80 Name,Status,DisplayName) | "
    "ConvertTo-Json -Compress -Depth 4";
std::vector<commandSpec> powershell(const char* section, std::string_view script) {
  return {powershellSpec(section, script)};
}

}  // namespace

std::vector<commandSpec> networkInfoCommands() {
  return {cmdSpec("ipconfig-all", "ipconfig /all"), cmdSpec("route", "route print")};
}

// The two checks separate causes: nslookup needs working name resolution, while the ping goes to a
// numeric address and does not. If only the first fails, the connection is up and DNS is the
// likely trouble.
std::vector<commandSpec> dnsTestCommands() {
  return {cmdSpec("nslookup-google", "nslookup " + std::string(kDnsTestHost)),
          cmdSpec("ping-cloudflare-dns", "ping 1.1.1.1 -n 4")};
}

std::vector<commandSpec> diskStatusCommands() { return powershell("disk", kVolumeList); }
std::vector<commandSpec> printerStatusCommands() { return powershell("printers", kPrinterList); }
std::vector<commandSpec> serviceStatusCommands() { return powershell("services", kStoppedServices); }

// The section is called "system-errors", while the catalogue names the report itself "eventlog".
std::vector<commandSpec> eventlogErrorsCommands() {
  return powershell("system-errors", embeddedScript("system_errors.ps1"));
}

std::vector<commandSpec> flushDnsCommands() { return {cmdSpec("flush-dns", "ipconfig /flushdns")}; }
std::vector<commandSpec> sfcScanCommands() { return {cmdSpec("sfc-scan", "sfc /scannow")}; }
std::vector<commandSpec> resetWinsockCommands() { return {cmdSpec("reset-winsock", "netsh winsock reset")}; }

// Both halves share one cmd line, where && starts the renewal only if the release reported
// success.
std::vector<commandSpec> releaseRenewIpCommands() {
  return {cmdSpec("release-renew-ip", "ipconfig /release && ipconfig /renew")};
}

std::vector<commandSpec> restartSpoolerCommands() {
  return powershell("restart-spooler", embeddedScript("restart_spooler.ps1"));
}
std::vector<commandSpec> clearPrintQueueCommands() {
  return powershell("clear-print-queue", embeddedScript("clear_print_queue.ps1"));
}

std::vector<commandSpec> restartOnedriveCommands() {
  // The OneDrive it starts must keep running after the task and the agent.
  commandSpec restart = powershellSpec("restart-onedrive", embeddedScript("onedrive_restart.ps1"));
  restart.StartsLastingProgram = true;
  return {std::move(restart)};
}

std::string_view buildTarget() { return kBuildTarget; }

}  // namespace orvik
