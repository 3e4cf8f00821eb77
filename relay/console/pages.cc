/*
 * Builds the console's HTML from technician API JSON that the caller has already fetched. Each
 * page function puts its rows and forms together as strings and passes them as main to layout,
 * which fills the common page; some first fill a template of their own. Templates insert values as
 * given, so API text must be escaped exactly once, where it joins the markup. Controls that change
 * something carry the API address in data attributes, and nothing is sent from here. Role checks
 * only choose what is shown.
 */
#include "relay/console/pages.h"

#include <map>

#include "relay/console/assets.h"
#include "relay/console/html.h"
#include "relay/console/report_view.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

// Milliseconds for the layout's refresh_ms: the sessions and approvals lists get 4000, one
// session's page 3000, and the other pages pass 0.
constexpr int kListRefreshMs = 4000;
constexpr int kSessionRefreshMs = 3000;

// A string member of an API object, "" when absent, null or of another kind.
std::string str(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Whole numbers and flags become text too, so seq, min or body_bytes can be shown with the same
  // call. A fraction, an array or an object gives "".
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return "";
}

// For members that go straight into markup. Where the value is compared, or handed to a function
// that escapes it itself, use str: a second escaping would show an ampersand as its entity.
std::string esc(const json& j, const char* key) { return escapeHtml(str(j, key)); }

// A higher role includes the lower ones: an approver (2) passes for technician (1) but not for
// admin (3). A role outside the map gives false on either side, so a user with such a role gets no
// menu links at all.
bool atLeast(const consoleUser& user, std::string_view role) {
  static const std::map<std::string_view, int> kRank = {
      {"viewer", 0}, {"technician", 1}, {"approver", 2}, {"admin", 3}};
  auto have = kRank.find(user.Role);
  auto want = kRank.find(role);
  return have != kRank.end() && want != kRank.end() && have->second >= want->second;
}

// Fills an embedded template; the templates and their names are this
// program's own, so a mismatch is a fault found by the page tests.
std::string fill(std::string_view name, const std::map<std::string, std::string>& values) {
  auto out = fillTemplate(embeddedConsoleFile(name), values);
  return out ? *out : "<p class=\"form-error\">" + escapeHtml(out.error().Message) + "</p>";
}

// A time from the API (RFC 3339, UTC), shown by console.js in the
// technician's local time; the UTC text stands until then.
std::string timeHtml(const std::string& rfc3339, std::string_view show = "local") {
  // No time element is made here, so a missing last_poll_at or last_login_at is a plain dash in
  // the page.
  if (rfc3339.empty()) return "—";
  std::string text = rfc3339;
  // Takes the ten characters of the date and the eight of the time, leaving out the T between
  // them, any fraction and the zone mark. Text shorter than 19 characters is shown as it came.
  if (text.size() >= 19) text = text.substr(0, 10) + " " + text.substr(11, 8) + " UTC";
  // show is added unescaped, so it must be a fixed word from this file: local, age or left.
  return "<time datetime=\"" + escapeHtml(rfc3339) + "\" data-show=\"" + std::string(show) + "\">" + escapeHtml(text) +
         "</time>";
}

// state becomes part of the class name and text is what the reader sees. Both are escaped here, so
// callers pass them raw, and pages without a state of their own borrow one, such as "done" for an
// active account.
std::string stateBadge(std::string_view state, std::string_view text) {
  return "<span class=\"state state-" + escapeHtml(state) + "\">" + escapeHtml(text) + "</span>";
}

std::string sessionStateText(std::string_view state) {
  if (state == "waiting") return "na čekanju";
  if (state == "claimed") return "preuzeta";
  if (state == "ended") return "završena";
  return std::string(state);
}

// A task's state as the technician reads it; a done task shows its
// result's status.
std::pair<std::string, std::string> taskState(const json& task) {
  std::string state = str(task, "state");
  // With a result object, the result's status decides: error and unsupported get their own state,
  // and any other status counts as done. Without one, the table below still has a text for "done".
  if (state == "done" && task.contains("result") && task["result"].is_object()) {
    std::string status = str(task["result"], "status");
    if (status == "error") return {"error", "greška"};
    if (status == "unsupported") return {"unsupported", "nepodržan"};
    return {"done", "gotov"};
  }
  static const std::map<std::string, std::string> kText = {{"awaiting_confirmation", "čeka potvrdu"},
                                                           {"queued", "u redu"},
                                                           {"delivered", "isporučen"},
                                                           {"done", "gotov"},
                                                           {"cancelled", "otkazan"},
                                                           {"expired", "istekao"}};
  auto it = kText.find(state);
  return {state, it != kText.end() ? it->second : state};
}

std::string kindText(std::string_view kind) {
  if (kind == "repair") return "popravak";
  if (kind == "action") return "radnja";
  return "dijagnostika";
}

// What a repair or action does, for its confirmation: the user sees the
// label; the technician also reads this.
std::string whatItDoes(std::string_view type) {
  static const std::map<std::string_view, std::string_view> kDoes = {
      {"repair.flush_dns", "Briše DNS predmemoriju (ipconfig /flushdns)."},
      {"repair.sfc_scan", "Pokreće provjeru sistemskih datoteka (sfc /scannow); traje dugo."},
      {"repair.reset_winsock", "Vraća Winsock na zadano (netsh winsock reset); računalo treba restart."},
      {"repair.release_renew_ip", "Otpušta i obnavlja IP adresu (ipconfig /release i /renew); mreža nakratko nestaje."},
      {"repair.restart_spooler", "Restarta servis Print Spooler."},
      {"repair.clear_print_queue", "Zaustavlja Print Spooler, briše sve poslove u redu za ispis i pokreće ga opet."},
      {"repair.restart_onedrive", "Zatvara OneDrive i pokreće ga ponovno."},
      {"repair.clean_temp_files", "Briše privremene datoteke starije od zadanog broja sati (s dry_run samo broji)."},
      {"repair.reboot", "Zakazuje restart računala nakon zadane odgode; korisnik može izgubiti nespremljen rad."},
      {"repair.close_app", "Zatvara navedenu aplikaciju; nespremljen rad se gubi."},
      {"repair.restart_adapter", "Isključuje i ponovno uključuje mrežni adapter; mreža nakratko nestaje."},
      {"repair.restart_service", "Restarta navedeni Windows servis."},
      {"repair.set_default_printer", "Postavlja navedeni printer kao zadani za korisnika."},
      {"action.show_message", "Prikazuje korisniku poruku u prozoru."},
  };
  auto it = kDoes.find(type);
  // An empty string for an unlisted type makes confirmDialog leave out its "Što radi" line, so a
  // new repair or action needs an entry above to be explained there.
  return it != kDoes.end() ? std::string(it->second) : "";
}

