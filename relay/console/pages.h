#pragma once

// The console's pages, rendered on the relay from the technician API's JSON
// replies (docs/relay.md): every value from the API passes escapeHtml where
// it enters the page, and each page is a template filled once.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::relay {

// The signed-in technician, as GET /api/tech/v1/me answers.
struct consoleUser {
  std::string Login;
  std::string Role;  // "viewer", "technician", "approver", "admin"
  std::string Csrf;
};

/// The sign-in page; error is shown above the form, name fills its field.
std::string loginPage(std::string_view error, std::string_view name);

/// The waiting and claimed sessions (the "sessions" array of GET sessions),
/// with the claim form; it refreshes itself.
std::string sessionsPage(const consoleUser& user, const nlohmann::json& sessions);

/// One session (GET sessions/ID) with its tasks, their confirmation dialogs,
/// and the queue form built from the task types (the "task_types" array of
/// GET task-types).
std::string sessionPage(const consoleUser& user, const nlohmann::json& session, const nlohmann::json& taskTypes);

/// The report reader for one task's result (GET .../tasks/ID/result) of a
/// session.
std::string reportPage(const consoleUser& user, const nlohmann::json& session, const nlohmann::json& result);

// A task that waits for the user's approver, with its session.
struct pendingApproval {
  nlohmann::json Session;
  nlohmann::json Task;
};

/// The confirmations that wait for user (GET confirmations), each with its
/// session's id and host.
std::string approvalsPage(const consoleUser& user, const std::vector<pendingApproval>& pending);

// What the audit page filters by.
struct auditFilter {
  std::string Session;
  std::string Technician;
  std::string Action;
};

/// The audit rows (GET audit's "rows", in order) that pass filter, newest
/// first, kAuditPageRows a page (page 0 the newest), with the chain's check
/// result (an object with "intact", "rows" and, when broken, "first_broken"
/// and "reason"; null when not known); truncated says rows ends early.
std::string auditPage(const consoleUser& user, const nlohmann::json& rows, const auditFilter& filter,
                      const nlohmann::json& verdict, int64_t page = 0, bool truncated = false);

inline constexpr int64_t kAuditPageRows = 200;

/// The rows of filter as JSON Lines, one row per line.
std::string auditJsonLines(const nlohmann::json& rows, const auditFilter& filter);

/// The published and withdrawn releases (the "releases" array).
std::string releasesPage(const consoleUser& user, const nlohmann::json& releases);

/// The confirmation policy of every repair and action (from the task types).
std::string policiesPage(const consoleUser& user, const nlohmann::json& taskTypes);

/// The accounts (the "users" array of GET users).
std::string accountsPage(const consoleUser& user, const nlohmann::json& technicians);

/// A page that only says what went wrong (an unknown session, a refusal).
std::string errorPage(const consoleUser* user, std::string_view title, std::string_view message);

}  // namespace orvik::relay
