// The development relay: a small stand-in for the operator's relay, for local
// runs, demos and tests. It speaks the agent's session and update calls on
// 127.0.0.1 only and is not the production relay.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

const char* kHelp = R"(dev-relay: the DEVELOPMENT relay for orvik-assistant.
This is a development tool for local runs, demos and tests, not the
production relay. It listens on 127.0.0.1 only and keeps everything in memory.

Usage: dev-relay [flags]
  --port N             port to listen on (0, the default, picks a free one)
  --tasks FILE         JSON array of tasks queued for every new session
  --release-dir DIR    serve DIR/version.json at /download/version and
                       DIR/<name> at /download/<name> (absent: 404)
  --poll-interval N    poll interval in seconds given to the agent (default 2)
  --expires-in N       seconds until a new session expires (default 7200)
  --extend-by N        seconds an extension adds from now (default 7200)
  --extend-expiry TEXT answer every extension with this expiry text (may be empty)
  --session-id ID      identifier of new sessions (default: random)
  --quiet              do not print the results received
  --repeat N           queue the tasks of --tasks N times over (default 1); a
                       copy's task_id gets "-K" appended (K = 1..N)
  --poll-batch N       hand out at most N tasks per poll (default: all)
  --count-only         keep no result texts and no request bodies, only the
                       counts of /admin/counts (for long soak runs)
  --count-text TEXT    count the results whose output or error holds TEXT
                       (repeatable; shown in /admin/counts)
Fault injection, for tests:
  --start-status N     answer the session start with status N
  --poll-status N      answer every poll with status N
  --submit-status N    answer every result with status N
  --extend-status N    answer every extension with status N
  --close-status N     answer every close with status N
  --submit-body MODE   answer every result with 200 and a Content-Length,
                       then break the body off: cut (half of it, then the
                       connection closes), reset (half of it, then a TCP
                       reset) or stall (none of it; the connection stays
                       open until the client hangs up)
  --close-body MODE    the same for every close
  --poll-stall-after N with --poll-status: the failure reply promises more
                       body than it sends; its first N bytes come, then it
                       stalls until the client hangs up
  --poll-body MODES    answer the first polls with 200 and a broken body, one
                       comma-separated mode per poll in order: cut, reset or
                       stall as above, or huge (a 100 MiB body, more than
                       the agent reads); later polls are answered normally
Technician side:
  POST /admin/sessions/{id}/tasks   body: JSON array of tasks to queue
  GET  /admin/results               every result received, as JSON
  GET  /admin/requests              every request received, as JSON
  GET  /admin/counts                results counted per task: queued,
                                    received, distinct, duplicates, unknown,
                                    missing, per status, output sizes, and
                                    the --count-text matches
The first line printed is "dev-relay listening on http://127.0.0.1:PORT".
)";

struct options {
  int Port = 0;
  std::string TasksFile;
  std::string ReleaseDir;
  long PollInterval = 2;
  long ExpiresIn = 7200;
  long ExtendBy = 7200;
  std::optional<std::string> ExtendExpiry;  // a fixed expiry text for every extension
  std::string SessionId;
  bool Quiet = false;
  long Repeat = 1;
  long PollBatch = 0;  // 0: every queued task in one poll
  bool CountOnly = false;
  std::vector<std::string> CountTexts;
  int StartStatus = 0, PollStatus = 0, SubmitStatus = 0, ExtendStatus = 0, CloseStatus = 0;
  std::string SubmitBody, CloseBody;  // "", "cut", "reset" or "stall"
  long PollStallAfter = -1;
  std::vector<std::string> PollBody;  // one fault per poll, for the first polls
};

// Set when the relay is asked to stop, so that stalled replies let go.
std::atomic<bool> stopping{false};

struct session {
  std::string Secret;
  std::string ExpiresAt;
  json Queue = json::array();
  bool Closed = false;
};

// What arrived for one queued task (or for an identifier never queued).
struct taskCount {
  bool Queued = false;
  long Received = 0;
};

// Counts over every result, kept whatever the other flags say, so that a
// long run can check that each task's result arrived exactly once without
// the relay holding the results themselves.
struct resultCounts {
  std::map<std::string, taskCount> PerTask;  // key: session id + "/" + task id
  long Queued = 0;
  long Received = 0;
  std::map<std::string, long> ByStatus;
  uint64_t OutputBytes = 0;
  size_t MaxOutputBytes = 0;
  std::vector<long> TextMatches;  // one per --count-text
};

