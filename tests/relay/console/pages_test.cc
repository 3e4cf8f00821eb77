/*
 * Builds console pages from JSON made by hand and searches the HTML for fragments that must or
 * must not be there. One group fills agent-supplied fields with hostile text and expects it to
 * appear only in escaped form. The others check the inputs offered for each task type, who gets a
 * confirm button, and how the audit log is filtered and split into pages. No API or handler takes
 * part; the page functions get their data as arguments.
 */
#include "relay/console/pages.h"

#include <gtest/gtest.h>

namespace orvik::relay {
namespace {

using nlohmann::json;

// The login matters: the session and its task below belong to "ana" too, so this user is both the
// owner and the one who queued the task.
const consoleUser kTech{"ana", "technician", "csrf-token"};

// What an agent may send in every field it fills: markup, an attribute
// breakout, a terminal escape and a direction override.
const std::string kHostile = "<script>alert(1)</script>\"'><img src=x onerror=alert(2)>\x1b[31m\xe2\x80\xae";

// A session with hostile text in the fields an agent fills and one task waiting for confirmation.
// Only the state "claimed" gives it an owner, ana; otherwise claimed_by is null.
json hostileSession(std::string_view state) {
  return {{"session_id", "482-917-305"},
          {"state", state},
          {"hostname", kHostile},
          {"username", kHostile},
          {"symptom", kHostile},
          {"client_version", kHostile},
          {"source_ip", "127.0.0.1"},
          {"started_at", "2027-01-03T03:00:00Z"},
          {"expires_at", "2027-01-03T05:00:00Z"},
          {"claimed_by", state == "claimed" ? json("ana") : json(nullptr)},
          {"tasks", json::array({{{"task_id", "t-1"},
                                  {"seq", 1},
                                  {"type", "repair.flush_dns"},
                                  {"label", "Brišem DNS cache"},
                                  {"description", kHostile},
                                  {"parameters", {{"x", kHostile}}},
                                  {"state", "awaiting_confirmation"},
                                  {"confirmation", "confirm"},
                                  {"created_by", "ana"}}})}};
}

// Looks for what must be gone and also for the escaped text that must be present, so a page that
// simply dropped the value would fail as well.
void expectNoAgentMarkup(const std::string& page, const std::string& name) {
  // Matches a script tag without attributes only, so the page's own tag with its src does not trip
  // it.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << name;
  EXPECT_EQ(page.find("<img"), std::string::npos) << name;
  EXPECT_EQ(page.find("\x1b"), std::string::npos) << name;
  EXPECT_EQ(page.find("\xe2\x80\xae"), std::string::npos) << name;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&gt;&lt;img"), std::string::npos) << name;
  // Every template was filled: no placeholder and no fill error is left.
  EXPECT_EQ(page.find("{{"), std::string::npos) << name;
  EXPECT_EQ(page.find("template:"), std::string::npos) << name;
  // The one script is the embedded file; no inline script.
  EXPECT_NE(page.find("<script src=\"/console/static/console.js\" defer></script>"), std::string::npos) << name;
}

TEST(ConsolePages, AgentValuesStayTextOnEveryPage) {
  // The output imitates a report with a title, a section and a status line, so the hostile text
  // passes through each part the report page takes apart and not only through plain text.
  const json result = {{"task_id", "t-1"},
                       {"type", "diagnostic.basic_info"},
                       {"status", "ok"},
                       {"output", "# " + kHostile + "\n\n## " + kHostile + "\nStatus: " + kHostile + "\n" + kHostile},
                       {"error", kHostile},
                       {"received_at", "2027-01-03T03:01:00Z"},
                       {"body_bytes", 10}};
  const json audit = json::array({{{"seq", 1},
                                   {"actor_kind", "agent"},
                                   {"actor", kHostile},
                                   {"action", "start"},
                                   {"details", {{"hostname", kHostile}}}}});
  // Name tells which page failed, since all of them go through the same checks.
  const struct {
    std::string Name;
    std::string Page;
  } pages[] = {
      {"sessions", sessionsPage(kTech, json::array({hostileSession("waiting"), hostileSession("claimed")}))},
      {"session", sessionPage(kTech, hostileSession("claimed"), json::array())},
      {"report", reportPage(kTech, hostileSession("claimed"), result)},
      {"approvals",
       approvalsPage({"bo", "approver", "c"}, {{hostileSession("claimed"), hostileSession("claimed")["tasks"][0]}})},
      {"audit", auditPage({"root", "admin", "c"}, audit, {}, nullptr)},
      {"error", errorPage(&kTech, "Greška", kHostile)},
      {"login", loginPage(kHostile, kHostile)},
  };
  for (const auto& p : pages) expectNoAgentMarkup(p.Page, p.Name);
}

TEST(ConsolePages, EmptyListSaysSo) {
  EXPECT_NE(sessionsPage(kTech, json::array()).find("Nema sesija na čekanju."), std::string::npos);
}

TEST(ConsolePages, QueueFormInputsFollowTheParameterKinds) {
  // One type for each kind of input: target, ports, whole number, flag and word list. The policies
  // differ too, from none through confirm and four_eyes to forbidden.
  const json types = json::parse(R"([
    {"type": "diagnostic.network_path", "label": "Testiram mrežnu putanju do servera", "kind": "diagnostic",
     "policy": "", "parameters": [{"name": "target", "kind": "target", "required": true, "max_bytes": 253},
                                  {"name": "ports", "kind": "ports", "required": false, "min": 1, "max": 65535,
                                   "default": "[445]"}]},
    {"type": "repair.reboot", "label": "Zakazujem restart računala", "kind": "repair", "policy": "four_eyes",
     "parameters": [{"name": "delay_seconds", "kind": "whole_number", "required": false, "min": 10, "max": 600,
                     "default": "60"}]},
    {"type": "repair.clean_temp_files", "label": "Čistim", "kind": "repair", "policy": "confirm",
     "parameters": [{"name": "dry_run", "kind": "flag", "required": false, "default": "true"}]},
    {"type": "repair.sfc_scan", "label": "Provjeravam", "kind": "repair", "policy": "forbidden", "parameters": []},
    {"type": "diagnostic.license_server", "label": "CAD", "kind": "diagnostic", "policy": "",
     "parameters": [{"name": "vendor", "kind": "word", "required": true, "words": ["allplan", "autocad"]}]}
  ])");
  const std::string page = sessionPage(kTech, hostileSession("claimed"), types);
  // Input ids are made of "p-", the type, "-" and the parameter name, which keeps equal parameter
  // names of two types apart. Limits and defaults turn into attributes: 10, 600 and "60" become
  // min, max and placeholder.
  for (const char* want : {
           "type=\"text\" id=\"p-diagnostic.network_path-target\" name=\"parameters.target\"",
           "maxlength=\"253\"",
           "data-kind=\"ports\"",
           "type=\"number\" id=\"p-repair.reboot-delay_seconds\"",
           "min=\"10\" max=\"600\" step=\"1\" placeholder=\"60\"",
           "<select id=\"p-repair.clean_temp_files-dry_run\"",
           "<option>allplan</option><option>autocad</option>",
           "Testiram mrežnu putanju do servera (diagnostic.network_path)",
           "traži odobrenje drugog tehničara",
           "data-error-for=\"parameters.delay_seconds\"",
       }) {
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
  // A forbidden type is not offered.
  EXPECT_EQ(page.find("value=\"repair.sfc_scan\""), std::string::npos);
}

TEST(ConsolePages, ConfirmationShowsWhatTheUserSeesAndWhoMayConfirm) {
  json session = hostileSession("claimed");
  // Under plain "confirm" the technician who queued the task may confirm it too, so the page has
  // both the text the user sees and the confirm address.
  const std::string own = sessionPage(kTech, session, json::array());
  EXPECT_NE(own.find("<p class=\"user-sees\">Brišem DNS cache</p>"), std::string::npos);
  EXPECT_NE(own.find("/api/tech/v1/sessions/482-917-305/tasks/t-1/confirm"), std::string::npos);
  // Under four eyes the one who queued it cannot confirm; an approver can.
  session["tasks"][0]["confirmation"] = "four_eyes";
  // The closing quote in the search ties the match to the end of an attribute value, so it finds a
  // confirm address and not some longer path.
  EXPECT_EQ(sessionPage(kTech, session, json::array()).find("/tasks/t-1/confirm\""), std::string::npos);
  // The same task seen by bo, who did not create it and has the approver role.
  const std::string other = approvalsPage({"bo", "approver", "c"}, {{session, session["tasks"][0]}});
  EXPECT_NE(other.find("/tasks/t-1/confirm\""), std::string::npos);
}

TEST(ConsolePages, AuditFilterAndJsonLines) {
  const json rows = json::parse(R"([
    {"seq": 1, "actor_kind": "technician", "actor": "ana", "action": "claim", "session_id": "1-2-3"},
    {"seq": 2, "actor_kind": "technician", "actor": "bo", "action": "queue", "session_id": "1-2-3"},
    {"seq": 3, "actor_kind": "agent", "actor": "1-2-3", "action": "result", "session_id": "1-2-3"}
  ])");
  // The filter holds session, actor and action, and an empty one lets every row through. Row 1
  // alone has both this session and ana. The exact text can be compared because the JSON library
  // writes keys in alphabetical order.
  EXPECT_EQ(
      auditJsonLines(rows, {"1-2-3", "ana", ""}),
      "{\"action\":\"claim\",\"actor\":\"ana\",\"actor_kind\":\"technician\",\"seq\":1,\"session_id\":\"1-2-3\"}\n");
  const std::string results = auditJsonLines(rows, {"", "", "result"});
  EXPECT_NE(results.find("\"seq\":3"), std::string::npos);
  // The first line feed is also the last character, so exactly one line came out.
  EXPECT_EQ(results.find('\n'), results.size() - 1);
  // With a verify result passed in, the page must say that the chain is broken; the other calls
  // pass null and have no result to show.
  EXPECT_NE(auditPage({"root", "admin", "c"}, rows, {}, {{"intact", false}, {"first_broken", 2}, {"reason", "x"}})
                .find("lanac prekinut"),
            std::string::npos);
}

TEST(ConsolePages, AuditPagesShowTheNewestFirst) {
  json rows = json::array();
  // At 200 rows a page, 450 rows make three pages: 450 to 251, 250 to 51, and 50 to 1.
  for (int seq = 1; seq <= 450; ++seq) rows.push_back({{"seq", seq}, {"actor_kind", "agent"}, {"action", "poll"}});
  const consoleUser admin{"root", "admin", "c"};
  // Pages count from 0 in the argument and the links but from 1 in the text, so page 0 reads "1 od
  // 3" and its link to older rows says page=1.
  const std::string first = auditPage(admin, rows, {}, nullptr, 0);
  EXPECT_LT(first.find("<tr><td>450</td>"), first.find("<tr><td>251</td>"));
  EXPECT_EQ(first.find("<tr><td>250</td>"), std::string::npos);
  EXPECT_NE(first.find("Stranica 1 od 3"), std::string::npos);
  EXPECT_NE(first.find("href=\"/console/audit?page=1\">Starije"), std::string::npos);
  // Page 7 does not exist and is brought back to the last one, index 2, which ends with row 1.
  const std::string last = auditPage(admin, rows, {}, nullptr, 7);
  EXPECT_NE(last.find("Stranica 3 od 3"), std::string::npos) << "a page past the end shows the last";
  EXPECT_NE(last.find("<tr><td>1</td>"), std::string::npos);
  // Links between pages must keep the filter, or moving on would show unfiltered rows. The
  // ampersand is escaped because it stands inside an attribute.
  EXPECT_NE(auditPage(admin, rows, {"", "", "poll"}, nullptr, 1).find("action=poll&amp;page=0\">"), std::string::npos);
}

}  // namespace
}  // namespace orvik::relay