std::string parameterLabel(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kLabels = {
      {"target", "Cilj (ime poslužitelja ili IP adresa)"},
      {"ports", "TCP portovi"},
      {"service_name", "Naziv Windows servisa"},
      {"vendor", "Proizvođač"},
      {"app_name", "Naziv aplikacije"},
      {"dry_run", "Samo prebroji, ne briši"},
      {"max_age_hours", "Starije od (sati)"},
      {"delay_seconds", "Odgoda restarta (sekunde)"},
      {"adapter_name", "Naziv mrežnog adaptera"},
      {"printer_name", "Naziv printera"},
      {"text", "Tekst poruke"},
      {"title", "Naslov poruke"},
      {"icon", "Ikona"},
      {"popup_timeout_seconds", "Koliko dugo je poruka prikazana (sekunde)"},
  };
  auto it = kLabels.find(name);
  return it != kLabels.end() ? std::string(it->second) : std::string(name);
}

std::string navHtml(const consoleUser& user, std::string_view active) {
  struct item {
    std::string_view Path, Key, Text, Role;
  };
  static constexpr item kItems[] = {
      {"/console/sessions", "sessions", "Sesije", "viewer"},
      {"/console/approvals", "approvals", "Odobrenja", "approver"},
      {"/console/audit", "audit", "Zapisnik", "admin"},
      {"/console/releases", "releases", "Izdanja", "viewer"},
      {"/console/policies", "policies", "Pravila", "admin"},
      {"/console/accounts", "accounts", "Računi", "admin"},
  };
  std::string out = "<ul>";
  for (const item& i : kItems) {
    // By these roles a viewer or technician sees sessions and releases, an approver also
    // approvals, and an admin all six links.
    if (!atLeast(user, i.Role)) continue;
    out += "<li><a href=\"" + std::string(i.Path) + "\"";
    if (i.Key == active) out += " aria-current=\"page\"";
    out += ">" + std::string(i.Text) + "</a></li>";
  }
  out += "<li><span class=\"who\">" + escapeHtml(user.Login) + " (" + escapeHtml(user.Role) + ")</span></li>";
  // A form with data-api instead of a link: the console's own routes change nothing, so signing
  // out goes to the technician API.
  out +=
      "<li><form data-api=\"/api/tech/v1/sign-out\" data-next=\"/console/login\">"
      "<button type=\"submit\">Odjava</button><span class=\"form-error\" role=\"alert\"></span></form></li>";
  out += "</ul>";
  return out;
}

std::string layout(const consoleUser* user, std::string_view title, std::string_view active, std::string main,
                   int refreshMs) {
  // Every placeholder needs a value even when there is nothing to show, because fillTemplate fails
  // on a missing name; hence the empty strings when user is null. title is escaped here, while
  // main must already be finished HTML. relogin.html is inserted as it is, without a fill of its
  // own.
  return fill("layout.html", {{"title", escapeHtml(title)},
                              {"csrf", user != nullptr ? escapeHtml(user->Csrf) : ""},
                              {"nav", user != nullptr ? navHtml(*user, active) : ""},
                              {"refresh_ms", std::to_string(refreshMs)},
                              {"relogin", user != nullptr ? std::string(embeddedConsoleFile("relogin.html")) : ""},
                              {"main", std::move(main)}});
}

std::string sessionRow(const json& s) {
  const std::string id = str(s, "session_id");
  const std::string state = str(s, "state");
  std::string out = "<tr>";
  out += "<td data-label=\"Stanje\">" + stateBadge(state, sessionStateText(state));
  if (!str(s, "claimed_by").empty()) out += "<br>" + esc(s, "claimed_by");
  out += "</td>";
  // The ID of a waiting session is not a link: it is claimed by typing what
  // the user reads out, so nobody takes the wrong caller from a list.
  if (state == "claimed") {
    out += "<td data-label=\"ID\"><a href=\"/console/sessions/" + escapeHtml(id) + "\">" + escapeHtml(id) + "</a></td>";
  } else {
    // A waiting session's ID is replaced by a fixed text, so it does not stand anywhere in the
    // row's markup either.
    out += "<td data-label=\"ID\">" + std::string(state == "waiting" ? "skriven do preuzimanja" : escapeHtml(id)) +
           "</td>";
  }
  out += "<td data-label=\"Računalo\">" + esc(s, "hostname") + "</td>";
  out += "<td data-label=\"Korisnik\">" + esc(s, "username") + "</td>";
  out += "<td data-label=\"Problem\" class=\"symptom\">" + esc(s, "symptom") + "</td>";
  out += "<td data-label=\"Verzija\">" + esc(s, "client_version") + "</td>";
  // The wait and the remaining time are marked age and left, to match their column headings,
  // instead of the default local.
  out += "<td data-label=\"Čeka\">" + timeHtml(str(s, "started_at"), "age") + "</td>";
  out += "<td data-label=\"Preostalo\">" + timeHtml(str(s, "expires_at"), "left") + "</td>";
  out += "</tr>";
  return out;
}

std::string sessionTable(const json& sessions) {
  std::string rows;
  if (sessions.is_array()) {
    for (const json& s : sessions) {
      const std::string state = str(s, "state");
      // The route asks the API for state=all, so ended sessions must be dropped here. When only
      // those exist, the table gives way to the empty-list text.
      if (state == "waiting" || state == "claimed") rows += sessionRow(s);
    }
  }
  if (rows.empty()) return "<p class=\"empty\">Nema sesija na čekanju.</p>";
  return "<div class=\"table-wrap\"><table class=\"stack\"><caption class=\"visually-hidden\">Sesije na čekanju i "
         "preuzete</caption>"
         "<thead><tr><th scope=\"col\">Stanje</th><th scope=\"col\">ID</th><th scope=\"col\">Računalo</th>"
         "<th scope=\"col\">Korisnik</th><th scope=\"col\">Problem</th><th scope=\"col\">Verzija</th>"
         "<th scope=\"col\">Čeka</th><th scope=\"col\">Preostalo</th></tr></thead><tbody>" +
         rows + "</tbody></table></div>";
}