struct relayState {
  std::mutex Mu;
  std::map<std::string, session> Sessions;
  resultCounts Counts;
  json Results = json::array();
  json Requests = json::array();
  json InitialTasks = json::array();
  int TaskCounter = 0;
  size_t Polls = 0;  // polls answered with a session's tasks or a fault
};

std::string randomHex(size_t bytes) {
  static std::random_device rd;
  std::string out;
  const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xff;
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

std::string rfc3339In(long seconds) {
  time_t t = time(nullptr) + seconds;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool parseArgs(int argc, char** argv, options& o) {
  auto need = [&](int& i, const std::string& arg, std::string& into) {
    auto eq = arg.find('=');
    if (eq != std::string::npos) {
      into = arg.substr(eq + 1);
      return true;
    }
    if (i + 1 >= argc) return false;
    into = argv[++i];
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg.substr(0, arg.find('='));
    std::string v;
    if (name == "--help" || name == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (name == "--quiet") {
      o.Quiet = true;
    } else if (name == "--count-only") {
      o.CountOnly = true;
    } else if (!need(i, arg, v)) {
      std::cerr << "dev-relay: " << name << " needs a value\n";
      return false;
    } else if (name == "--port") {
      o.Port = std::stoi(v);
    } else if (name == "--tasks") {
      o.TasksFile = v;
    } else if (name == "--release-dir") {
      o.ReleaseDir = v;
    } else if (name == "--poll-interval") {
      o.PollInterval = std::stol(v);
    } else if (name == "--expires-in") {
      o.ExpiresIn = std::stol(v);
    } else if (name == "--extend-by") {
      o.ExtendBy = std::stol(v);
    } else if (name == "--extend-expiry") {
      o.ExtendExpiry = v;
    } else if (name == "--repeat") {
      o.Repeat = std::stol(v);
      if (o.Repeat < 1) {
        std::cerr << "dev-relay: --repeat takes a count of at least 1\n";
        return false;
      }
    } else if (name == "--poll-batch") {
      o.PollBatch = std::stol(v);
    } else if (name == "--count-text") {
      o.CountTexts.push_back(v);
    } else if (name == "--session-id") {
      o.SessionId = v;
    } else if (name == "--start-status") {
      o.StartStatus = std::stoi(v);
    } else if (name == "--poll-status") {
      o.PollStatus = std::stoi(v);
    } else if (name == "--submit-status") {
      o.SubmitStatus = std::stoi(v);
    } else if (name == "--extend-status") {
      o.ExtendStatus = std::stoi(v);
    } else if (name == "--close-status") {
      o.CloseStatus = std::stoi(v);
    } else if (name == "--submit-body" || name == "--close-body") {
      if (v != "cut" && v != "reset" && v != "stall") {
        std::cerr << "dev-relay: " << name << " takes cut, reset or stall\n";
        return false;
      }
      (name == "--submit-body" ? o.SubmitBody : o.CloseBody) = v;
    } else if (name == "--poll-stall-after") {
      o.PollStallAfter = std::stol(v);
    } else if (name == "--poll-body") {
      std::stringstream modes(v);
      for (std::string mode; std::getline(modes, mode, ',');) {
        if (mode != "cut" && mode != "reset" && mode != "stall" && mode != "huge") {
          std::cerr << "dev-relay: --poll-body takes cut, reset, stall and huge\n";
          return false;
        }
        o.PollBody.push_back(mode);
      }
    } else {
      std::cerr << "dev-relay: unknown flag " << name << "\n" << kHelp;
      return false;
    }
  }
  return true;
}

void reply(httplib::Response& res, int status, const std::string& body, const char* type = "text/plain") {
  res.status = status;
  res.set_content(body, type);
}

// The socket of the connection a request came on: the one whose local and
// peer ports are the request's. Linux only, like the rest of this tool;
// -1 when it cannot be found.
int connectionSocket(int localPort, int remotePort) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == localPort && ntohs(peer.sin_port) == remotePort) return fd;
  }
  return -1;
}

// Holds a connection open, sending nothing, until the client hangs up, the
// relay stops or a minute has passed.
void stallUntilHangUp(int fd) {
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!stopping && std::chrono::steady_clock::now() < until) {
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 50) > 0) {
      char c;
      if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) || recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
    }
  }
}

