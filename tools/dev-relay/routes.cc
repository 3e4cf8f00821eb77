#include "routes.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "faults.h"

namespace devrelay {
namespace {

void reply(httplib::Response& res, int status, const std::string& body, const char* type = "text/plain") {
  res.status = status;
  res.set_content(body, type);
}

}  // namespace

void addRoutes(httplib::Server& server, relayState& st, const options& o) {
  server.set_logger([&st, &o](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(st.Mu);
    json body = o.CountOnly                                            ? json(req.body.size())
                : json::parse(req.body, nullptr, false).is_discarded() ? json(req.body)
                                                                       : json::parse(req.body);
    st.Requests.push_back({{"method", req.method},
                           {"path", req.path},
                           {"has_secret", req.has_header("X-Agent-Secret")},
                           {o.CountOnly ? "body_bytes" : "body", body}});
  });

  // Checks the session and its secret; answers 404 or 401 when they fail.
  auto authorised = [&st](const httplib::Request& req, httplib::Response& res, const std::string& id) -> session* {
    auto it = st.Sessions.find(id);
    if (it == st.Sessions.end() || it->second.Closed) {
      reply(res, 404, "unknown or closed session");
      return nullptr;
    }
    if (req.get_header_value("X-Agent-Secret") != it->second.Secret) {
      reply(res, 401, "unauthorized");
      return nullptr;
    }
    return &it->second;
  };

  server.Post("/api/v1/sessions/start", [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
    if (o.StartStatus) return reply(res, o.StartStatus, "start refused by the development relay");
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("hostname")) return reply(res, 400, "bad start request");
    std::lock_guard lock(st.Mu);
    std::string id = o.SessionId.empty() ? "dev-" + randomHex(4) : o.SessionId;
    session s;
    s.Secret = randomHex(16);
    s.ExpiresAt = rfc3339In(o.ExpiresIn);
    s.Queue = withIds(st, id, st.InitialTasks);
    st.Sessions[id] = s;
    std::cout << "session " << id << " started for " << body.value("hostname", "") << " (user "
              << body.value("username", "") << ", symptom " << body.value("reported_symptom", "") << ")\n"
              << std::flush;
    reply(res, 200,
          json{{"session_id", id},
               {"agent_secret", s.Secret},
               {"expires_at", s.ExpiresAt},
               {"poll_interval_seconds", o.PollInterval}}
              .dump(),
          "application/json");
  });

  server.Get(R"(/api/v1/sessions/([^/]+)/tasks)", [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    session* s = authorised(req, res, req.matches[1]);
    if (!s) return;
    if (o.PollStatus && o.PollStallAfter >= 0) {
      std::string text = "poll refused by the development relay";
      text.resize(static_cast<size_t>(o.PollStallAfter) + 1024, '.');
      return brokenReply(req, res, o.PollStatus, text, static_cast<size_t>(o.PollStallAfter), "stall");
    }
    if (o.PollStatus) return reply(res, o.PollStatus, "poll refused by the development relay");
    if (st.Polls < o.PollBody.size()) {
      const std::string& mode = o.PollBody[st.Polls++];
      if (mode == "huge") return hugeReply(res);
      std::string text = json{{"tasks", json::array()}}.dump();
      return brokenReply(req, res, 200, text, mode == "stall" ? 0 : text.size() / 2, mode);
    }
    json tasks = json::array();
    if (o.PollBatch > 0 && s->Queue.size() > static_cast<size_t>(o.PollBatch)) {
      auto cut = s->Queue.begin() + o.PollBatch;
      tasks = json(s->Queue.begin(), cut);
      s->Queue.erase(s->Queue.begin(), cut);
    } else {
      std::swap(tasks, s->Queue);
    }
    reply(res, 200, json{{"tasks", tasks}}.dump(), "application/json");
  });