std::string parametersText(const json& parameters) {
  if (!parameters.is_object() || parameters.empty()) return "";
  std::string out;
  for (const auto& [name, value] : parameters.items()) {
    if (!out.empty()) out += ", ";
    // Strings stand without quotes and other values as JSON, so an object with dry_run true and
    // max_age_hours 24 gives "dry_run = true, max_age_hours = 24". The result is raw text that
    // callers escape.
    out += name + " = " + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return out;
}

std::string sessionBase(const json& session) {
  // Already escaped for an attribute, so callers append their path and escape only the IDs they
  // add.
  return "/api/tech/v1/sessions/" + escapeHtml(str(session, "session_id"));
}

// The dialog that confirms one task: what the user will see, what it does,
// and the confirm button (or why this technician cannot confirm).
std::string confirmDialog(const consoleUser& user, const json& session, const json& task) {
  const std::string tid = str(task, "task_id");
  const std::string mode = str(task, "confirmation");
  const std::string does = whatItDoes(str(task, "type"));
  // The id "confirm-" plus task ID is what the data-open-dialog buttons in taskRows and
  // approvalsPage point to; change all three together.
  std::string out = "<dialog id=\"confirm-" + escapeHtml(tid) + "\" aria-labelledby=\"confirm-title-" +
                    escapeHtml(tid) + "\" data-error-holder>";
  out += "<h2 id=\"confirm-title-" + escapeHtml(tid) + "\">Potvrda: " + esc(task, "type") + "</h2>";
  out += "<p>Korisnik će vidjeti:</p><p class=\"user-sees\">" + esc(task, "label") + "</p>";
  if (!does.empty()) out += "<p><strong>Što radi:</strong> " + escapeHtml(does) + "</p>";
  const std::string params = parametersText(task.value("parameters", json::object()));
  if (!params.empty()) out += "<p><strong>Parametri:</strong> <code>" + escapeHtml(params) + "</code></p>";
  if (!str(task, "description").empty()) out += "<p><strong>Opis:</strong> " + esc(task, "description") + "</p>";
  const bool own = str(task, "created_by") == user.Login;
  if (mode == "four_eyes") {
    out += "<p>Pravilo četiri oka: potvrđuje drugi tehničar s ulogom odobravatelja.</p>";
  }
  // With four_eyes the creator is shut out whatever the role, and anyone else needs at least
  // approver. In every other mode only the creator may confirm, so an admin gets no button for a
  // colleague's ordinary task.
  const bool may = mode == "four_eyes" ? (!own && atLeast(user, "approver")) : own;
  out += "<p class=\"form-error\" role=\"alert\"></p>";
  if (may) {
    out += "<button type=\"button\" data-action=\"" + sessionBase(session) + "/tasks/" + escapeHtml(tid) +
           "/confirm\">Potvrdi i pošalji</button> ";
  } else if (mode == "four_eyes") {
    out += "<p class=\"hint\">Čeka odobrenje drugog tehničara.</p>";
  }
  out += "<button type=\"button\" class=\"secondary\" data-close-dialog>Zatvori</button>";
  out += "</dialog>";
  return out;
}

std::string taskRows(const consoleUser& user, const json& session) {
  const json tasks = session.value("tasks", json::array());
  if (!tasks.is_array() || tasks.empty()) return "<p class=\"empty\">Još nema zadataka.</p>";
  std::string rows;
  // Dialogs are gathered apart and put after the table, because HTML allows no dialog element
  // between table rows.
  std::string dialogs;
  const std::string sid = str(session, "session_id");
  for (const json& t : tasks) {
    const std::string tid = str(t, "task_id");
    // state here takes the result into account, while the tests further down read the raw member.
    const auto [state, text] = taskState(t);
    rows += "<tr id=\"task-" + escapeHtml(tid) + "\" data-state=\"" + escapeHtml(state) + "\">";
    rows += "<td data-label=\"#\">" + esc(t, "seq") + "</td>";
    rows += "<td data-label=\"Zadatak\"><span class=\"type\">" + esc(t, "type") + "</span><br><span class=\"hint\">" +
            esc(t, "label") + "</span></td>";
    rows += "<td data-label=\"Parametri\"><code>" + escapeHtml(parametersText(t.value("parameters", json::object()))) +
            "</code>";
    if (!str(t, "description").empty()) rows += "<br>" + esc(t, "description");
    rows += "</td>";
    rows += "<td data-label=\"Stanje\">" + stateBadge(state, text);
    if (str(t, "confirmation") == "four_eyes" && str(t, "state") == "awaiting_confirmation") {
      rows += "<br><span class=\"hint\">četiri oka</span>";
    }
    rows += "</td>";
    rows += "<td data-label=\"Tko\">" + esc(t, "created_by") +
            (str(t, "confirmed_by").empty() ? "" : " / " + esc(t, "confirmed_by")) + "</td>";
    rows += "<td data-label=\"Radnje\" data-error-holder>";
    // The raw state is used so that tasks with the result error or unsupported get their report
    // link too.
    if (str(t, "state") == "done") {
      rows += "<a class=\"button secondary\" href=\"/console/sessions/" + escapeHtml(sid) + "/tasks/" +
              escapeHtml(tid) + "\">Izvještaj</a>";
    }
    // Button and dialog are made together, so each button has a dialog to open. Every user gets
    // them, since confirmDialog itself decides whether this one may confirm.
    if (str(t, "state") == "awaiting_confirmation") {
      rows += "<button type=\"button\" data-open-dialog=\"confirm-" + escapeHtml(tid) + "\">Potvrda…</button> ";
      dialogs += confirmDialog(user, session, t);
    }
    // Cancelling is offered until the task is delivered; from then on the row has no such button.
    if (str(t, "state") == "awaiting_confirmation" || str(t, "state") == "queued") {
      rows += "<button type=\"button\" class=\"secondary\" data-action=\"" + sessionBase(session) + "/tasks/" +
              escapeHtml(tid) + "/cancel\">Otkaži</button>";
    }
    rows += "<p class=\"form-error\" role=\"alert\"></p></td></tr>";
  }
  return "<div class=\"table-wrap\"><table class=\"stack\"><thead><tr><th scope=\"col\">#</th><th "
         "scope=\"col\">Zadatak</th>"
         "<th scope=\"col\">Parametri</th><th scope=\"col\">Stanje</th><th scope=\"col\">Tko</th>"
         "<th scope=\"col\">Radnje</th></tr></thead><tbody>" +
         rows + "</tbody></table></div>" + dialogs;
}

std::string factsHtml(const json& s) {
  std::string out = "<dl class=\"facts\">";
  // value is inserted as HTML so that badges and time elements can be passed in; each call below
  // therefore hands over escaped text.
  auto row = [&](std::string_view label, std::string value) {
    out += "<div><dt>" + std::string(label) + "</dt><dd>" + value + "</dd></div>";
  };
  const std::string state = str(s, "state");
  row("ID", esc(s, "session_id"));
  row("Stanje", stateBadge(state, sessionStateText(state)));
  row("Računalo", esc(s, "hostname"));
  row("Korisnik", esc(s, "username"));
  row("Problem", "<span class=\"symptom\">" + esc(s, "symptom") + "</span>");
  row("Verzija agenta", esc(s, "client_version"));
  row("Adresa", esc(s, "source_ip"));
  row("Početak", timeHtml(str(s, "started_at")));
  row("Ističe", timeHtml(str(s, "expires_at")) + " (još " + timeHtml(str(s, "expires_at"), "left") + ")");
  row("Preuzeo", esc(s, "claimed_by"));
  row("Zadnji kontakt", timeHtml(str(s, "last_poll_at")));
  out += "</dl>";
  return out;
}

// One parameter's input, of the kind the validator reads.
std::string parameterInput(const std::string& type, const json& p) {
  const std::string name = str(p, "name");
  const std::string kind = str(p, "kind");
  // All fieldsets are in the page at once and types can share a parameter name, so the type is
  // part of the id: target under two types gives two ids. The label, hint and error text refer to
  // it.
  const std::string id = "p-" + escapeHtml(type) + "-" + escapeHtml(name);
  // The type is left out here, so equal parameters of two types share one field name; the disabled
  // fieldsets in queueForm keep them apart.
  const std::string field = "parameters." + escapeHtml(name);
  const bool required = p.value("required", false);
  const std::string def = str(p, "default");
  std::string hint;
  std::string input;
  // Shared by every kind of input below. aria-describedby ties the input to the hint and error
  // paragraphs written at the end, and data-optional marks a parameter that may stay blank.
  const std::string common = " id=\"" + id + "\" name=\"" + field + "\" data-field=\"" + field + "\"" +
                             " aria-describedby=\"" + id + "-hint " + id + "-error\"" +
                             (required ? "" : " data-optional");
  if (kind == "whole_number" || kind == "truncated_number") {
    // A step of 1 holds whole_number to whole values, while "any" lets a truncated_number be typed
    // with a fraction.
    input = "<input type=\"number\"" + common + " data-kind=\"number\" inputmode=\"numeric\" min=\"" + esc(p, "min") +
            "\" max=\"" + esc(p, "max") + "\" step=\"" + (kind == "whole_number" ? "1" : "any") + "\"" +
            (def.empty() ? "" : " placeholder=\"" + escapeHtml(def) + "\"") + ">";
    hint = "od " + esc(p, "min") + " do " + esc(p, "max");
  } else if (kind == "flag") {
    // Three choices instead of a checkbox: the empty value leaves the flag to its default, which
    // differs from an explicit false.
    input = "<select" + common +
            " data-kind=\"flag\"><option value=\"\">zadano</option>"
            "<option value=\"true\">da</option><option value=\"false\">ne</option></select>";
  } else if (kind == "word") {
    // The first option has an empty value, so nothing is chosen in advance; its text asks for a
    // choice when the parameter is required and says default otherwise.
    input = "<select" + common + " data-kind=\"text\"><option value=\"\">" + (required ? "odaberite" : "zadano") +
            "</option>";
    for (const json& w : p.value("words", json::array())) {
      if (w.is_string()) input += "<option>" + escapeHtml(w.get<std::string>()) + "</option>";
    }
    input += "</select>";
  } else if (kind == "ports") {
    // A text input, because a list such as "80, 443" is not a number; inputmode only asks for a
    // numeric keyboard.
    input = "<input type=\"text\"" + common + " data-kind=\"ports\" inputmode=\"numeric\" autocomplete=\"off\"" +
            (def.empty() ? "" : " placeholder=\"" + escapeHtml(def) + "\"") + ">";
    hint = "1 do 10 portova (" + esc(p, "min") + "–" + esc(p, "max") + "), odvojenih zarezom";
  } else {
    // Every remaining kind lands here, an unknown one included. Without max_bytes there is neither
    // a length limit nor a hint about it.
    const std::string max = str(p, "max_bytes");
    input = "<input type=\"text\"" + common + " data-kind=\"text\" autocomplete=\"off\" spellcheck=\"false\"" +
            (max.empty() ? "" : " maxlength=\"" + escapeHtml(max) + "\"") +
            (def.empty() ? "" : " placeholder=\"" + escapeHtml(def) + "\"") + ">";
    if (!max.empty()) hint = "najviše " + escapeHtml(max) + " bajtova";
  }
  if (!def.empty()) hint += std::string(hint.empty() ? "" : "; ") + "zadano: " + escapeHtml(def);
  // Joins up to three parts: a required whole_number from 1 to 60 with default 5 gives "od 1 do
  // 60", then "od 1 do 60; zadano: 5", and here "obavezno; od 1 do 60; zadano: 5". The parts are
  // already escaped.
  if (required) hint = "obavezno" + std::string(hint.empty() ? "" : "; ") + hint;
  // data-error-for repeats the field name, so an error reported for parameters.target has its own
  // paragraph under the input.
  return "<div class=\"param\"><label for=\"" + id + "\">" + escapeHtml(parameterLabel(name)) + " <code>" +
         escapeHtml(name) + "</code></label>" + input + "<p class=\"hint\" id=\"" + id + "-hint\">" + hint +
         "</p><p class=\"field-error\" id=\"" + id + "-error\" data-error-for=\"" + field +
         "\" role=\"alert\"></p></div>";
}

// The queue form: one list of the 36 types grouped by kind, and one
// fieldset of parameters per type that takes any (the script shows the
// chosen type's only).
std::string queueForm(const json& session, const json& taskTypes) {
  std::string options;
  std::string fieldsets;
  // The outer loop fixes the order of the groups whatever the order of taskTypes. A type of
  // another kind is never offered.
  for (std::string_view kind : {"diagnostic", "repair", "action"}) {
    std::string group;
    for (const json& t : taskTypes) {
      if (str(t, "kind") != kind) continue;
      const std::string type = str(t, "type");
      const std::string policy = str(t, "policy");
      // A forbidden type gets neither an option nor a fieldset.
      if (policy == "forbidden") continue;
      std::string hint = "Korisnik vidi: " + str(t, "label");
      if (policy == "confirm") hint += " · traži potvrdu";
      if (policy == "four_eyes") hint += " · traži odobrenje drugog tehničara";
      group += "<option value=\"" + escapeHtml(type) + "\" data-hint=\"" + escapeHtml(hint) + "\">" + esc(t, "label") +
               " (" + escapeHtml(type) + ")</option>";
      const json params = t.value("parameters", json::array());
      if (params.is_array() && !params.empty()) {
        // Controls in a disabled fieldset are left out of the form's data, so only an enabled one
        // can contribute parameters. data-type matches the option's value.
        fieldsets += "<fieldset data-type=\"" + escapeHtml(type) +
                     "\" hidden disabled><legend>Parametri: " + escapeHtml(type) + "</legend>";
        for (const json& p : params) fieldsets += parameterInput(type, p);
        fieldsets += "</fieldset>";
      }
    }
    if (!group.empty()) {
      options += "<optgroup label=\"" + kindText(kind) + "\">" + group + "</optgroup>";
    }
  }
  // novalidate switches off the browser's check of min, max and step on submit; errors have their
  // place in the paragraphs marked data-error-for and form-error.
  return "<form id=\"queue-form\" novalidate data-api=\"" + sessionBase(session) +
         "/tasks\" data-queue data-done=\"Zadatak je dodan.\">"
         "<label for=\"queue-type\">Vrsta zadatka</label>"
         "<select id=\"queue-type\" name=\"type\" data-type-choice data-field=\"type\" "
         "aria-describedby=\"queue-type-hint\">" +
         options +
         "</select><p class=\"hint\" id=\"queue-type-hint\" data-type-hint aria-live=\"polite\"></p>"
         "<p class=\"field-error\" data-error-for=\"type\" role=\"alert\"></p>" +
         fieldsets +
         "<label for=\"queue-description\">Opis (za zapisnik, neobavezno)</label>"
         "<input id=\"queue-description\" name=\"description\" data-optional maxlength=\"500\" autocomplete=\"off\">"
         "<label for=\"queue-timeout\">Vremensko ograničenje (sekunde, neobavezno)</label>"
         "<input id=\"queue-timeout\" name=\"timeout_seconds\" type=\"number\" data-kind=\"number\" min=\"0\" "
         "max=\"14400\" data-field=\"timeout_seconds\" data-optional>"
         "<p class=\"field-error\" data-error-for=\"timeout_seconds\" role=\"alert\"></p>"
         "<p class=\"form-error\" role=\"alert\"></p><p class=\"form-done\" role=\"status\"></p>"
         "<button type=\"submit\">Dodaj zadatak</button></form>";
}

std::string sectionHtml(const reportSection& s, size_t index) {
  static const std::map<sectionState, std::pair<std::string_view, std::string_view>> kState = {
      {sectionState::none, {"none", ""}},
      {sectionState::ok, {"ok", "u redu"}},
      {sectionState::error, {"error", "greška"}},
      {sectionState::timeout, {"timeout", "isteklo vrijeme"}},
  };
  // at throws for a state missing from the map, so a value added to sectionState needs an entry
  // above.
  const auto& [cls, word] = kState.at(s.State);
  std::string out = "<details open class=\"section-" + std::string(cls) + "\" id=\"section-" + std::to_string(index) +
                    "\"><summary><span class=\"title\">" + escapeHtml(s.Title) + "</span>";
  if (!s.Status.empty()) {
    out += "<span class=\"state state-" + std::string(cls) + "\">" + std::string(word) + "</span>";
    out += "<span class=\"meta\">Status: " + escapeHtml(s.Status) + "</span>";
  }
  if (!s.Duration.empty()) out += "<span class=\"meta\">Trajanje: " + escapeHtml(s.Duration) + "</span>";
  if (!s.Command.empty()) out += "<span class=\"meta\">Naredba: <code>" + escapeHtml(s.Command) + "</code></span>";
  out += "</summary>";
  if (!s.PrettyJson.empty()) {
    out += "<pre class=\"json\">" + reportTextHtml(s.PrettyJson) + "</pre>";
  } else {
    out += "<pre>" + reportTextHtml(s.Text) + "</pre>";
  }
  out += "</details>";
  return out;
}

}  // namespace