// Answers with status and a Content-Length for all of body, sends only its
// first `sent` bytes and then breaks off as mode says: "cut" closes the
// connection, "reset" resets it, "stall" holds it open.
void brokenReply(const httplib::Request& req, httplib::Response& res, int status, const std::string& body,
                 size_t sent, const std::string& mode) {
  res.status = status;
  int localPort = req.local_port, remotePort = req.remote_port;
  res.set_content_provider(body.size(), "application/json",
                           [=](size_t, size_t, httplib::DataSink& sink) {
                             if (sent > 0) sink.write(body.data(), std::min(sent, body.size()));
                             int fd = connectionSocket(localPort, remotePort);
                             if (mode == "reset" && fd >= 0) {
                               // Disconnecting a connected TCP socket sends a reset.
                               sockaddr unspec{};
                               unspec.sa_family = AF_UNSPEC;
                               connect(fd, &unspec, sizeof unspec);
                             } else if (mode == "stall") {
                               stallUntilHangUp(fd);
                             }
                             return false;  // the connection ends here
                           });
}

const char* kBrokenOkBody = R"({"ok":true,"note":"the development relay breaks this body off"})";

// Gives every task an identifier; the technician's tasks may leave it out.
// Every task is counted as queued for the session.
json withIds(relayState& st, const std::string& sessionId, json tasks) {
  for (auto& t : tasks) {
    if (!t.is_object()) continue;
    if (!t.contains("task_id")) t["task_id"] = "t" + std::to_string(++st.TaskCounter);
    if (t["task_id"].is_string()) {
      auto& c = st.Counts.PerTask[sessionId + "/" + t["task_id"].get<std::string>()];
      if (!c.Queued) ++st.Counts.Queued;
      c.Queued = true;
    }
  }
  return tasks;
}

// The tasks file's list, `times` times over; copies get "-K" after their id.
json repeated(const json& tasks, long times) {
  if (times == 1) return tasks;
  json out = json::array();
  for (long k = 1; k <= times; ++k) {
    for (json t : tasks) {
      if (t.is_object() && t.contains("task_id") && t["task_id"].is_string()) {
        t["task_id"] = t["task_id"].get<std::string>() + "-" + std::to_string(k);
      }
      out.push_back(std::move(t));
    }
  }
  return out;
}

void countResult(resultCounts& c, const options& o, const std::string& key, const json& body) {
  ++c.Received;
  ++c.PerTask[key].Received;
  const json& status = body.contains("status") ? body["status"] : json();
  ++c.ByStatus[status.is_string() ? status.get<std::string>() : status.dump()];
  std::string output = body.contains("output") && body["output"].is_string() ? body["output"].get<std::string>() : "";
  std::string error = body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>() : "";
  c.OutputBytes += output.size();
  c.MaxOutputBytes = std::max(c.MaxOutputBytes, output.size());
  c.TextMatches.resize(o.CountTexts.size());
  for (size_t i = 0; i < o.CountTexts.size(); ++i) {
    const std::string& text = o.CountTexts[i];
    if (output.find(text) != std::string::npos || error.find(text) != std::string::npos) ++c.TextMatches[i];
  }
}

