#pragma once

// A cpp-httplib server on a free loopback port for the HTTP and relay
// tests; stopped at destruction.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace orvik::testing {

struct localServer {
  httplib::Server Server;
  std::thread Thread;
  int Port = 0;
  // Set before the server stops, so endless handlers end.
  std::atomic<bool> Stopping{false};
  std::atomic<int> Requests{0};

  // Call after the routes are set.
  void start() {
    Server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++Requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    Port = Server.bind_to_any_port("127.0.0.1");
    Thread = std::thread([this] { Server.listen_after_bind(); });
    // stop() is lost on a server that does not run yet.
    while (!Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~localServer() {
    Stopping = true;
    Server.stop();
    if (Thread.joinable()) Thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(Port); }
};

}  // namespace orvik::testing