std::string loginPage(std::string_view error, std::string_view name) {
  // A null user gives a page without menu, CSRF token or relogin part. name goes back into the
  // form, so it is escaped like the error.
  return layout(nullptr, "Prijava", "", fill("login.html", {{"error", escapeHtml(error)}, {"name", escapeHtml(name)}}),
                0);
}

std::string sessionsPage(const consoleUser& user, const json& sessions) {
  std::string main = fill("sessions.html", {{"list", sessionTable(sessions)}});
  if (!atLeast(user, "technician")) {
    // A viewer sees the list but claims nothing.
    const size_t from = main.find("<section aria-labelledby=\"claim-title\"");
    // The cut runs to the end of the first closing section tag, which is 10 characters long. So
    // the claim section in sessions.html must hold no section inside it, and its opening must
    // match the text searched for above. When from is npos this search gives npos too.
    const size_t to = main.find("</section>", from);
    if (from != std::string::npos && to != std::string::npos) main.erase(from, to + 10 - from);
  }
  return layout(&user, "Sesije", "sessions", std::move(main), kListRefreshMs);
}

std::string sessionPage(const consoleUser& user, const json& session, const json& taskTypes) {
  // Adding tasks takes a claimed session, and either its claimer or an admin. The last test still
  // matters for a claimer whose role is now only viewer.
  const bool mayQueue = str(session, "state") == "claimed" &&
                        (str(session, "claimed_by") == user.Login || atLeast(user, "admin")) &&
                        atLeast(user, "technician");
  std::string form;
  if (mayQueue) {
    // queueForm loops without checking, so anything but an array is swapped for an empty one and
    // the form is left without types.
    form = queueForm(session, taskTypes.is_array() ? taskTypes : json::array());
  } else if (str(session, "state") == "ended") {
    form = "<p class=\"empty\">Sesija je završena; novi zadaci nisu mogući.</p>";
  } else {
    form = "<p class=\"empty\">Zadatke dodaje tehničar koji je preuzeo sesiju.</p>";
  }
  std::string main =
      fill("session.html", {{"facts", factsHtml(session)}, {"tasks", taskRows(user, session)}, {"queue_form", form}});
  return layout(&user, "Sesija " + str(session, "session_id"), "sessions", std::move(main), kSessionRefreshMs);
}