json countsJson(const resultCounts& c, const options& o) {
  long distinct = 0, duplicates = 0, unknown = 0, missing = 0;
  json missingIds = json::array();
  for (const auto& [key, t] : c.PerTask) {
    if (t.Received > 0) ++distinct;
    if (t.Received > 1) duplicates += t.Received - 1;
    if (!t.Queued && t.Received > 0) ++unknown;
    if (t.Queued && t.Received == 0) {
      ++missing;
      if (missingIds.size() < 20) missingIds.push_back(key);
    }
  }
  json texts = json::object();
  for (size_t i = 0; i < o.CountTexts.size(); ++i) {
    texts[o.CountTexts[i]] = i < c.TextMatches.size() ? c.TextMatches[i] : 0;
  }
  return {{"queued", c.Queued},        {"received", c.Received},
          {"distinct", distinct},      {"duplicates", duplicates},
          {"unknown", unknown},        {"missing", missing},
          {"missing_first", missingIds}, {"by_status", c.ByStatus},
          {"output_bytes", c.OutputBytes}, {"max_output_bytes", c.MaxOutputBytes},
          {"texts", texts}};
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  try {
    if (!parseArgs(argc, argv, o)) return 2;
  } catch (const std::exception&) {
    std::cerr << "dev-relay: bad number in flags\n";
    return 2;
  }
  relayState st;
  if (!o.TasksFile.empty()) {
    std::ifstream in(o.TasksFile);
    st.InitialTasks = json::parse(in, nullptr, false);
    if (!st.InitialTasks.is_array()) {
      std::cerr << "dev-relay: " << o.TasksFile << " must hold a JSON array of tasks\n";
      return 2;
    }
    st.InitialTasks = repeated(st.InitialTasks, o.Repeat);
  }

  httplib::Server server;
  server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(st.Mu);
    json body = o.CountOnly ? json(req.body.size())
                            : json::parse(req.body, nullptr, false).is_discarded() ? json(req.body)
                                                                                   : json::parse(req.body);
    st.Requests.push_back({{"method", req.method},
                           {"path", req.path},
                           {"has_secret", req.has_header("X-Agent-Secret")},
                           {o.CountOnly ? "body_bytes" : "body", body}});
  });

  // Checks the session and its secret; answers 404 or 401 when they fail.
  auto authorised = [&](const httplib::Request& req, httplib::Response& res, const std::string& id) -> session* {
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

  server.Post("/api/v1/sessions/start", [&](const httplib::Request& req, httplib::Response& res) {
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
          json{{"session_id", id}, {"agent_secret", s.Secret}, {"expires_at", s.ExpiresAt},
               {"poll_interval_seconds", o.PollInterval}}
              .dump(),
          "application/json");
  });

  server.Get(R"(/api/v1/sessions/([^/]+)/tasks)", [&](const httplib::Request& req, httplib::Response& res) {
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
      if (mode == "huge") {
        res.set_content_provider(size_t{100} << 20, "application/json",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                   std::string chunk(std::min<size_t>(length, 1 << 16), ' ');
                                   if (offset == 0) chunk[0] = '{';
                                   return !stopping && sink.write(chunk.data(), chunk.size());
                                 });
        return;
      }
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

  server.Post(R"(/api/v1/sessions/([^/]+)/tasks/([^/]+)/result)", [&](const httplib::Request& req,
                                                                      httplib::Response& res) {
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

  server.Post(R"(/api/v1/sessions/([^/]+)/extend)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    session* s = authorised(req, res, req.matches[1]);
    if (!s) return;
    if (o.ExtendStatus) return reply(res, o.ExtendStatus, "extension refused by the development relay");
    s->ExpiresAt = o.ExtendExpiry ? *o.ExtendExpiry : rfc3339In(o.ExtendBy);
    reply(res, 200, json{{"expires_at", s->ExpiresAt}}.dump(), "application/json");
  });

  server.Post(R"(/api/v1/sessions/([^/]+)/close)", [&](const httplib::Request& req, httplib::Response& res) {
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

  auto serveRelease = [&](const std::string& name, httplib::Response& res) {
    namespace fs = std::filesystem;
    if (o.ReleaseDir.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
      return reply(res, 404, "not found");
    }
    fs::path p = fs::path(o.ReleaseDir) / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) return reply(res, 404, "not found");
    std::ostringstream data;
    data << in.rdbuf();
    reply(res, 200, data.str(), name == "version.json" ? "application/json" : "application/octet-stream");
  };
  server.Get("/download/version", [&](const httplib::Request&, httplib::Response& res) {
    serveRelease("version.json", res);
  });
  server.Get(R"(/download/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    serveRelease(req.matches[1], res);
  });

  server.Post(R"(/admin/sessions/([^/]+)/tasks)", [&](const httplib::Request& req, httplib::Response& res) {
    json tasks = json::parse(req.body, nullptr, false);
    if (!tasks.is_array()) return reply(res, 400, "body must be a JSON array of tasks");
    std::lock_guard lock(st.Mu);
    auto it = st.Sessions.find(req.matches[1]);
    if (it == st.Sessions.end()) return reply(res, 404, "unknown session");
    for (auto& t : withIds(st, it->first, tasks)) it->second.Queue.push_back(t);
    reply(res, 200, "{}", "application/json");
  });
  server.Get("/admin/results", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, st.Results.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Get("/admin/counts", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, countsJson(st.Counts, o).dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Get("/admin/requests", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st.Mu);
    reply(res, 200, st.Requests.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  int port = o.Port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "dev-relay: cannot listen on 127.0.0.1:" << o.Port << "\n";
    return 1;
  }
  std::cout << "dev-relay listening on http://127.0.0.1:" << port << "\n" << std::flush;

  // SIGTERM and SIGINT stop the server cleanly.
  static httplib::Server* running = &server;
  std::signal(SIGTERM, [](int) {
    stopping = true;
    running->stop();
  });
  std::signal(SIGINT, [](int) {
    stopping = true;
    running->stop();
  });
  server.listen_after_bind();
  return 0;
}
