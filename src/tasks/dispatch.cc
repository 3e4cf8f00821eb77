#include "tasks/dispatch.h"

#include <string>

#include "tasks/catalogue.h"
#include "tasks/fixed_tasks.h"
#include "tasks/runner.h"

namespace orvik {
namespace {

constexpr std::string_view kDefaultLabel = "Izvršavam dijagnostiku";

}  // namespace

std::string_view humanLabel(std::string_view type) { return humanLabel(findCatalogueEntry(type)); }

std::string_view humanLabel(const catalogueEntry* entry) { return entry != nullptr ? entry->Label : kDefaultLabel; }

taskResult executeAgentTask(const agentTask& task, bool showArguments, std::stop_token stop) {
  return executeAgentTask(findCatalogueEntry(task.Type), task, showArguments, std::move(stop));
}

taskResult executeAgentTask(const catalogueEntry* entry, const agentTask& task, bool showArguments,
                            std::stop_token stop) {
  if (entry == nullptr) return taskResult{"unsupported", "", std::string(kUnsupportedTask)};
  if (entry->Source == commandSource::basicInfo) return taskResult{"ok", basicInfoText(), ""};

  auto specs = entryCommandSpecs(*entry, task.Parameters);
  if (!specs) return taskResult{"error", "", specs.error().Message};
  return runDiagnosticCommands(entry->ReportName, *specs, task.TimeoutSeconds, showArguments, std::move(stop));
}

}  // namespace orvik