std::string reportPage(const consoleUser& user, const json& session, const json& result) {
  const std::string sid = str(session, "session_id");
  const std::string tid = str(result, "task_id");
  const std::string status = str(result, "status");
  // "ok" borrows the class of a done task and reads "u redu"; a status outside the three known
  // ones is shown as it came.
  std::string facts = "<a href=\"/console/sessions/" + escapeHtml(sid) + "\">← Sesija " + escapeHtml(sid) + "</a> · " +
                      esc(result, "type") + " · " +
                      stateBadge(status == "ok" ? "done" : status, status == "ok"            ? "u redu"
                                                                   : status == "error"       ? "greška"
                                                                   : status == "unsupported" ? "nepodržan"
                                                                                             : status) +
                      " · primljeno " + timeHtml(str(result, "received_at")) + " · " + esc(result, "body_bytes") +
                      " bajtova";
  const std::string output = str(result, "output");
  const reportView view = parseReport(output);
  std::string body;
  if (!str(result, "error").empty()) {
    body += "<p class=\"form-error\">Greška agenta: " + esc(result, "error") + "</p>";
  }
  if (!view.Head.empty()) body += "<h2>" + escapeHtml(view.Head) + "</h2>";
  if (!view.Preamble.empty()) body += "<pre class=\"report-text\">" + reportTextHtml(view.Preamble) + "</pre>";
  for (size_t i = 0; i < view.Sections.size(); ++i) body += sectionHtml(view.Sections[i], i);
  // Tests the output itself, not the sections, since a head or preamble alone is also a report.
  if (output.empty()) body += "<p class=\"empty\">Izvještaj je prazan.</p>";
  std::string main =
      fill("report.html",
           {{"facts", facts},
            {"download", "/console/sessions/" + escapeHtml(sid) + "/tasks/" + escapeHtml(tid) + "/report.txt"},
            {"report", body}});
  return layout(&user, "Izvještaj: " + str(result, "type"), "sessions", std::move(main), 0);
}

