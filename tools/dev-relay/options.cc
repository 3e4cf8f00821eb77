#include "options.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace devrelay {
namespace {

// Printed as it stands by --help and after an unknown flag. Nothing ties it to the code, so a new
// flag or a changed default has to be entered here as well as in the options struct and parseArgs.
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
  --build-body MODE    serve every release file but version.json and the
                       signatures with more bytes after its own: longer (1 MiB
                       more, with a Content-Length for all of it) or endless
                       (bytes without end, chunked)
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

}  // namespace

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
    } else if (name == "--build-body") {
      if (v != "longer" && v != "endless") {
        std::cerr << "dev-relay: --build-body takes longer or endless\n";
        return false;
      }
      o.BuildBody = v;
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

}  // namespace devrelay