  server.Post(R"(/api/v1/sessions/([^/]+)/tasks/([^/]+)/result)",
              [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(st.Mu);
                session* s = authorised(req, res, req.matches[1]);
                if (!s) return;
                if (o.SubmitStatus) return reply(res, o.SubmitStatus, "result refused by the development relay");
                json body = json::parse(req.body, nullptr, false);
                if (!body.is_object()) return reply(res, 400, "result is not a JSON object");
                countResult(st.Counts, o, std::string(req.matches[1]) + "/" + std::string(req.matches[2]), body);
                if (!o.CountOnly) {
                  json record = {{"session_id", req.matches[1]}, {"task_id", req.matches[2]}};
                  for (auto& [k, v] : body.items()) record[k] = v;
                  st.Results.push_back(record);
                }
                if (!o.Quiet) {
                  std::cout << "\n===== result of task " << req.matches[2] << ": " << body.value("status", "?");
                  if (body.contains("error")) std::cout << " (" << body.value("error", "") << ")";
                  std::cout << " =====\n" << body.value("output", "") << "\n===== end of result =====\n" << std::flush;
                }
                if (!o.SubmitBody.empty()) {
                  std::string text = kBrokenOkBody;
                  return brokenReply(req, res, 200, text, o.SubmitBody == "stall" ? 0 : text.size() / 2, o.SubmitBody);
                }
                reply(res, 200, "{}", "application/json");
              });

  server.Post(R"(/api/v1/sessions/([^/]+)/extend)", [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    session* s = authorised(req, res, req.matches[1]);
    if (!s) return;
    if (o.ExtendStatus) return reply(res, o.ExtendStatus, "extension refused by the development relay");
    s->ExpiresAt = o.ExtendExpiry ? *o.ExtendExpiry : rfc3339In(o.ExtendBy);
    reply(res, 200, json{{"expires_at", s->ExpiresAt}}.dump(), "application/json");
  });

  server.Post(R"(/api/v1/sessions/([^/]+)/close)", [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    session* s = authorised(req, res, req.matches[1]);
    if (!s) return;
    if (o.CloseStatus) return reply(res, o.CloseStatus, "close refused by the development relay");
    s->Closed = true;
    std::cout << "session " << req.matches[1] << " closed\n" << std::flush;
    if (!o.CloseBody.empty()) {
      std::string text = kBrokenOkBody;
      return brokenReply(req, res, 200, text, o.CloseBody == "stall" ? 0 : text.size() / 2, o.CloseBody);
    }
    reply(res, 200, "{}", "application/json");
  });

  auto serveRelease = [&o](const std::string& name, httplib::Response& res) {
    namespace fs = std::filesystem;
    if (o.ReleaseDir.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
      return reply(res, 404, "not found");
    }
    fs::path p = fs::path(o.ReleaseDir) / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) return reply(res, 404, "not found");
    std::ostringstream data;
    data << in.rdbuf();
    const bool build = name != "version.json" && !name.ends_with(".sig");
    if (build && o.BuildBody == "longer")
      return reply(res, 200, data.str() + std::string(1 << 20, 'X'), "application/octet-stream");
    if (build && o.BuildBody == "endless") return endlessReply(res, data.str());
    reply(res, 200, data.str(), name == "version.json" ? "application/json" : "application/octet-stream");
  };
  server.Get("/download/version",
             [=, &st, &o](const httplib::Request&, httplib::Response& res) { serveRelease("version.json", res); });
  server.Get(R"(/download/(.+))",
             [=, &st, &o](const httplib::Request& req, httplib::Response& res) { serveRelease(req.matches[1], res); });

  server.Post(R"(/admin/sessions/([^/]+)/tasks)", [=, &st, &o](const httplib::Request& req, httplib::Response& res) {
    json tasks = json::parse(req.body, nullptr, false);
    if (!tasks.is_array()) return reply(res, 400, "body must be a JSON array of tasks");
    std::lock_guard lock(st.Mu);
    auto it = st.Sessions.find(req.matches[1]);
    if (it == st.Sessions.end()) return reply(res, 404, "unknown session");
    for (auto& t : withIds(st, it->first, tasks)) it->second.Queue.push_back(t);
    reply(res, 200, "{}", "application/json");
  });
  server.Get("/admin/results", [=, &st, &o](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, st.Results.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Get("/admin/counts", [=, &st, &o](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, countsJson(st.Counts, o).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Get("/admin/requests", [=, &st, &o](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, st.Requests.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
}

}  // namespace devrelay