std::string approvalsPage(const consoleUser& user, const std::vector<pendingApproval>& pending) {
  std::string rows;
  std::string dialogs;
  for (const auto& p : pending) {
    const std::string tid = str(p.Task, "task_id");
    rows += "<tr><td><a href=\"/console/sessions/" + esc(p.Session, "session_id") + "\">" +
            esc(p.Session, "session_id") + "</a><br>" + esc(p.Session, "hostname") + "</td><td>" + esc(p.Task, "type") +
            "<br><span class=\"hint\">" + esc(p.Task, "label") + "</span></td><td><code>" +
            escapeHtml(parametersText(p.Task.value("parameters", json::object()))) + "</code></td><td>" +
            esc(p.Task, "created_by") + "</td><td>" + timeHtml(str(p.Task, "created_at")) +
            "</td><td><button type=\"button\" data-open-dialog=\"confirm-" + escapeHtml(tid) +
            "\">Pregledaj…</button></td></tr>";
    // The route fills p.Session with session_id and hostname only; that is enough, because
    // confirmDialog reads just session_id from it.
    dialogs += confirmDialog(user, p.Session, p.Task);
  }
  std::string main = "<div id=\"approvals\" data-refresh>";
  if (rows.empty()) {
    main += "<p class=\"empty\">Nema zadataka koji čekaju vaše odobrenje.</p>";
  } else {
    main +=
        "<div class=\"table-wrap\"><table><thead><tr><th scope=\"col\">Sesija</th><th scope=\"col\">Zadatak</th>"
        "<th scope=\"col\">Parametri</th><th scope=\"col\">Zatražio</th><th scope=\"col\">Kada</th>"
        "<th scope=\"col\">Radnje</th></tr></thead><tbody>" +
        rows + "</tbody></table></div>" + dialogs;
  }
  main += "</div>";
  return layout(&user, "Odobrenja", "approvals", std::move(main), kListRefreshMs);
}

namespace {

bool passes(const json& row, const auditFilter& f) {
  // Empty filters let everything through, and those that are set must all match exactly, upper and
  // lower case included.
  if (!f.Session.empty() && str(row, "session_id") != f.Session) return false;
  // A technician's name also needs actor_kind technician, so a row by another kind of actor with
  // the same name is left out.
  if (!f.Technician.empty() && (str(row, "actor_kind") != "technician" || str(row, "actor") != f.Technician)) {
    return false;
  }
  if (!f.Action.empty() && str(row, "action") != f.Action) return false;
  return true;
}

std::string query(const auditFilter& f) {
  // Values go into the link escaped for HTML; the browser encodes the rest.
  std::string q;
  auto add = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    // Session S1 with action claim gives a question mark, session=S1, an escaped ampersand and
    // action=claim. The result is ready for an href and must not be escaped again.
    q += (q.empty() ? "?" : "&amp;") + std::string(key) + "=" + escapeHtml(value);
  };
  add("session", f.Session);
  add("technician", f.Technician);
  add("action", f.Action);
  return q;
}

}  // namespace

