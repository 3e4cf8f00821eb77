// The technician's side of `make demo`: signs in to orvik-relay through the
// technicians' API, as the console does, waits for the agent's session,
// claims it, queues the sample tasks, confirms the repairs and prints each
// report as it arrives, until the session ends.
//   demo-technician URL LOGIN PASSWORD TASKS.json
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class api {
 public:
  api(const std::string& host, int port) : client_(host, port) { client_.set_read_timeout(10, 0); }

  bool signIn(const std::string& login, const std::string& password) {
    auto r = client_.Post("/api/tech/v1/sign-in", json({{"login", login}, {"password", password}}).dump(),
                          "application/json");
    if (!r || r->status != 200) return false;
    std::string cookie = r->get_header_value("Set-Cookie");
    cookie_ = cookie.substr(0, cookie.find(';'));
    csrf_ = json::parse(r->body)["csrf_token"];
    return true;
  }
  json get(const std::string& path) {
    auto r = client_.Get(("/api/tech/v1/" + path).c_str(), {{"Cookie", cookie_}});
    if (!r) return nullptr;
    json j = json::parse(r->body, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
  }
  std::pair<int, json> post(const std::string& path, const json& body) {
    auto r = client_.Post(("/api/tech/v1/" + path).c_str(), {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}}, body.dump(),
                          "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

 private:
  httplib::Client client_;
  std::string cookie_;
  std::string csrf_;
};

void say(const std::string& line) { std::cout << "    technician | " << line << "\n" << std::flush; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: demo-technician URL LOGIN PASSWORD TASKS.json\n";
    return 2;
  }
  std::string url = argv[1];
  std::string rest = url.substr(url.find("://") + 3);
  api tech(rest.substr(0, rest.rfind(':')), std::stoi(rest.substr(rest.rfind(':') + 1)));
  if (!tech.signIn(argv[2], argv[3])) {
    std::cerr << "demo-technician: sign-in failed\n";
    return 1;
  }
  std::ifstream file(argv[4]);
  json tasks = json::parse(file, nullptr, false);

  say("signed in as " + std::string(argv[2]) + ", waiting for a session");
  std::string sid;
  while (sid.empty()) {
    json waiting = tech.get("sessions?state=waiting");
    if (waiting.is_object() && !waiting["sessions"].empty()) {
      const json& s = waiting["sessions"][0];
      sid = s["session_id"];
      say("session " + sid + " from " + s["hostname"].get<std::string>() + ": \"" + s["symptom"].get<std::string>() +
          "\"");
    }
    std::this_thread::sleep_for(500ms);
  }
  auto [claimed, _] = tech.post("sessions/" + sid + "/claim", json::object());
  say("claim: " + std::to_string(claimed));
  for (json task : tasks) {
    task.erase("task_id");
    auto [status, queued] = tech.post("sessions/" + sid + "/tasks", task);
    if (status != 200) {
      say("queue " + task["type"].get<std::string>() + " refused: " + queued.value("error", std::string("?")));
      continue;
    }
    say("queued " + task["type"].get<std::string>() + " (" + queued["state"].get<std::string>() + ")");
    if (queued["state"] == "awaiting_confirmation") {
      auto [confirmed, c] =
          tech.post("sessions/" + sid + "/tasks/" + queued["task_id"].get<std::string>() + "/confirm", json::object());
      say("confirmed " + task["type"].get<std::string>() + ": " + std::to_string(confirmed));
    }
  }
  std::set<std::string> shown;
  for (;;) {
    json session = tech.get("sessions/" + sid);
    if (!session.is_object()) break;
    for (const auto& t : session["tasks"]) {
      std::string id = t["task_id"];
      if (t["state"] != "done" || shown.count(id)) continue;
      shown.insert(id);
      json report = tech.get("sessions/" + sid + "/tasks/" + id + "/result");
      std::string output = report.is_object() ? report.value("output", std::string()) : std::string();
      say("report of " + t["type"].get<std::string>() + " (" + report.value("status", std::string()) + ", " +
          std::to_string(output.size()) + " bytes): " + output.substr(0, output.find('\n')));
    }
    if (session["state"] == "ended") {
      say("session ended (" + session["end_reason"].get<std::string>() + ")");
      break;
    }
    std::this_thread::sleep_for(1s);
  }
  return 0;
}
