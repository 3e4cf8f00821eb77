// The development relay: a small stand-in for the operator's relay, for local
// runs, demos and tests. It speaks the agent's session and update calls on
// 127.0.0.1 only and is not the production relay.
//
// options.cc reads the flags, state.cc keeps the sessions and counts,
// routes.cc answers the calls and faults.cc breaks replies on request.

#include <csignal>
#include <fstream>
#include <iostream>

#include <httplib.h>

#include "faults.h"
#include "options.h"
#include "routes.h"
#include "state.h"

using namespace devrelay;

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
  addRoutes(server, st, o);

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
