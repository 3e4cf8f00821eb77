#include "relay/testing/local_postgres.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// The newest installed server's binaries (Debian: /usr/lib/postgresql/N/bin).
std::string findBinaries() {
  std::string best;
  int bestVersion = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    int version = std::atoi(entry.path().filename().c_str());
    fs::path bin = entry.path() / "bin";
    if (version > bestVersion && fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) {
      best = bin.string();
      bestVersion = version;
    }
  }
  return best;
}

// Runs argv (as user when not empty, through runuser) and waits; its output
// goes to log. True when it exits with 0.
bool runTool(const std::string& user, std::vector<std::string> argv, const std::string& log) {
  if (!user.empty()) argv.insert(argv.begin(), {"runuser", "-u", user, "--"});
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "a");
    if (out != nullptr) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::mutex sharedMutex;
std::unique_ptr<localPostgres> sharedServer;
std::string sharedWhy;
bool sharedTried = false;

}  // namespace

localPostgres* localPostgres::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedTried) {
    sharedTried = true;
    std::unique_ptr<localPostgres> server(new localPostgres());
    if (server->start(sharedWhy)) sharedServer = std::move(server);
    // Stopped when the binary ends, also when a test fails.
    std::atexit([] { sharedServer.reset(); });
  }
  return sharedServer.get();
}

const std::string& localPostgres::whyNot() { return sharedWhy; }

bool localPostgres::start(std::string& why) {
  Bin = findBinaries();
  if (Bin.empty()) {
    why = "no PostgreSQL server installed (/usr/lib/postgresql/N/bin/initdb; scripts/install-deps installs it)";
    return false;
  }
  std::string pattern = (fs::temp_directory_path() / "orvik-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    why = "cannot make a temporary folder for PostgreSQL";
    return false;
  }
  Folder = pattern;
  std::string log = Folder + "/server.log";
  if (geteuid() == 0) {
    struct passwd* pw = getpwnam("postgres");
    if (pw == nullptr) {
      why = "running as root, and there is no postgres user to run PostgreSQL as";
      return false;
    }
    User = "postgres";
    if (chown(Folder.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      why = "cannot give " + Folder + " to the postgres user";
      return false;
    }
  }
  if (!runTool(User,
               {Bin + "/initdb", "-D", Folder + "/data", "-U", "orvik", "--auth=trust", "-E", "UTF8", "--no-locale",
                "--no-sync"},
               "/dev/null")) {
    why = "initdb failed in " + Folder;
    return false;
  }
  // A socket in the folder and no TCP port; durability is not what these
  // tests are about. pg_stat_statements counts the statements a test's
  // calls make.
  std::string options = "-k " + Folder +
                        " -c listen_addresses= -c fsync=off -c synchronous_commit=off "
                        "-c full_page_writes=off -c max_connections=200 "
                        "-c shared_preload_libraries=pg_stat_statements";
  if (!runTool(User, {Bin + "/pg_ctl", "-D", Folder + "/data", "-o", options, "-l", log, "-w", "-t", "60", "start"},
               "/dev/null")) {
    why = "PostgreSQL did not start; its log is " + log;
    return false;
  }
  return true;
}

localPostgres::~localPostgres() {
  if (Folder.empty()) return;
  (void)runTool(User, {Bin + "/pg_ctl", "-D", Folder + "/data", "-m", "immediate", "-w", "stop"}, "/dev/null");
  std::error_code ec;
  fs::remove_all(Folder, ec);
}

std::string localPostgres::url(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + Folder + "&user=orvik";
}

std::string localPostgres::freshDatabase() {
  std::string name;
  {
    std::lock_guard lock(sharedMutex);
    name = "t" + std::to_string(getpid()) + "_" + std::to_string(++Databases);
  }
  PGconn* c = PQconnectdb(url("postgres").c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    // A name of digits and letters made here, not a value from outside.
    PQclear(PQexec(c, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str()));
  }
  PQfinish(c);
  return url(name);
}

}  // namespace orvik::testing
