#include "tasks/dispatch.h"

#include <string>

#include "tasks/catalogue.h"
#include "tasks/fixed_tasks.h"
#include "tasks/runner.h"

namespace orvik {
namespace {

constexpr std::string_view kDefaultLabel = "Izvršavam dijagnostiku";
// The relay refuses longer results.
constexpr size_t kMaxOutputBytes = 100000;

}  // namespace

std::string_view humanLabel(std::string_view type) {
  const catalogueEntry* entry = findCatalogueEntry(type);
  return entry != nullptr ? entry->Label : kDefaultLabel;
}

taskResult executeAgentTask(const agentTask& task, bool showArguments, std::stop_token stop) {
  const catalogueEntry* entry = findCatalogueEntry(task.Type);
  if (entry == nullptr) return taskResult{"unsupported", "", std::string(kUnsupportedTask)};
  if (entry->Source == commandSource::basicInfo) return taskResult{"ok", basicInfoText(), ""};

  auto specs = entryCommandSpecs(*entry, task.Parameters);
  if (!specs) return taskResult{"error", "", specs.error().Message};
  return runDiagnosticCommands(entry->ReportName, *specs, task.TimeoutSeconds, showArguments, std::move(stop));
}

taskResult truncateResult(taskResult result) {
  if (result.Output.size() <= kMaxOutputBytes) return result;
  // Built before the resize, while size() still gives the full length, for example 150000 bytes.
  std::string notice = "\n\n--- TRUNCATED: output was " + std::to_string(result.Output.size()) + " bytes, kept first " +
                       std::to_string(kMaxOutputBytes) + " (relay limit) ---\n";
  result.Output.resize(kMaxOutputBytes);
  result.Output += notice;
  return result;
}

}  // namespace orvik
