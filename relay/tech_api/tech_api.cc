/*
 * Answers the technicians' JSON calls. handleTechRequest matches method and path, lets sign-in
 * through without a session, and passes other calls through signedIn, which yields the caller that
 * the handlers check roles against. A handler typically checks the role, then the body, then the
 * session and task, changes the store, writes an audit row and reads the record back for its
 * reply. Helpers that can refuse return nullopt and fill a refused reply that the handler must
 * return. policyMode and confirmationFor decide whether a task waits for a confirmation, and
 * queueing, confirming and listing share them.
 */
#include "relay/tech_api/tech_api.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "relay/tech_api/accounts.h"
#include "relay/tech_api/totp.h"
#include "task_types/task_types.h"
#include "tasks/catalogue.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

// Counted in bytes, not characters. The refusal in queueTask spells out 500, so change both
// together.
constexpr size_t kMaxDescription = 500;
// 4 * 3600 = 14400 seconds, the figure that queueTask's refusal text also names.
constexpr int64_t kMaxTimeoutSeconds = 4 * 3600;
// Caps the sessions read for one reply, both in listSessions and in listConfirmations; there is no
// paging beyond it.
constexpr int64_t kListLimit = 500;

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD. The default handler
// would throw instead, and one odd host name or report could then break a whole reply.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Every technician reply: JSON, never cached, never framed or sniffed.
httpResponse reply(int status, const json& body) {
  httpResponse r = jsonResponse(status, dumpJson(body));
  r.Headers.emplace_back("Cache-Control", "no-store");
  r.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.Headers.emplace_back("Referrer-Policy", "no-referrer");
  r.Headers.emplace_back("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  return r;
}

httpResponse problem(int status, std::string message) { return reply(status, {{"error", std::move(message)}}); }
httpResponse storeProblem() { return problem(503, "store unavailable, try again"); }

// The signed-in technician of a call.
struct caller {
  // Read from the store again on each call, so a changed role or a disabled account takes effect
  // with the next request.
  technicianRecord Technician;
  role Role = role::viewer;
  webSessionRecord Web;
  // The raw cookie token, kept because the "me" call derives the CSRF token from it; the session
  // record has only hashes.
  std::string Token;
};

// Walks the Cookie header part by part. For "a=1; sid=xyz" and the name "sid", the first part is
// too short to match, the space before the second is dropped, and "xyz" is returned. An absent
// cookie and an empty one both give "".
std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The "=" must follow right after the name, so a cookie "sidx=1" is not taken for "sid". The
    // size test comes first and keeps part[name.size()] in range.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

// The CSRF token of a web session: derived from its cookie token, so the
// console can ask for it again after a reload without it being stored.
std::string csrfTokenOf(const std::string& token) { return sha256Hex("csrf:" + token); }

// Sign-in passes the session's full lifetime. Sign-out passes an empty token and a Max-Age of 0,
// which makes the browser drop the cookie; name and Path must stay the same in both for that to
// work.
std::string sessionCookie(const techApi& api, const std::string& token, int64_t maxAgeSeconds) {
  return api.Settings.CookieName + "=" + token + "; Path=/; Max-Age=" + std::to_string(maxAgeSeconds) +
         "; HttpOnly; Secure; SameSite=Strict";
}

// The caller of request, or the refusal: 401 without a valid, unexpired
// session; for a change (any method but GET) also 403 without the right
// CSRF header.
std::optional<caller> signedIn(techApi& api, const httpRequest& request, httpResponse& refused) {
  std::string token = cookieValue(headerValue(request, "cookie"), api.Settings.CookieName);
  if (token.empty()) {
    refused = problem(401, "not signed in");
    return std::nullopt;
  }
  // The store is asked by hash, the form in which signIn stored the token, so the raw token is
  // never handed to it.
  std::string tokenHash = sha256Hex(token);
  auto web = api.Store.findWebSession(tokenHash);
  if (!web) {
    refused = storeProblem();
    return std::nullopt;
  }
  int64_t now = api.Now();
  // Two limits apply. A session ends at ExpiresAt itself, and also when it has been idle for
  // longer than IdleTimeoutMs: last seen at 1000 with a limit of 500, it still passes at 1500 and
  // is refused at 1501.
  if (!web->has_value() || (*web)->ExpiresAt <= now || now - (*web)->LastSeenAt > api.Settings.IdleTimeoutMs) {
    if (web->has_value()) (void)api.Store.deleteWebSession(tokenHash);
    refused = problem(401, "not signed in");
    return std::nullopt;
  }
  auto technician = api.Store.findTechnicianById((*web)->TechnicianId);
  if (!technician) {
    refused = storeProblem();
    return std::nullopt;
  }
  // A stored role that parseRole does not know counts as no role. The check below then ends the
  // session, as it does for a deleted or disabled account, rather than falling back to viewer.
  auto r = technician->has_value() ? parseRole((*technician)->Role) : fail("none");
  if (!technician->has_value() || (*technician)->Disabled || !r) {
    (void)api.Store.deleteWebSession(tokenHash);
    refused = problem(401, "not signed in");
    return std::nullopt;
  }
  // This is the only CSRF check, and it covers each method other than GET. A handler that changes
  // technician data must therefore not be routed as GET.
  if (request.Method != "GET") {
    std::string_view csrf = headerValue(request, "x-csrf-token");
    // signIn stored the hash of the CSRF token, so the header's value is hashed before the
    // comparison. The empty case is refused first, without hashing.
    if (csrf.empty() || !constantTimeEqual(sha256Hex(csrf), (*web)->CsrfHash)) {
      refused = problem(403, "missing or wrong X-CSRF-Token header");
      return std::nullopt;
    }
  }
  (void)api.Store.touchWebSession(tokenHash, now);
  // Reached only after all checks passed, so a refused call never renews the idle time.
  return caller{**technician, *r, **web, token};
}

// Works because the enum runs from the least role to the most: admin (3) passes a check for
// approver (2), technician (1) does not.
bool atLeast(const caller& c, role r) { return static_cast<int>(c.Role) >= static_cast<int>(r); }

// A change's body: a JSON object sent as application/json (a cross-site form
// cannot send that without the browser asking first).
std::optional<json> changeBody(const httpRequest& request, httpResponse& refused) {
  std::string_view type = headerValue(request, "content-type");
  // Only the first 16 bytes are compared, so "application/json; charset=utf-8" passes too.
  if (type.substr(0, 16) != "application/json") {
    refused = problem(415, "Content-Type must be application/json");
    return std::nullopt;
  }
  // An empty body counts as {}, which lets calls such as confirm or cancel come without one. The
  // false argument makes a parse error yield a discarded value instead of an exception.
  json body = request.Body.empty() ? json::object() : json::parse(request.Body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refused = problem(400, "body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// A missing key and a value of another type both give "", so callers cannot tell them apart and
// treat both as not given.
std::string stringField(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string sessionState(const sessionRecord& s, int64_t now) {
  // Ended wins over claimed: a session with a claimer whose ExpiresAt equals now is "ended", even
  // though nothing has closed it yet.
  if (s.ClosedAt != 0 || s.ExpiresAt <= now) return "ended";
  return s.ClaimedBy == 0 ? "waiting" : "claimed";
}

// The id 0 stands for nobody and gives null. A failed lookup also gives null, so a reply still
// goes out when only the name is missing. Each call with another id costs a store lookup.
json loginOf(techApi& api, int64_t id) {
  if (id == 0) return nullptr;
  auto t = api.Store.findTechnicianById(id);
  if (!t || !t->has_value()) return nullptr;
  return (*t)->Login;
}

// Times of 0 mean that the event has not happened and are sent as null, not as a date in 1970. The
// state is worked out from now, so callers pass one now for a whole list to judge its sessions
// alike.
json sessionJson(techApi& api, const sessionRecord& s, int64_t now) {
  return {{"session_id", s.Id},
          {"state", sessionState(s, now)},
          {"hostname", s.Hostname},
          {"username", s.Username},
          {"symptom", s.Symptom},
          {"client_version", s.ClientVersion},
          {"source_ip", s.SourceIp},
          {"started_at", rfc3339Utc(s.StartedAt)},
          {"expires_at", rfc3339Utc(s.ExpiresAt)},
          {"ended_at", s.ClosedAt != 0 ? json(rfc3339Utc(s.ClosedAt)) : json(nullptr)},
          {"end_reason", s.EndReason},
          {"claimed_by", loginOf(api, s.ClaimedBy)},
          {"claimed_at", s.ClaimedAt != 0 ? json(rfc3339Utc(s.ClaimedAt)) : json(nullptr)},
          {"last_poll_at", s.LastPollAt != 0 ? json(rfc3339Utc(s.LastPollAt)) : json(nullptr)}};
}

json timeOrNull(int64_t ms) { return ms != 0 ? json(rfc3339Utc(ms)) : json(nullptr); }

// mode is what confirmationFor gave; "" means that no confirmation is needed. The result is passed
// in by the caller and summed up without its text, which only readResult hands out.
json taskJson(techApi& api, const taskRecord& t, const std::optional<resultRecord>& r, std::string_view mode) {
  // Null when the type is not in the table; the task is still shown, with an empty label.
  const taskType* type = findTaskType(t.Type);
  // Stored text that does not parse is shown as {} below, so one bad row cannot spoil the whole
  // list.
  json parameters = json::parse(t.ParametersJson, nullptr, false);
  json out = {{"task_id", t.TaskId},
              {"seq", t.Seq},
              {"type", t.Type},
              {"label", type != nullptr ? std::string(type->Label) : std::string()},
              {"description", t.Description},
              {"timeout_seconds", t.TimeoutSeconds},
              {"parameters", parameters.is_discarded() ? json::object() : parameters},
              {"state", t.State},
              {"confirmation", std::string(mode)},
              {"created_by", loginOf(api, t.CreatedBy)},
              {"created_at", timeOrNull(t.CreatedAt)},
              {"confirmed_by", loginOf(api, t.ConfirmedBy)},
              {"confirmed_at", timeOrNull(t.ConfirmedAt)},
              {"delivered_at", timeOrNull(t.DeliveredAt)},
              {"delivery_count", t.DeliveryCount},
              {"cancelled_by", loginOf(api, t.CancelledBy)},
              {"cancelled_at", timeOrNull(t.CancelledAt)},
              {"result", nullptr}};
  if (r) {
    out["result"] = {{"status", r->Status},
                     {"received_at", rfc3339Utc(r->ReceivedAt)},
                     {"output_bytes", r->Output.size()},
                     {"repeats", r->Repeats},
                     {"conflicts", r->Conflicts}};
  }
  return out;
}

// Sign-in and sign-out.

// The refusal of a sign-in whose password was right, when the account has a
// one-time code (or its role needs one) and the request lacks the right one:
// a six-digit TOTP code of a step not used before, or an unused recovery
// code. nullopt lets the sign-in pass.
std::optional<httpResponse> oneTimeCodeRefusal(techApi& api, const httpRequest& request, const technicianRecord& t,
                                               const json& body, int64_t now) {
  // An outer failure means the store did not answer, an empty inner value that the account has no
  // one-time code. Mixing them up would let a store outage skip the second factor.
  auto totp = api.Store.findTotp(t.Id);
  if (!totp) return storeProblem();
  const auto& roles = api.Settings.TotpRequiredRoles;
  const bool required = std::find(roles.begin(), roles.end(), t.Role) != roles.end();
  // Without an enrolled code, the sign-in passes unless the role is listed in TotpRequiredRoles.
  // With one enrolled, the code is asked for whatever the role.
  if (!totp->has_value()) {
    if (!required) return std::nullopt;
    return problem(
        403, "your role signs in with a one-time code: an operator enrols it with orvik-relay user totp " + t.Login);
  }
  std::string code;
  // Spaces and hyphens are dropped and letters raised, so that codes may be typed as they are
  // read: "123 456" becomes "123456" and "abcde-fghij" becomes "ABCDEFGHIJ".
  for (char ch : stringField(body, "totp")) {
    if (ch != ' ' && ch != '-') code += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  }
  // Asking for the code is not counted as a failure: neither limiter nor audit is touched. A
  // client may thus send login and password first and repeat them with the code once it sees
  // totp_required.
  if (code.empty()) return reply(401, {{"error", "one-time code required"}, {"totp_required", true}});
  // Each wrong code counts against both the account and the address, like a wrong password.
  // Otherwise someone who knows the password could try codes without limit.
  auto wrong = [&]() -> httpResponse {
    (void)api.SignInPerAccount.allow(t.Login, now);
    (void)api.SignInPerAddress.allow(request.RemoteIp, now);
    api.Metrics.SignInFailures += 1;
    (void)api.Audit.write("technician", t.Login, "sign_in_failure", {}, {}, dumpJson({{"one_time_code", true}}),
                          request.RemoteIp);
    return reply(401, {{"error", "wrong one-time code"}, {"totp_required", true}});
  };
  // Exactly six digits are a TOTP code and are never tried as a recovery code; anything else goes
  // on to the recovery hashes.
  if (code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos) {
    auto seed = openTotpSeed((*totp)->SealedSeed, api.Settings.TotpKey);
    // A seed that cannot be opened refuses the sign-in with 503. It must not count as a wrong
    // code, since the technician did nothing wrong.
    if (!seed) return problem(503, "one-time codes cannot be checked: " + seed.error().Message);
    // LastStep goes in so that a step already used is not accepted again.
    auto step = matchTotp(*seed, code, now, (*totp)->LastStep);
    if (!step) return wrong();
    // Recording the step is what uses the code up. Of two sign-ins racing with the same code, the
    // one whose change is not done is refused as wrong.
    auto used = api.Store.useTotpStep(t.Id, *step);
    if (!used) return storeProblem();
    if (*used != changeOutcome::done) return wrong();
    return std::nullopt;
  }
  // A recovery code: ten characters, kept as "XXXXX-XXXXX".
  if (code.size() == 10) code.insert(5, "-");
  for (const std::string& hash : (*totp)->RecoveryHashes) {
    // The hashes are salted, so the code cannot be looked up and is verified against one after the
    // other. Each try costs a full password verification.
    if (!verifyPassword(code, hash)) continue;
    // The matching hash names the code to use up. As with TOTP steps, an outcome other than done
    // means that another sign-in was faster.
    auto used = api.Store.useRecoveryCode(t.Id, hash);
    if (!used) return storeProblem();
    if (*used != changeOutcome::done) return wrong();
    (void)api.Audit.write("technician", t.Login, "recovery_code_used", {}, {},
                          dumpJson({{"left", (*totp)->RecoveryHashes.size() - 1}}), request.RemoteIp);
    return std::nullopt;
  }
  return wrong();
}

// Order matters here: limits, password, one-time code, and only then the session. The one-time
// code is asked for only after the right password, so that answer does not reveal an account to
// someone without it.
httpResponse signIn(techApi& api, const httpRequest& request) {
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  std::string login = stringField(*body, "login");
  std::string password = stringField(*body, "password");
  int64_t now = api.Now();
  // Failures are limited per account and per address; while either is at its
  // limit, even the right password is refused.
  if (api.SignInPerAccount.blocked(login, now) || api.SignInPerAddress.blocked(request.RemoteIp, now)) {
    return problem(429, "too many failed sign-ins, try again later");
  }
  // A badly formed login never reaches the store; for a well-formed one, the lookup tells a store
  // failure (503) from an unknown login.
  auto technician = checkLogin(login) ? api.Store.findTechnician(login) : result<std::optional<technicianRecord>>();
  if (!technician) return storeProblem();
  bool ok = false;
  if (technician->has_value()) {
    ok = verifyPassword(password, (*technician)->PasswordHash);
  } else {
    (void)verifyPassword(password, decoyPasswordHash());
  }
  // ok can be true only when a record was found, so the test for Disabled reads an existing
  // record. A disabled account gets the same 401 as a wrong password and counts as a failure too.
  if (!ok || (*technician)->Disabled) {
    (void)api.SignInPerAccount.allow(login, now);
    (void)api.SignInPerAddress.allow(request.RemoteIp, now);
    // The login is put in the audit row only if it is well formed, otherwise "?", so free text
    // from outside does not become an actor name. The reply does not say whether the login exists;
    // known_login goes to the audit alone.
    api.Metrics.SignInFailures += 1;
    (void)api.Audit.write("technician", checkLogin(login) ? login : "?", "sign_in_failure", {}, {},
                          dumpJson({{"known_login", technician->has_value()}}), request.RemoteIp);
    return problem(401, "wrong login or password");
  }
  if (auto refused = oneTimeCodeRefusal(api, request, **technician, *body, now)) return *refused;
  // Cleared only after password and one-time code both passed, so knowing the password alone does
  // not wipe out the count of wrong codes. The address keeps its count.
  api.SignInPerAccount.reset(login);
  // This is the only moment at which the plain password is at hand to hash it with the present
  // limits. If that fails, the old hash stays and the sign-in goes on.
  if (passwordNeedsRehash((*technician)->PasswordHash)) {
    if (auto rehashed = hashPassword(password)) (void)api.Store.setPasswordHash(login, *rehashed);
  }
  std::string token = randomHex(32);
  webSessionRecord web;
  // Token and CSRF token are stored as hashes only. The browser gets the token in the cookie and
  // the CSRF token in the reply, and signedIn hashes what comes back to compare.
  web.TokenHash = sha256Hex(token);
  web.TechnicianId = (*technician)->Id;
  web.CsrfHash = sha256Hex(csrfTokenOf(token));
  web.CreatedAt = now;
  web.LastSeenAt = now;
  // Fixed at sign-in: signedIn updates the last-seen time but never this one, so even a session in
  // constant use ends.
  web.ExpiresAt = now + api.Settings.AbsoluteTimeoutMs;
  web.Ip = request.RemoteIp;
  // Cut to 200 bytes, as the client chooses the length of this header.
  web.UserAgent = std::string(headerValue(request, "user-agent")).substr(0, 200);
  // The cookie is set only once the session is stored; otherwise the browser would hold a token
  // that no later call accepts.
  if (!api.Store.addWebSession(web)) return storeProblem();
  (void)api.Store.setLastLogin((*technician)->Id, now);
  (void)api.Audit.write("technician", login, "sign_in", {}, {}, "{}", request.RemoteIp);
  httpResponse r = reply(200, {{"login", login}, {"role", (*technician)->Role}, {"csrf_token", csrfTokenOf(token)}});
  // The setting is in milliseconds, Max-Age in seconds. Cookie and stored session thus end at
  // about the same time, and the stored one decides.
  r.Headers.emplace_back("Set-Cookie", sessionCookie(api, token, api.Settings.AbsoluteTimeoutMs / 1000));
  return r;
}

httpResponse signOut(techApi& api, const httpRequest& request, const caller& c) {
  (void)api.Store.deleteWebSession(c.Web.TokenHash);
  (void)api.Audit.write("technician", c.Technician.Login, "sign_out", {}, {}, "{}", request.RemoteIp);
  httpResponse r = reply(200, {{"signed_out", true}});
  // Goes out whether or not the delete above succeeded, so the browser forgets the token in either
  // case.
  r.Headers.emplace_back("Set-Cookie", sessionCookie(api, "", 0));
  return r;
}

// Sessions.

httpResponse listSessions(techApi& api, const httpRequest& request) {
  std::string state = "all";
  // Only a query that begins with "state=" is read, and the value is the rest of it. Without one,
  // sessions of all states are listed.
  if (request.Query.substr(0, 6) == "state=") state = request.Query.substr(6);
  sessionFilter filter = sessionFilter::all;
  if (state == "waiting") {
    filter = sessionFilter::waiting;
  } else if (state == "claimed") {
    filter = sessionFilter::claimed;
  } else if (state == "ended") {
    filter = sessionFilter::ended;
  } else if (state != "all") {
    return problem(400, "state must be waiting, claimed, ended or all");
  }
  // One now serves both the store's filter and the states in the reply, so a session that expires
  // in between is not listed as waiting and shown as ended.
  int64_t now = api.Now();
  auto sessions = api.Store.listSessions(filter, now, kListLimit);
  if (!sessions) return storeProblem();
  json list = json::array();
  for (const auto& s : *sessions) list.push_back(sessionJson(api, s, now));
  return reply(200, {{"sessions", list}});
}

// The session of a call, or 404.
std::optional<sessionRecord> sessionOf(techApi& api, const std::string& id, httpResponse& refused) {
  // Returns a copy of the record as it was read. A handler that changes the session afterwards
  // must read it again to show the new state.
  auto s = api.Store.findSession(id);
  if (!s) {
    refused = storeProblem();
    return std::nullopt;
  }
  if (!s->has_value()) {
    refused = problem(404, "unknown session");
    return std::nullopt;
  }
  return **s;
}

// There is no role check, since each signed-in technician may look at sessions. Only the claimer's
// own look counts as activity.
httpResponse showSession(techApi& api, const caller& c, const std::string& id) {
  httpResponse refused;
  auto s = sessionOf(api, id, refused);
  if (!s) return refused;
  auto tasks = api.Store.sessionTasks(id);
  // Read once for the whole list, so that all tasks are judged by the same policies.
  auto policies = api.Store.taskPolicies();
  if (!tasks || !policies) return storeProblem();
  json list = json::array();
  for (const auto& t : *tasks) {
    // Fetches one result per task. A task without one is normal and is shown with a null result;
    // only a store failure ends the call.
    auto r = api.Store.findResult(id, t.TaskId);
    if (!r) return storeProblem();
    list.push_back(taskJson(api, t, *r, confirmationFor(t.Type, t.ParametersJson, policyMode(*policies, t.Type))));
  }
  // Looking at one's own session keeps it in use (the agent's extension).
  if (s->ClaimedBy == c.Technician.Id) (void)api.Store.touchSessionActivity(id, api.Now());
  json out = sessionJson(api, *s, api.Now());
  out["tasks"] = list;
  return reply(200, out);
}

httpResponse claimSession(techApi& api, const httpRequest& request, const caller& c, const std::string& id) {
  // Roles are checked before the body and the session, so a viewer gets 403 and does not learn
  // whether the session id exists.
  if (!atLeast(c, role::technician)) return problem(403, "your role may not claim sessions");
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  bool force = body->value("takeover", false);
  if (force && !atLeast(c, role::approver)) return problem(403, "only an approver or admin may take a session over");
  // The state before the change is kept for two later uses: telling an ended session from one
  // claimed by another, and naming the earlier claimer in the audit.
  auto before = sessionOf(api, id, refused);
  if (!before) return refused;
  int64_t now = api.Now();
  // The store decides whether the claim goes through, not the copy read above, as another
  // technician may have claimed the session in the meantime.
  auto changed = api.Store.claimSession(id, c.Technician.Id, now, force);
  if (!changed) return storeProblem();
  if (*changed == changeOutcome::notFound) return problem(404, "unknown session");
  if (*changed == changeOutcome::wrongState) {
    if (sessionState(*before, now) == "ended") return problem(410, "session has ended");
    return problem(409, "session is claimed by another technician");
  }
  (void)api.Store.touchSessionActivity(id, now);
  // Judged by the earlier claimer, not by the takeover flag. If 4 held the session and 7 claims
  // it, the row is "takeover" with the login of 4; if nobody held it, the row is "claim" even when
  // takeover was sent.
  bool takeover = before->ClaimedBy != 0 && before->ClaimedBy != c.Technician.Id;
  (void)api.Audit.write("technician", c.Technician.Login, takeover ? "takeover" : "claim", id, {},
                        takeover ? dumpJson({{"from", loginOf(api, before->ClaimedBy)}}) : "{}", request.RemoteIp);
  auto after = api.Store.findSession(id);
  if (!after || !after->has_value()) return storeProblem();
  return reply(200, sessionJson(api, **after, now));
}

// Queueing.

// The parameter a validator's message is about: its messages begin with the
// parameter's name ("delay_seconds must be between 10 and 600"), the ports'
// with "port" or "ports"; "" when none of type's parameters is named.
std::string refusedParameter(std::string_view type, std::string_view message) {
  const taskType* t = findTaskType(type);
  if (t == nullptr) return "";
  // Takes the leading run of lower-case letters and underscores as the word: "delay_seconds must
  // be between 10 and 600" gives "delay_seconds". A message that begins otherwise gives "", which
  // matches no named parameter.
  size_t end = 0;
  while (end < message.size() && ((message[end] >= 'a' && message[end] <= 'z') || message[end] == '_')) ++end;
  const std::string_view word = message.substr(0, end);
  for (const parameterSpec& p : t->Parameters) {
    // A ports parameter matches by its kind as well, and the name returned is the one in the
    // table, not the word of the message.
    if (word == p.Name || (p.Kind == parameterKind::ports && (word == "port" || word == "ports"))) {
      return std::string(p.Name);
    }
  }
  return "";
}

httpResponse queueTask(techApi& api, const httpRequest& request, const caller& c, const std::string& id) {
  if (!atLeast(c, role::technician)) return problem(403, "your role may not queue tasks");
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  auto s = sessionOf(api, id, refused);
  if (!s) return refused;
  int64_t now = api.Now();
  if (sessionState(*s, now) == "ended") return problem(410, "session has ended");
  // The claimer may queue, and an admin may do so in any open session, even an unclaimed one. An
  // approver has to take the session over first.
  if (s->ClaimedBy != c.Technician.Id && !atLeast(c, role::admin)) {
    return problem(403, s->ClaimedBy == 0 ? "claim the session first" : "session is claimed by another technician");
  }

  std::string type = stringField(*body, "type");
  const catalogueEntry* entry = findCatalogueEntry(type);
  if (entry == nullptr) return problem(400, "unknown task type \"" + type + "\"");
  json parameters = json::object();
  // A null counts as not given, here and for timeout_seconds, so clients may send empty form
  // fields as null.
  if (auto p = body->find("parameters"); p != body->end() && !p->is_null()) {
    if (!p->is_object()) return problem(400, "parameters must be an object");
    parameters = *p;
  }
  // The agent's own validators: what it would refuse is refused here.
  if (auto specs = entryCommandSpecs(*entry, parameters); !specs) {
    // The validator's message is passed on as it is. When it begins with a known parameter, the
    // body is replaced by one that also has "field", such as "parameters.delay_seconds", so that
    // the console can mark the input.
    httpResponse refusal = problem(400, specs.error().Message);
    if (std::string at = refusedParameter(type, specs.error().Message); !at.empty()) {
      refusal.Body = dumpJson({{"error", specs.error().Message}, {"field", "parameters." + at}});
    }
    return refusal;
  }
  std::string description = stringField(*body, "description");
  if (description.size() > kMaxDescription) return problem(400, "description is longer than 500 bytes");
  // Stays 0 when the request gives no timeout, and an explicit 0 is stored just the same.
  int64_t timeout = 0;
  if (auto t = body->find("timeout_seconds"); t != body->end() && !t->is_null()) {
    // A fraction is refused, even 60.0. A whole number too large for int64_t turns negative in the
    // conversion: 18446744073709551615 becomes -1 and is caught by the test for less than 0.
    if (!t->is_number_integer() || t->get<int64_t>() < 0 || t->get<int64_t>() > kMaxTimeoutSeconds) {
      return problem(400, "timeout_seconds must be a whole number from 0 to 14400");
    }
    timeout = t->get<int64_t>();
  }
  auto policies = api.Store.taskPolicies();
  if (!policies) return storeProblem();
  // This one text is judged by the policy, stored with the task and hashed for the audit. What is
  // confirmed later is thus what was hashed here.
  std::string parametersJson = dumpJson(parameters);
  // An empty mode lets the task go out at once, "forbidden" ends the call before anything is
  // stored, and other modes make it wait for confirmTask.
  std::string mode = confirmationFor(type, parametersJson, policyMode(*policies, type));
  if (mode == "forbidden") return problem(403, "the policy forbids " + type);

  taskRecord t;
  t.SessionId = id;
  t.TaskId = "t-" + randomHex(8);
  t.Type = type;
  t.Description = description;
  t.TimeoutSeconds = timeout;
  t.ParametersJson = parametersJson;
  // This choice is made once, at queueing. Tightening a policy later holds back tasks that still
  // wait, but not those already queued.
  t.State = mode.empty() ? kTaskQueued : kTaskAwaitingConfirmation;
  t.CreatedBy = c.Technician.Id;
  t.CreatedAt = now;
  // From here on the store's record is used, not t, so the audit row and the reply show the task
  // as it was stored.
  auto stored = api.Store.addTask(t);
  if (!stored) return storeProblem();
  (void)api.Store.touchSessionActivity(id, now);
  (void)api.Audit.write(
      "technician", c.Technician.Login, "queue", id, stored->TaskId,
      dumpJson({{"type", type}, {"parameters_sha256", sha256Hex(parametersJson)}, {"confirmation", mode}}),
      request.RemoteIp);
  return reply(200, taskJson(api, *stored, std::nullopt, mode));
}

// The task of a call with its session's claimer check, or the refusal.
std::optional<taskRecord> taskOf(techApi& api, const std::string& sid, const std::string& tid, httpResponse& refused) {
  // Checks neither role nor claimer: cancelTask and confirmTask apply their own rules, and
  // readResult is open to each signed-in technician.
  auto t = api.Store.findTask(sid, tid);
  if (!t) {
    refused = storeProblem();
    return std::nullopt;
  }
  if (!t->has_value()) {
    refused = problem(404, "unknown task");
    return std::nullopt;
  }
  return **t;
}

httpResponse confirmTask(techApi& api, const httpRequest& request, const caller& c, const std::string& sid,
                         const std::string& tid) {
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  auto s = sessionOf(api, sid, refused);
  if (!s) return refused;
  auto t = taskOf(api, sid, tid, refused);
  if (!t) return refused;
  auto policies = api.Store.taskPolicies();
  if (!policies) return storeProblem();
  // The mode is worked out anew from the stored type and parameters, by the same two functions
  // that queueTask used.
  std::string mode = confirmationFor(t->Type, t->ParametersJson, policyMode(*policies, t->Type));
  if (t->State != kTaskAwaitingConfirmation) return problem(409, "task is not waiting for a confirmation");
  // A waiting task outlives its session in the store, so the end of the session has to be checked
  // here as well.
  if (sessionState(*s, api.Now()) == "ended") return problem(410, "session has ended");
  // The policy as it stands now decides, so a tightened policy also holds
  // tasks queued before.
  if (mode == "forbidden") return problem(403, "the policy forbids " + t->Type);
  // Two conditions must hold: the caller is an approver or admin, and did not queue the task. If
  // approver 7 queued it, 7 is refused and approver 9 may confirm; technician 12 may not. An admin
  // cannot confirm an own task either.
  if (mode == "four_eyes") {
    if (!atLeast(c, role::approver)) return problem(403, "four eyes: an approver must confirm this task");
    if (t->CreatedBy == c.Technician.Id) return problem(403, "four eyes: another technician must confirm this task");
  } else {
    // Modes other than "forbidden" and "four_eyes" end here, where only the technician who queued
    // the task may confirm it. A higher role does not help.
    if (t->CreatedBy != c.Technician.Id) return problem(403, "only the technician who queued it confirms this task");
  }
  int64_t now = api.Now();
  auto changed = api.Store.confirmTask(sid, tid, c.Technician.Id, now);
  if (!changed) return storeProblem();
  // The state was checked above on a copy. This outcome catches a task that another call confirmed
  // or cancelled since then.
  if (*changed != changeOutcome::done) return problem(409, "task is not waiting for a confirmation");
  (void)api.Store.touchSessionActivity(sid, now);
  (void)api.Audit.write("technician", c.Technician.Login, "confirm", sid, tid,
                        dumpJson({{"type", t->Type}, {"policy", mode}}), request.RemoteIp);
  auto after = api.Store.findTask(sid, tid);
  if (!after || !after->has_value()) return storeProblem();
  return reply(200, taskJson(api, **after, std::nullopt, mode));
}

httpResponse cancelTask(techApi& api, const httpRequest& request, const caller& c, const std::string& sid,
                        const std::string& tid) {
  if (!atLeast(c, role::technician)) return problem(403, "your role may not cancel tasks");
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  auto s = sessionOf(api, sid, refused);
  if (!s) return refused;
  // The claimer counts, not the one who queued the task. After a takeover, the new claimer may
  // cancel the tasks of the earlier one.
  if (s->ClaimedBy != c.Technician.Id && !atLeast(c, role::admin)) {
    return problem(403, "session is claimed by another technician");
  }
  auto t = taskOf(api, sid, tid, refused);
  if (!t) return refused;
  int64_t now = api.Now();
  auto changed = api.Store.cancelTask(sid, tid, c.Technician.Id, now);
  if (!changed) return storeProblem();
  // The store refuses tasks that are past cancelling, so a task handed out between the read and
  // this call is not reported as cancelled.
  if (*changed != changeOutcome::done) return problem(409, "task was handed out already or has ended");
  (void)api.Audit.write("technician", c.Technician.Login, "cancel", sid, tid, dumpJson({{"type", t->Type}}),
                        request.RemoteIp);
  auto after = api.Store.findTask(sid, tid);
  if (!after || !after->has_value()) return storeProblem();
  // The mode is passed as "", since a cancelled task no longer waits for anyone.
  return reply(200, taskJson(api, **after, std::nullopt, ""));
}

httpResponse readResult(techApi& api, const httpRequest& request, const caller& c, const std::string& sid,
                        const std::string& tid) {
  httpResponse refused;
  auto s = sessionOf(api, sid, refused);
  if (!s) return refused;
  auto t = taskOf(api, sid, tid, refused);
  if (!t) return refused;
  auto r = api.Store.findResult(sid, tid);
  if (!r) return storeProblem();
  // The task exists but has not reported yet. The text differs from "unknown task", although both
  // are 404.
  if (!r->has_value()) return problem(404, "no result yet");
  // Reading a report keeps the session in use only for its claimer, as in showSession.
  if (s->ClaimedBy == c.Technician.Id) (void)api.Store.touchSessionActivity(sid, api.Now());
  (void)api.Audit.write("technician", c.Technician.Login, "report_read", sid, tid,
                        dumpJson({{"output_bytes", (*r)->Output.size()}, {"body_sha256", (*r)->BodySha256}}),
                        request.RemoteIp);
  // The one reply that has the report's full text. The audit row written before it notes who read
  // it, with size and hash but not the text itself.
  return reply(200, {{"task_id", tid},
                     {"type", t->Type},
                     {"status", (*r)->Status},
                     {"output", (*r)->Output},
                     {"error", (*r)->Error},
                     {"received_at", rfc3339Utc((*r)->ReceivedAt)},
                     {"body_bytes", (*r)->BodyBytes},
                     {"repeats", (*r)->Repeats},
                     {"conflicts", (*r)->Conflicts}});
}

// The catalogue and the policies.

httpResponse listTaskTypes(techApi& api) {
  auto policies = api.Store.taskPolicies();
  if (!policies) return storeProblem();
  json list = json::array();
  for (const taskType& t : taskTypes()) {
    json parameters = json::array();
    for (const parameterSpec& p : t.Parameters) {
      json item = {{"name", p.Name}, {"kind", parameterKindName(p.Kind)}, {"required", p.Required}};
      // Min and Max are sent only for kinds with a numeric range; for other kinds they are left
      // out rather than sent as a limit.
      if (p.Kind == parameterKind::wholeNumber || p.Kind == parameterKind::truncatedNumber ||
          p.Kind == parameterKind::ports) {
        item["min"] = p.Min;
        item["max"] = p.Max;
      }
      // A MaxBytes of 0 means that no limit is declared, so the key is left out. Empty word lists
      // and defaults are left out the same way.
      if (p.MaxBytes > 0) item["max_bytes"] = p.MaxBytes;
      if (!p.Words.empty()) item["words"] = std::vector<std::string>(p.Words.begin(), p.Words.end());
      if (!p.DefaultText.empty()) item["default"] = p.DefaultText;
      parameters.push_back(std::move(item));
    }
    list.push_back({{"type", t.Name},
                    {"label", t.Label},
                    {"report_name", t.ReportName},
                    {"kind", taskKindName(t.Kind)},
                    {"policy", policyMode(*policies, t.Name)},
                    {"parameters", parameters}});
  }
  return reply(200, {{"task_types", list}});
}

httpResponse setPolicy(techApi& api, const httpRequest& request, const caller& c) {
  if (!atLeast(c, role::admin)) return problem(403, "only an admin changes policies");
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  std::string type = stringField(*body, "type");
  std::string mode = stringField(*body, "mode");
  const taskType* t = findTaskType(type);
  if (t == nullptr) return problem(400, "unknown task type \"" + type + "\"");
  // policyMode gives "" for diagnostics without looking at the stored policies, so a policy stored
  // for one would have no effect.
  if (t->Kind == taskKind::diagnostic) return problem(400, "diagnostics need no confirmation");
  // These three are the modes that queueTask and confirmTask know. There is no way here to switch
  // confirmation off for a repair.
  if (mode != "confirm" && mode != "four_eyes" && mode != "forbidden") {
    return problem(400, "mode must be confirm, four_eyes or forbidden");
  }
  if (!api.Store.setTaskPolicy(type, mode)) return storeProblem();
  (void)api.Audit.write("technician", c.Technician.Login, "policy_change", {}, {},
                        dumpJson({{"type", type}, {"mode", mode}}), request.RemoteIp);
  return reply(200, {{"type", type}, {"policy", mode}});
}

// Reads the query by hand, with no percent-decoding. "after=40&limit=50" asks for up to 50 rows
// after row 40; unknown keys are skipped, and when a key is repeated the last one wins.
httpResponse readAudit(techApi& api, const httpRequest& request, const caller& c) {
  int64_t after = 0;
  int64_t limit = 200;
  std::string session;
  std::string_view query = request.Query;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // A key without "=" gets an empty value, so "limit" alone is refused as not being a number.
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    auto number = [&](int64_t& out) {
      out = 0;
      for (char ch : value) {
        // The size is tested before each multiplication. The largest value that passes is
        // 1000000000000, which grows to at most 10000000000009, far below the int64_t limit, so no
        // input can overflow.
        if (ch < '0' || ch > '9' || out > 1000000000000) return false;
        out = out * 10 + (ch - '0');
      }
      return !value.empty();
    };
    if (key == "after" && !number(after)) return problem(400, "after must be a row number");
    if (key == "limit" && (!number(limit) || limit < 1 || limit > 1000)) return problem(400, "limit is 1 to 1000");
    if (key == "session") session = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Every role may read the rows of one named session; the whole log is for admins. An empty
  // "session=" counts as the whole log.
  if (session.empty() && !atLeast(c, role::admin)) return problem(403, "only an admin reads the whole audit log");
  // The rows written with their change take their place first, so that a
  // reader sees what was just done.
  if (!sealPendingAudit(api.Store)) return storeProblem();
  auto rows = api.Store.auditRows(after, limit, session);
  if (!rows) return storeProblem();
  json list = json::array();
  for (const auditRecord& r : *rows) {
    // Details are stored as text and sent as an object; text that does not parse is sent as {}, so
    // the row itself still appears.
    json details = json::parse(r.DetailsJson, nullptr, false);
    list.push_back({{"seq", r.Seq},
                    {"at", rfc3339Utc(r.At)},
                    {"actor_kind", r.ActorKind},
                    {"actor", r.Actor},
                    {"action", r.Action},
                    {"session_id", r.SessionId},
                    {"task_id", r.TaskId},
                    {"details", details.is_discarded() ? json::object() : details},
                    {"ip", r.Ip},
                    {"hash", r.Hash}});
  }
  return reply(200, {{"rows", list}});
}

httpResponse listReleases(techApi& api) {
  auto releases = api.Store.listReleases();
  if (!releases) return storeProblem();
  json list = json::array();
  for (const auto& r : *releases) {
    list.push_back({{"version", r.Version},
                    {"sha256", r.Sha256},
                    {"size_bytes", r.SizeBytes},
                    {"signed", r.Signed},
                    {"built_at", r.BuiltAt},
                    {"published_by", r.PublishedBy},
                    {"published_at", rfc3339Utc(r.PublishedAt)},
                    {"state", r.State}});
  }
  return reply(200, {{"releases", list}});
}

// A file name of an uploaded release: letters, digits, ".", "_" and "-",
// not beginning with a dot, so that it stays in its folder.
bool uploadName(std::string_view name) {
  // The first-dot rule shuts out "." and "..", and the letters allowed below include no slash or
  // backslash.
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  for (char ch : name) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' ||
          ch == '-')) {
      return false;
    }
  }
  return true;
}

httpResponse uploadRelease(techApi& api, const httpRequest& request, const caller& c) {
  if (!atLeast(c, role::admin)) return problem(403, "only an admin imports releases");
  // The import is an optional callback of the settings; a relay without one refuses uploads before
  // reading the body.
  if (!api.Settings.ImportRelease) return problem(503, "this relay imports releases with orvik-relay release import");
  httpResponse refused;
  auto body = changeBody(request, refused);
  if (!body) return refused;
  auto files = body->find("files");
  if (files == body->end() || !files->is_object() || files->empty() || files->size() > 8) {
    return problem(400, "files must be an object of 1 to 8 files, name to base64 content");
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // The random part gives each upload its own folder. create_directory returns false for a folder
  // that already exists, so one left by something else is not reused.
  const fs::path dir = fs::temp_directory_path(ec) / ("orvik-release-upload-" + randomHex(8));
  if (ec || !fs::create_directory(dir, ec)) return problem(503, "no folder for the upload");
  // The folder goes on every path out.
  struct remover {
    fs::path Dir;
    // Uses the overload with an error code, so a folder that cannot be removed does not throw from
    // the destructor.
    ~remover() {
      std::error_code ignored;
      fs::remove_all(Dir, ignored);
    }
  } cleanup{dir};
  for (const auto& [name, content] : files->items()) {
    // Checked before the name is joined to the folder's path. Files written earlier in the loop go
    // with the folder when a later one is refused.
    if (!uploadName(name)) return problem(400, "file name \"" + name + "\" is not a plain name");
    if (!content.is_string()) return problem(400, "file " + name + ": content must be base64 text");
    const std::string& text = content.get_ref<const std::string&>();
    // Room for the longest possible result: the 8 characters "aGVsbG8=" get 8 / 4 * 3 + 3 = 9
    // bytes, decode to the 5 bytes of "hello", and the resize below cuts the rest.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return problem(400, "file " + name + ": not base64");
    }
    bytes.resize(length);
    // The stream is closed at the end of each round, so the files are complete before the import
    // reads them.
    std::ofstream out(dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return problem(503, "the upload could not be written");
  }
  // Runs while the folder still exists; cleanup removes it when this function returns, so the
  // import must not rely on the folder afterwards. The "console:" prefix marks the login as coming
  // from this call.
  auto imported = api.Settings.ImportRelease(dir.string(), "console:" + c.Technician.Login);
  if (!imported) return problem(400, imported.error().Message);
  return reply(200, {{"version", imported->Version},
                     {"sha256", imported->Sha256},
                     {"size_bytes", imported->SizeBytes},
                     {"state", imported->State}});
}

httpResponse verifyAudit(techApi& api, const caller& c) {
  if (!atLeast(c, role::admin)) return problem(403, "only an admin checks the audit log");
  auto verdict = verifyAuditChain(api.Store);
  if (!verdict) return storeProblem();
  json out = {{"intact", verdict->Intact}, {"rows", verdict->Rows}};
  // Where the chain breaks and why is added only for a broken one. A broken chain is still a 200
  // reply, as the check itself worked.
  if (!verdict->Intact) {
    out["first_broken"] = verdict->FirstBroken;
    out["reason"] = verdict->Reason;
  }
  return reply(200, out);
}

httpResponse withdrawRelease(techApi& api, const httpRequest& request, const caller& c, const std::string& version) {
  if (!atLeast(c, role::admin)) return problem(403, "only an admin withdraws releases");
  httpResponse refused;
  // Nothing in the body is read, but it must still be a JSON object or empty, sent as
  // application/json like other changes.
  if (!changeBody(request, refused)) return refused;
  auto changed = api.Store.setReleaseState(version, std::string(kReleaseWithdrawn));
  if (!changed) return storeProblem();
  // An outcome other than done is reported as an unknown release, and no audit row is written for
  // it.
  if (*changed != changeOutcome::done) return problem(404, "unknown release");
  (void)api.Audit.write("technician", c.Technician.Login, "release_withdraw", {}, {}, dumpJson({{"version", version}}),
                        request.RemoteIp);
  return reply(200, {{"version", version}, {"state", kReleaseWithdrawn}});
}

httpResponse listUsers(techApi& api, const caller& c) {
  if (!atLeast(c, role::admin)) return problem(403, "only an admin lists the accounts");
  auto list = api.Store.listTechnicians();
  if (!list) return storeProblem();
  json users = json::array();
  // The fields are picked one by one, so the password hash in the record does not reach the reply.
  for (const auto& t : *list) {
    users.push_back({{"login", t.Login},
                     {"role", t.Role},
                     {"disabled", t.Disabled},
                     {"created_at", timeOrNull(t.CreatedAt)},
                     {"last_login_at", timeOrNull(t.LastLoginAt)}});
  }
  return reply(200, {{"users", users}});
}

// The tasks of open claimed sessions that wait for a confirmation the caller
// may give: its own under "confirm", others' under "four_eyes" when it is an
// approver.
httpResponse listConfirmations(techApi& api, const caller& c) {
  int64_t now = api.Now();
  // Only claimed sessions are asked for, so tasks waiting in ended or unclaimed ones do not
  // appear, and at most kListLimit sessions are searched.
  auto sessions = api.Store.listSessions(sessionFilter::claimed, now, kListLimit);
  auto policies = api.Store.taskPolicies();
  if (!sessions || !policies) return storeProblem();
  json list = json::array();
  for (const auto& s : *sessions) {
    auto tasks = api.Store.sessionTasks(s.Id);
    if (!tasks) return storeProblem();
    for (const auto& t : *tasks) {
      if (t.State != kTaskAwaitingConfirmation) continue;
      std::string mode = confirmationFor(t.Type, t.ParametersJson, policyMode(*policies, t.Type));
      // These two tests mirror the rules in confirmTask, so the list offers what that call would
      // accept; change them together. Under "four_eyes", approver 9 sees a task queued by 7, and 7
      // does not see it.
      bool mine = mode == "confirm" && t.CreatedBy == c.Technician.Id;
      bool asApprover = mode == "four_eyes" && atLeast(c, role::approver) && t.CreatedBy != c.Technician.Id;
      if (!mine && !asApprover) continue;
      json item = taskJson(api, t, std::nullopt, mode);
      // Added because the tasks come from several sessions, and the confirm call needs the session
      // id in its path.
      item["session_id"] = s.Id;
      item["hostname"] = s.Hostname;
      list.push_back(std::move(item));
    }
  }
  return reply(200, {{"confirmations", list}});
}

}  // namespace

// substr stops at the end of a short path, so a path shorter than the prefix simply does not
// match.
bool isTechPath(std::string_view path) { return path.substr(0, kTechPrefix.size()) == kTechPrefix; }

// Gives "" for diagnostics and unknown types, the stored mode for a repair that has one, and
// "confirm" for other repairs. A repair without a stored policy thus still needs a confirmation.
std::string policyMode(const std::vector<std::pair<std::string, std::string>>& policies, std::string_view type) {
  const taskType* t = findTaskType(type);
  if (t == nullptr || t->Kind == taskKind::diagnostic) return "";
  for (const auto& [name, mode] : policies) {
    if (name == type) return mode;
  }
  return "confirm";
}

std::string confirmationFor(std::string_view type, const std::string& parametersJson, std::string_view mode) {
  // An empty mode stays empty: parameters can lift a confirmation but never add one.
  if (mode.empty()) return "";
  if (type == "repair.clean_temp_files") {
    // A dry run only counts what it would remove: a diagnostic. dry_run is
    // true unless it is given as false.
    json parameters = json::parse(parametersJson, nullptr, false);
    auto dry = parameters.is_object() ? parameters.find("dry_run") : parameters.end();
    // Missing, null and true all mean a dry run, and so do parameters that are not an object. With
    // {"dry_run": false} the mode applies, and also with a value of another type such as "no", so
    // an unclear value leads to a confirmation.
    bool dryRun =
        !parameters.is_object() || dry == parameters.end() || dry->is_null() || (dry->is_boolean() && dry->get<bool>());
    // This comes before the policy is applied, so a dry run is allowed even where the mode is
    // "forbidden".
    if (dryRun) return "";
  }
  return std::string(mode);
}

// Call it only for paths that isTechPath accepts: substr throws when the path is shorter than the
// prefix.
httpResponse handleTechRequest(techApi& api, const httpRequest& request) {
  std::string_view rest = std::string_view(request.Path).substr(kTechPrefix.size());
  auto parts = pathParts(rest);
  // Matches method, number of parts and each part; "*" takes any part that is not empty. For
  // "sessions/abc/claim", {"sessions", "*", "claim"} matches, but "sessions//claim" does not if
  // the middle part is empty.
  auto is = [&](std::string_view method, std::initializer_list<std::string_view> want) {
    if (request.Method != method || parts.size() != want.size()) return false;
    size_t i = 0;
    for (std::string_view w : want) {
      if (w != "*" && parts[i] != w) return false;
      if (w == "*" && parts[i].empty()) return false;
      ++i;
    }
    return true;
  };
  // The one call answered without a session. Routes added below signedIn get the session and CSRF
  // checks; one added above it would have neither.
  if (is("POST", {"sign-in"})) return signIn(api, request);

  httpResponse refused;
  auto c = signedIn(api, request, refused);
  if (!c) return refused;
  if (is("POST", {"sign-out"})) return signOut(api, request, *c);
  // Lets a console that was reloaded learn who is signed in and get its CSRF token again, derived
  // from the cookie.
  if (is("GET", {"me"})) {
    return reply(200,
                 {{"login", c->Technician.Login}, {"role", c->Technician.Role}, {"csrf_token", csrfTokenOf(c->Token)}});
  }
  if (is("GET", {"sessions"})) return listSessions(api, request);
  if (is("GET", {"task-types"})) return listTaskTypes(api);
  if (is("POST", {"policies"})) return setPolicy(api, request, *c);
  if (is("GET", {"audit"})) return readAudit(api, request, *c);
  if (is("GET", {"releases"})) return listReleases(api);
  if (is("POST", {"releases"})) return uploadRelease(api, request, *c);
  if (is("POST", {"releases", "*", "withdraw"})) return withdrawRelease(api, request, *c, std::string(parts[1]));
  if (is("GET", {"audit", "verify"})) return verifyAudit(api, *c);
  if (is("GET", {"users"})) return listUsers(api, *c);
  if (is("GET", {"confirmations"})) return listConfirmations(api, *c);
  // The size test guards parts[1] here, and the test for five parts guards parts[3] below; both
  // are read before the patterns are tried.
  if (parts.size() >= 2 && parts[0] == "sessions") {
    std::string sid(parts[1]);
    if (is("GET", {"sessions", "*"})) return showSession(api, *c, sid);
    if (is("POST", {"sessions", "*", "claim"})) return claimSession(api, request, *c, sid);
    if (is("POST", {"sessions", "*", "tasks"})) return queueTask(api, request, *c, sid);
    if (parts.size() == 5) {
      std::string tid(parts[3]);
      if (is("POST", {"sessions", "*", "tasks", "*", "confirm"})) return confirmTask(api, request, *c, sid, tid);
      if (is("POST", {"sessions", "*", "tasks", "*", "cancel"})) return cancelTask(api, request, *c, sid, tid);
      if (is("GET", {"sessions", "*", "tasks", "*", "result"})) return readResult(api, request, *c, sid, tid);
    }
  }
  // Also the answer to a known path with the wrong method, as the method is part of each match.
  // Callers without a session got their 401 earlier.
  return problem(404, "no such call");
}

}  // namespace orvik::relay