std::string auditPage(const consoleUser& user, const json& rows, const auditFilter& filter, const json& verdict,
                      int64_t page, bool truncated) {
  std::string main;
  // The verdict is null when the check gave no answer, and the page then says nothing about the
  // chain.
  if (verdict.is_object()) {
    if (verdict.value("intact", false)) {
      main += "<p class=\"card\"><span class=\"state state-ok\">lanac ispravan</span> Provjereno redaka: " +
              esc(verdict, "rows") + "</p>";
    } else {
      main += "<p class=\"card\"><span class=\"state state-error\">lanac prekinut</span> Prvi neispravan redak: " +
              esc(verdict, "first_broken") + " — " + esc(verdict, "reason") + "</p>";
    }
  }
  // The field names are those readAudit looks up in the query. A new filter starts on the first
  // page, because the form sends no page number; the export link carries the filter in force, not
  // what is being typed.
  main +=
      "<form class=\"card inline\" method=\"get\" action=\"/console/audit\">"
      "<div><label for=\"audit-session\">Sesija</label><input id=\"audit-session\" name=\"session\" value=\"" +
      escapeHtml(filter.Session) +
      "\"></div><div><label for=\"audit-technician\">Tehničar</label><input id=\"audit-technician\" "
      "name=\"technician\" value=\"" +
      escapeHtml(filter.Technician) +
      "\"></div><div><label for=\"audit-action\">Vrsta</label><input id=\"audit-action\" name=\"action\" "
      "value=\"" +
      escapeHtml(filter.Action) +
      "\" placeholder=\"claim, queue, confirm…\"></div><button type=\"submit\">Filtriraj</button> "
      "<a class=\"button secondary\" href=\"/console/audit.jsonl" +
      query(filter) + "\" download>Izvoz (JSON Lines)</a></form>";
  // Pointers into rows avoid copying up to 50000 objects; they hold because rows is not changed
  // while the page is built.
  std::vector<const json*> shown;
  if (rows.is_array()) {
    // readAudit collects rows in API order, oldest first; walking backwards puts the newest on
    // page 0.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (passes(*it, filter)) shown.push_back(&*it);
    }
  }
  // Rounds up: at 100 rows a page, 250 rows would give (250 + 99) / 100 = 3 pages, and no rows
  // give 0.
  const int64_t pages = (static_cast<int64_t>(shown.size()) + kAuditPageRows - 1) / kAuditPageRows;
  // A page past the end becomes the last one, or 0 when there are no rows. Nothing here raises a
  // negative page, so the caller must pass 0 or more, as the casts below expect.
  page = std::min(page, std::max<int64_t>(pages - 1, 0));
  std::string body;
  for (size_t i = static_cast<size_t>(page * kAuditPageRows);
       i < shown.size() && i < static_cast<size_t>((page + 1) * kAuditPageRows); ++i) {
    const json& r = *shown[i];
    body += "<tr><td>" + esc(r, "seq") + "</td><td>" + timeHtml(str(r, "at")) + "</td><td>" + esc(r, "actor_kind") +
            ": " + esc(r, "actor") + "</td><td>" + esc(r, "action") + "</td><td>" + esc(r, "session_id") + "</td><td>" +
            esc(r, "task_id") + "</td><td><code>" + escapeHtml(r.value("details", json::object()).dump()) +
            "</code></td><td>" + esc(r, "ip") + "</td></tr>";
  }
  if (truncated) {
    // The number is written out here and must follow kAuditScanRows in console_routes.cc.
    main += "<p class=\"hint\">Pročitano je prvih 50000 redaka zapisnika; suzite pretragu sesijom.</p>";
  }
  if (pages > 1) {
    // Page numbers are added after the filter, so moving between pages keeps it. Addresses count
    // from 0 and the visible text from 1.
    const std::string base = "/console/audit" + query(filter) + (query(filter).empty() ? "?" : "&amp;") + "page=";
    main += "<nav class=\"pager\" aria-label=\"Stranice zapisnika\">";
    if (page > 0) main += "<a href=\"" + base + std::to_string(page - 1) + "\">← Novije</a> ";
    main += "<span>Stranica " + std::to_string(page + 1) + " od " + std::to_string(pages) + " (" +
            std::to_string(shown.size()) + " zapisa, najnoviji prvi)</span>";
    if (page + 1 < pages) main += " <a href=\"" + base + std::to_string(page + 1) + "\">Starije →</a>";
    main += "</nav>";
  }
  if (body.empty()) {
    main += "<p class=\"empty\">Nema zapisa za ovaj filtar.</p>";
  } else {
    main +=
        "<div class=\"table-wrap\"><table><thead><tr><th scope=\"col\">#</th><th scope=\"col\">Vrijeme</th>"
        "<th scope=\"col\">Tko</th><th scope=\"col\">Vrsta</th><th scope=\"col\">Sesija</th>"
        "<th scope=\"col\">Zadatak</th><th scope=\"col\">Pojedinosti</th><th scope=\"col\">Adresa</th></tr></thead>"
        "<tbody>" +
        body + "</tbody></table></div>";
  }
  return layout(&user, "Zapisnik", "audit", std::move(main), 0);
}

