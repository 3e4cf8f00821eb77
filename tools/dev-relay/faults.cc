#include "faults.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace devrelay {

std::atomic<bool> stopping{false};

const char* const kBrokenOkBody = R"({"ok":true,"note":"the development relay breaks this body off"})";

namespace {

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

}  // namespace

void brokenReply(const httplib::Request& req, httplib::Response& res, int status, const std::string& body, size_t sent,
                 const std::string& mode) {
  res.status = status;
  int localPort = req.local_port, remotePort = req.remote_port;
  res.set_content_provider(body.size(), "application/json", [=](size_t, size_t, httplib::DataSink& sink) {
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

void endlessReply(httplib::Response& res, const std::string& body) {
  res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
    if (stopping) return false;
    if (offset < body.size()) return sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 1 << 16));
    std::string chunk(1 << 16, 'X');
    return sink.write(chunk.data(), chunk.size());
  });
}

void hugeReply(httplib::Response& res) {
  res.set_content_provider(size_t{100} << 20, "application/json",
                           [](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::string chunk(std::min<size_t>(length, 1 << 16), ' ');
                             if (offset == 0) chunk[0] = '{';
                             return !stopping && sink.write(chunk.data(), chunk.size());
                           });
}

}  // namespace devrelay