std::string auditJsonLines(const json& rows, const auditFilter& filter) {
  std::string out;
  if (!rows.is_array()) return out;
  // Rows stay in the order read, oldest first, the reverse of auditPage, and all matching rows are
  // written without pages.
  for (const json& r : rows) {
    if (!passes(r, filter)) continue;
    // An indent of -1 keeps each row on one line, as line breaks inside strings are written
    // escaped. The replace handler puts U+FFFD for invalid UTF-8, where the default would throw
    // and lose the export.
    out += r.dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

std::string releasesPage(const consoleUser& user, const json& releases) {
  std::string rows;
  if (releases.is_array()) {
    for (const json& r : releases) {
      const std::string state = str(r, "state");
      rows +=
          "<tr><td>" + esc(r, "version") + "</td><td>" +
          stateBadge(state == "published" ? "done" : "cancelled", state == "published" ? "objavljeno" : "povučeno") +
          "</td><td><code>" + esc(r, "sha256") + "</code></td><td>" + esc(r, "size_bytes") + "</td><td>" +
          (r.value("signed", false) ? "da" : "ne") + "</td><td>" + esc(r, "built_at") + "</td><td>" +
          esc(r, "published_by") + "<br>" + timeHtml(str(r, "published_at")) + "</td><td data-error-holder>";
      // Only a published release can be withdrawn, and only an admin sees the button; for others
      // the cell stays empty.
      if (state == "published" && atLeast(user, "admin")) {
        rows += "<button type=\"button\" class=\"danger\" data-action=\"/api/tech/v1/releases/" + esc(r, "version") +
                "/withdraw\">Povuci</button><p class=\"form-error\" role=\"alert\"></p>";
      }
      rows += "</td></tr>";
    }
  }
  std::string main;
  if (atLeast(user, "admin")) {
    main +=
        "<form class=\"card\" data-upload=\"/api/tech/v1/releases\" data-done=\"Izdanje je uvezeno.\">"
        "<h2>Uvoz izdanja</h2><label for=\"release-files\">Datoteke iz mape koju je napravio "
        "<code>make release</code> (orvik-assistant.exe, .sig, version.json, SHA256SUMS)</label>"
        "<input id=\"release-files\" type=\"file\" multiple required>"
        "<p class=\"form-error\" role=\"alert\"></p><p class=\"form-done\" role=\"status\"></p>"
        "<button type=\"submit\">Uvezi izdanje</button></form>";
  }
  // Only the list is inside the data-refresh part; the upload form stays outside it, so replacing
  // the list would leave the chosen files alone.
  main += "<div id=\"releases\" data-refresh>";
  if (rows.empty()) {
    main += "<p class=\"empty\">Nema objavljenih izdanja.</p>";
  } else {
    main +=
        "<div class=\"table-wrap\"><table><thead><tr><th scope=\"col\">Verzija</th><th scope=\"col\">Stanje</th>"
        "<th scope=\"col\">SHA-256</th><th scope=\"col\">Bajtova</th><th scope=\"col\">Potpisano</th>"
        "<th scope=\"col\">Izgrađeno</th><th scope=\"col\">Objavio</th><th scope=\"col\">Radnje</th></tr></thead>"
        "<tbody>" +
        rows + "</tbody></table></div>";
  }
  main += "</div>";
  return layout(&user, "Izdanja", "releases", std::move(main), 0);
}

std::string policiesPage(const consoleUser& user, const json& taskTypes) {
  std::string rows;
  if (taskTypes.is_array()) {
    for (const json& t : taskTypes) {
      // Diagnostics are left out: the page sets who confirms a repair or an action.
      if (str(t, "kind") == "diagnostic") continue;
      const std::string type = str(t, "type");
      const std::string policy = str(t, "policy");
      const std::string id = "policy-" + escapeHtml(type);
      // Each row is a form of its own with its type in a hidden input, so saving one rule sends
      // that rule only.
      rows += "<tr><td><label for=\"" + id + "\">" + escapeHtml(type) + "</label><span class=\"hint\">" +
              esc(t, "label") +
              "</span></td><td><form class=\"inline\" data-api=\"/api/tech/v1/policies\" "
              "data-done=\"Spremljeno.\"><input type=\"hidden\" name=\"type\" value=\"" +
              escapeHtml(type) + "\"><select id=\"" + id + "\" name=\"mode\">";
      for (auto [mode, text] :
           {std::pair{"confirm", "potvrda istog tehničara"}, std::pair{"four_eyes", "četiri oka (odobravatelj)"},
            std::pair{"forbidden", "zabranjeno"}}) {
        rows += "<option value=\"" + std::string(mode) + "\"" + (policy == mode ? " selected" : "") + ">" +
                std::string(text) + "</option>";
      }
      rows +=
          "</select><button type=\"submit\">Spremi</button><p class=\"form-error\" role=\"alert\"></p>"
          "<p class=\"form-done\" role=\"status\"></p></form></td></tr>";
    }
  }
  std::string main =
      "<p>Pravilo za svaki popravak i radnju: tko ga potvrđuje prije nego što ga agent dobije.</p>"
      "<div class=\"table-wrap\"><table><thead><tr><th scope=\"col\">Vrsta</th>"
      "<th scope=\"col\">Pravilo</th></tr></thead><tbody>" +
      rows + "</tbody></table></div>";
  return layout(&user, "Pravila potvrde", "policies", std::move(main), 0);
}

std::string accountsPage(const consoleUser& user, const json& technicians) {
  std::string rows;
  if (technicians.is_array()) {
    for (const json& t : technicians) {
      // An account without the disabled member counts as active, and one without last_login_at
      // shows a dash for the time.
      rows += "<tr><td>" + esc(t, "login") + "</td><td>" + esc(t, "role") + "</td><td>" +
              (t.value("disabled", false) ? stateBadge("cancelled", "isključen") : stateBadge("done", "aktivan")) +
              "</td><td>" + timeHtml(str(t, "last_login_at")) + "</td></tr>";
    }
  }
  std::string main = "<p>Račune dodaje operater naredbom <code>orvik-relay user add</code>.</p>";
  if (rows.empty()) {
    main += "<p class=\"empty\">Nema računa.</p>";
  } else {
    main +=
        "<div class=\"table-wrap\"><table><thead><tr><th scope=\"col\">Korisničko ime</th>"
        "<th scope=\"col\">Uloga</th><th scope=\"col\">Stanje</th><th scope=\"col\">Zadnja prijava</th></tr>"
        "</thead><tbody>" +
        rows + "</tbody></table></div>";
  }
  return layout(&user, "Računi", "accounts", std::move(main), 0);
}

std::string errorPage(const consoleUser* user, std::string_view title, std::string_view message) {
  // message is escaped here and title in layout, so both come in raw. An empty active marks no
  // menu item, and a null user leaves the menu out.
  return layout(user, title, "",
                "<p class=\"card form-error\">" + escapeHtml(message) + "</p>" +
                    "<p><a href=\"/console/sessions\">Natrag na sesije</a></p>",
                0);
}

}  // namespace orvik::relay
