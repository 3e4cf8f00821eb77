// A load of simulated agents against a relay, run by hand (bench/relay-load
// runs it against the relay and against the ceiling server below, in one
// run). Each agent does what the real one does: it starts a session, polls
// its tasks over one keep-alive connection every interval, submits a result
// for every task it receives and closes the session at the end; a share of
// the agents ends its session early and starts a new one. A connection that
// breaks is opened again (to the next target, when several are given), as
// an agent behind a load balancer reconnects.
//
//   relay_load run --target 127.0.0.1:PORT [--target ...] --agents 15000 --interval 5 --seconds 60
//                  [--churn 0.01] [--result-bytes 20000] [--pid PID ...] [--threads 2]
//   relay_load ceiling [--listen 127.0.0.1:0] [--threads 2]
//
// `run` prints one line per request kind with its count, failures, p50 and
// p99 latency, then polls per second, and for each --pid the CPU seconds it
// used during the run and its resident memory at the end (and its peak).
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>  // before Asio: Boost 1.74's headers need it in C++20

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every test here reaches addresses on this machine only.
bool isLoopback(const std::string& host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

// Each agent holds a socket of its own, so thousands of them need more descriptors than the usual
// soft limit gives. The soft limit goes up to the hard one, which needs no privilege; if a call
// fails, the run goes on with the old limit.
void raiseOpenFilesLimit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

// ---------------------------------------------------------------- statistics

enum kind { kStart, kPoll, kResult, kClose, kKinds };
// Indexed by kind, so the names must stay in the order of the enum; kKinds is the count and sizes
// the arrays.
const char* kKindNames[kKinds] = {"start", "poll", "result", "close"};

// Latencies in microseconds, one vector per kind and thread, merged at the end.
struct stats {
  // Holds one entry per finished request, failed ones included, so the vector's size is also the
  // request count that run prints.
  std::vector<uint32_t> Latency[kKinds];
  uint64_t Failed[kKinds] = {};
  // Counts calls of broken, so a failed connect or the second failure of one request adds to it
  // too.
  uint64_t Reconnects = 0;
  // Counted in submitNext as each task is taken up, before its result is sent.
  uint64_t Tasks = 0;
  std::string FirstFailure;
};

// The port stays text because the resolver takes it that way.
struct target {
  std::string Host;
  std::string Port;
};

// Filled once by main and then shared read-only by the agents of all threads.
struct options {
  std::vector<target> Targets;
  int Agents = 1000;
  double IntervalSeconds = 5;
  // The time in which sessions and polls are begun; closing the sessions makes the run itself last
  // somewhat longer.
  double Seconds = 30;
  double Churn = 0;  // share of the agents that end their session and start a new one, per interval
  size_t ResultBytes = 20000;
  std::vector<int> Pids;
  int Threads = 2;
};

// ---------------------------------------------------------------- one agent

class agent : public std::enable_shared_from_this<agent> {
 public:
  // Keeps references to the io_context, the options and the stats, which must outlive the agent.
  // Targets must not be empty, because the index is taken modulo its size: with two targets,
  // agents 0, 1 and 2 begin at targets 0, 1 and 0. The seed depends on the id alone, so an agent
  // draws the same sequence of random numbers in every run.
  agent(asio::io_context& io, const options& o, int id, stats& s, clock_type::time_point end)
      : io_(io),
        o_(o),
        id_(id),
        stats_(s),
        socket_(io),
        timer_(io),
        end_(end),
        targetIndex_(id % o.Targets.size()),
        rng_(static_cast<unsigned>(id) * 2654435761u) {}

  // The agent must already be owned by a shared_ptr, or shared_from_this throws. From here on the
  // pending handler holds that ownership: an agent with no handler left is destroyed.
  void begin() {
    // Spread the starts over one interval, as agents started at random times.
    std::uniform_real_distribution<double> jitter(0, o_.IntervalSeconds);
    wait(std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(jitter(rng_))),
         [self = shared_from_this()] { self->start(); });
  }

 private:
  using step = std::function<void()>;

  // There is one timer per agent, so one wait at a time: a new expiry cancels a pending wait,
  // whose handler then gets an error and does not run its step.
  void wait(clock_type::duration d, step next) {
    timer_.expires_after(d);
    timer_.async_wait([next = std::move(next)](const boost::system::error_code& e) {
      if (!e) next();
    });
  }

  // Past the end nothing is scheduled, which lets go of the last reference and ends the agent.
  void start() {
    if (clock_type::now() >= end_) return;
    std::string body = R"({"hostname":"LOAD-)" + std::to_string(id_) +
                       R"(","username":"load","client_version":"0.9.0",)"
                       R"("reported_symptom":"load test"})";
    send(kStart, "POST", "/api/v1/sessions/start", body, [self = shared_from_this()](int status, std::string& reply) {
      if (status != 200) return self->retryLater([self] { self->start(); });
      // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
      // and so leads to the retry below.
      auto v = nlohmann::json::parse(reply, nullptr, false);
      // On a mutable object, operator[] adds a missing key as null, so an absent field fails
      // is_string just as one of the wrong type does.
      if (!v.is_object() || !v["session_id"].is_string() || !v["agent_secret"].is_string()) {
        return self->retryLater([self] { self->start(); });
      }
      self->session_ = v["session_id"].get<std::string>();
      self->secret_ = v["agent_secret"].get<std::string>();
      self->poll();
    });
  }

  // Once the end has passed, the session is closed instead of polled, and close(false) starts no
  // new one.
  void poll() {
    if (clock_type::now() >= end_) return close(false);
    send(kPoll, "GET", "/api/v1/sessions/" + session_ + "/tasks", "",
         [self = shared_from_this()](int status, std::string& reply) {
           // A failed poll keeps the session and tries again after the usual interval.
           if (status != 200) return self->nextPoll();
           auto v = nlohmann::json::parse(reply, nullptr, false);
           self->pending_.clear();
           if (v.is_object() && v["tasks"].is_array()) {
             for (const auto& t : v["tasks"]) {
               if (t.is_object() && t["task_id"].is_string()) self->pending_.push_back(t["task_id"].get<std::string>());
             }
           }
           self->submitNext();
         });
  }

  // Submits the pending tasks one after another, the last of the list first, since each reply
  // calls this method again. The reply's status is not looked at here: finish has already counted
  // a failure, and the next task goes ahead.
  void submitNext() {
    if (pending_.empty()) return nextPoll();
    std::string task = pending_.back();
    pending_.pop_back();
    ++stats_.Tasks;
    // The JSON around the output adds 27 bytes, so the default of 20000 makes a body of 20027
    // bytes.
    std::string body = R"({"status":"ok","output":")" + std::string(o_.ResultBytes, 'x') + R"("})";
    send(kResult, "POST", "/api/v1/sessions/" + session_ + "/tasks/" + task + "/result", body,
         [self = shared_from_this()](int, std::string&) { self->submitNext(); });
  }

  // The wait begins after the poll and its results are done, so the time between two polls is the
  // interval plus the time those requests took.
  void nextPoll() {
    std::uniform_real_distribution<double> coin(0, 1);
    // Drawn once per round: with a churn of 0.01, about 150 of 15000 agents close their session
    // here and start again without waiting.
    if (o_.Churn > 0 && coin(rng_) < o_.Churn) return close(true);
    wait(std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(o_.IntervalSeconds)),
         [self = shared_from_this()] { self->poll(); });
  }

  // With again set, the reply leads to a new session, even when the close failed; otherwise
  // nothing more is scheduled and the agent ends.
  void close(bool again) {
    send(kClose, "POST", "/api/v1/sessions/" + session_ + "/close", "",
         [self = shared_from_this(), again](int, std::string&) {
           self->session_.clear();
           if (again) self->start();
         });
  }

  void retryLater(step next) { wait(1s, std::move(next)); }

  // ------------------------------------------------------------ HTTP/1.1

  void send(kind k, const char* method, const std::string& path, const std::string& body,
            std::function<void(int, std::string&)> done) {
    // An agent has one request in flight at a time, because the request, its callback, its start
    // time and its attempt count are single members. The text lives in a member since async_write
    // needs it until the write completes and a retry sends it again.
    request_.clear();
    request_ += method;
    request_ += ' ';
    request_ += path;
    request_ += " HTTP/1.1\r\nHost: relay\r\nUser-Agent: orvik-assistant\r\n";
    // An agent that churns still holds the secret of its closed session, so a start must leave it
    // out.
    if (!secret_.empty() && k != kStart) request_ += "X-Agent-Secret: " + secret_ + "\r\n";
    // A POST without a body, as in close, still announces a length of 0; a GET sends neither
    // header.
    if (!body.empty() || std::strcmp(method, "POST") == 0) {
      request_ += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request_ += "\r\n";
    request_ += body;
    kind_ = k;
    done_ = std::move(done);
    // Taken once per request, so the measured latency includes resolving, connecting, and the
    // pause and resend after a broken connection.
    sentAt_ = clock_type::now();
    attempts_ = 0;
    transmit();
  }

  void transmit() {
    // connect comes back to this method when the socket is ready, so a new connection and a kept
    // one share the write below.
    if (!socket_.is_open()) return connect();
    asio::async_write(socket_, asio::buffer(request_),
                      [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                        if (e) return self->broken("write: " + e.message());
                        self->response_.clear();
                        self->readHead();
                      });
  }

  void connect() {
    const target& t = o_.Targets[targetIndex_];
    // The handler captures the resolver to keep it alive, as destroying it would cancel the
    // lookup.
    auto resolver = std::make_shared<tcp::resolver>(io_);
    resolver->async_resolve(t.Host, t.Port,
                            [self = shared_from_this(), resolver](const boost::system::error_code& e, auto results) {
                              if (e) return self->broken("resolve: " + e.message());
                              asio::async_connect(self->socket_, results,
                                                  [self](const boost::system::error_code& ce, const tcp::endpoint&) {
                                                    if (ce) return self->broken("connect: " + ce.message());
                                                    // Without this, the last partial segment of a large
                                                    // result could be held back until earlier data is
                                                    // acknowledged, which would distort the latencies.
                                                    self->socket_.set_option(tcp::no_delay(true));
                                                    self->transmit();
                                                  });
                            });
  }

  // A broken connection: open it again (the next target) and send the
  // request once more; a second failure of the same request counts.
  void broken(const std::string& why) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    ++stats_.Reconnects;
    // Moves on after the second failure too, so the next request begins at another target; with a
    // single target the index stays 0.
    targetIndex_ = (targetIndex_ + 1) % o_.Targets.size();
    // The first failure makes this 1 and the request is sent again; the second makes it 2 and the
    // request is given up.
    if (++attempts_ < 2) {
      // A kept-alive connection that the server closed while idle is normal.
      return wait(10ms, [self = shared_from_this()] { self->transmit(); });
    }
    // Status 0 means that no HTTP reply came. body_ still holds the reply before it, so a callback
    // must check the status before reading the body.
    finish(0, why);
  }

  // headEnd counts the bytes up to and including the blank line; response_ may already hold part
  // of the body behind it.
  void readHead() {
    asio::async_read_until(socket_, asio::dynamic_buffer(response_), "\r\n\r\n",
                           [self = shared_from_this()](const boost::system::error_code& e, size_t headEnd) {
                             if (e) return self->broken("read: " + e.message());
                             self->parseHead(headEnd);
                           });
  }

  void parseHead(size_t headEnd) {
    int status = 0;
    // The shortest accepted line is like "HTTP/1.1 200": 12 characters, with the status code at
    // offsets 9 to 11.
    if (response_.size() < 12 || response_.compare(0, 5, "HTTP/") != 0) return broken("bad status line");
    std::from_chars(response_.data() + 9, response_.data() + 12, status);
    size_t length = 0;
    // Header names are case-insensitive, so a lower-case copy is searched and the body in
    // response_ stays untouched.
    std::string head = response_.substr(0, headEnd);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t p = head.find("\r\ncontent-length:"); p != std::string::npos) {
      // 17 is the length of the searched text with its line break and colon. Skipping spaces stops
      // at the carriage return at the latest.
      const char* v = head.data() + p + 17;
      while (*v == ' ') ++v;
      std::from_chars(v, head.data() + head.size(), length);
    }
    closeAfter_ = head.find("\r\nconnection: close") != std::string::npos;
    // Part of the body may have come with the head: with a head of 90 bytes, a length of 13 and 95
    // bytes received, 5 are here and 8 are still to be read. Without a Content-Length the length
    // is 0 and the body counts as empty.
    size_t have = response_.size() - headEnd;
    if (have >= length) return bodyRead(status, headEnd, length);
    asio::async_read(socket_, asio::dynamic_buffer(response_), asio::transfer_exactly(length - have),
                     [self = shared_from_this(), status, headEnd, length](const boost::system::error_code& e, size_t) {
                       if (e) return self->broken("read body: " + e.message());
                       self->bodyRead(status, headEnd, length);
                     });
  }

  void bodyRead(int status, size_t headEnd, size_t length) {
    body_ = response_.substr(headEnd, length);
    if (closeAfter_) {
      boost::system::error_code ignored;
      // Must come before finish, whose callback may send the next request at once: transmit would
      // otherwise write to a connection that the server is closing.
      socket_.close(ignored);
    }
    finish(status, status == 200 ? "" : "HTTP " + std::to_string(status) + " " + body_.substr(0, 80));
  }

  void finish(int status, const std::string& why) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - sentAt_).count();
    // Failed requests are recorded too. The value is capped at what 32 bits hold, about 71 minutes
    // in microseconds.
    stats_.Latency[kind_].push_back(static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX)));
    if (status != 200) {
      ++stats_.Failed[kind_];
      if (stats_.FirstFailure.empty()) stats_.FirstFailure = std::string(kKindNames[kind_]) + ": " + why;
    }
    // The callback usually sends the next request, which assigns done_. Moving it out first keeps
    // the running callback and its captured reference to the agent alive until it returns.
    auto done = std::move(done_);
    done(status, body_);
  }

  asio::io_context& io_;
  const options& o_;
  int id_;
  stats& stats_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  clock_type::time_point end_;
  size_t targetIndex_;
  std::mt19937 rng_;
  std::string session_, secret_;
  std::vector<std::string> pending_;
  std::string request_, response_, body_;
  kind kind_ = kPoll;
  std::function<void(int, std::string&)> done_;
  clock_type::time_point sentAt_;
  int attempts_ = 0;
  bool closeAfter_ = false;
};

// ---------------------------------------------------------------- the process under load

struct processSample {
  double CpuSeconds = 0;
  long RssKiB = 0, PeakKiB = 0;
};

// A process that cannot be read gives zeros instead of an error.
processSample sampleProcess(int pid) {
  processSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or parentheses, so the
  // fields are counted from behind the last one, where the third begins.
  if (size_t paren = line.rfind(')'); paren != std::string::npos) {
    std::istringstream rest(line.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts in clock ticks: 250 user and 50 system ticks at 100 per second make 3.0
    // seconds.
    s.CpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.RssKiB = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) s.PeakKiB = std::atol(line.c_str() + 6);
  }
  return s;
}

// Rounds the rank down, without interpolation: for 5 values and p 0.99 the index is 3.96, cut to
// 3, the second largest. It reorders the vector, so callers must not rely on its order.
uint32_t percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

// Returns 0 when every counted request succeeded, 1 when at least one failed and 2 for unusable
// targets.
int run(const options& o) {
  for (const auto& t : o.Targets) {
    if (!isLoopback(t.Host)) {
      std::cerr << "relay_load: " << t.Host << " is not a loopback address; this tool loads this machine only\n";
      return 2;
    }
  }
  if (o.Targets.empty()) {
    std::cerr << "relay_load: give at least one --target HOST:PORT\n";
    return 2;
  }
  raiseOpenFilesLimit();
  const int threads = std::max(1, o.Threads);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Sized once and not resized, because the agents keep references to its elements.
  std::vector<stats> perThread(static_cast<size_t>(threads));
  // One context per thread, each run by that thread alone, so an agent and the stats of its thread
  // need no lock.
  for (int i = 0; i < threads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));

  std::vector<processSample> before;
  for (int pid : o.Pids) before.push_back(sampleProcess(pid));
  auto startTime = clock_type::now();
  auto end = startTime + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(o.Seconds));
  // The agents must be set up before the workers start, as an io_context without pending work
  // returns from run at once. The temporary shared_ptr may go, since the timer's handler holds
  // another.
  for (int a = 0; a < o.Agents; ++a) {
    size_t t = static_cast<size_t>(a % threads);
    std::make_shared<agent>(*ios[t], o, a, perThread[t], end)->begin();
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back([&, i] { ios[static_cast<size_t>(i)]->run(); });
  // Requests still open at the end are given the agent's own limit, 20 s.
  std::thread stopper([&] {
    std::this_thread::sleep_until(end + 20s);
    // Requests cut off here do not reach finish, so they appear neither in the counts nor among
    // the failures.
    for (auto& io : ios) io->stop();
  });
  for (auto& w : workers) w.join();
  double wall = std::chrono::duration<double>(clock_type::now() - startTime).count();
  for (auto& io : ios) io->stop();
  stopper.detach();

  // The workers have been joined, so their stats can be read without a lock.
  stats all;
  for (auto& s : perThread) {
    for (int k = 0; k < kKinds; ++k) {
      all.Latency[k].insert(all.Latency[k].end(), s.Latency[k].begin(), s.Latency[k].end());
      all.Failed[k] += s.Failed[k];
    }
    all.Reconnects += s.Reconnects;
    all.Tasks += s.Tasks;
    // Takes the first failure of the lowest-numbered thread that has one, which need not be the
    // earliest in time.
    if (all.FirstFailure.empty()) all.FirstFailure = s.FirstFailure;
  }
  std::printf("agents %d, interval %.1f s, %.1f s of load (%.1f s with the last replies), %d threads\n", o.Agents,
              o.IntervalSeconds, o.Seconds, wall, threads);
  uint64_t failed = 0;
  for (int k = 0; k < kKinds; ++k) {
    auto& v = all.Latency[k];
    failed += all.Failed[k];
    std::printf("%-7s %9zu requests %6llu failed   p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms\n", kKindNames[k],
                v.size(), static_cast<unsigned long long>(all.Failed[k]), percentile(v, 0.50) / 1000.0,
                percentile(v, 0.99) / 1000.0, v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()) / 1000.0);
  }
  // Divides by the time of load, not by the longer wall time: 15000 agents with an interval of 5 s
  // come to at most about 3000 polls per second.
  std::printf("polls/s %.0f   tasks received %llu   reconnects %llu   failed requests %llu\n",
              static_cast<double>(all.Latency[kPoll].size()) / o.Seconds, static_cast<unsigned long long>(all.Tasks),
              static_cast<unsigned long long>(all.Reconnects), static_cast<unsigned long long>(failed));
  if (!all.FirstFailure.empty()) std::printf("first failure: %s\n", all.FirstFailure.c_str());
  for (size_t i = 0; i < o.Pids.size(); ++i) {
    processSample after = sampleProcess(o.Pids[i]);
    // CPU time over wall time gives the cores in use: 90 s of CPU in 60 s is 1.50 cores.
    std::printf("pid %d: CPU %.1f s in %.1f s (%.2f cores), RSS %.1f MiB, peak %.1f MiB\n", o.Pids[i],
                after.CpuSeconds - before[i].CpuSeconds, wall, (after.CpuSeconds - before[i].CpuSeconds) / wall,
                after.RssKiB / 1024.0, after.PeakKiB / 1024.0);
  }
  return failed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- the ceiling

// The least an HTTP/1.1 keep-alive server can do: epoll, one buffer per
// connection, a fixed reply to every request (a start gets a fixed session,
// everything else an empty task list). What the relay reaches is read
// against it.
int ceiling(const std::string& host, int port, int threads) {
  if (!isLoopback(host)) {
    std::cerr << "relay_load: the ceiling server listens on loopback only\n";
    return 2;
  }
  raiseOpenFilesLimit();
  // This context is not run; it is there because the acceptor needs one to open the listening
  // socket.
  asio::io_context probe;
  tcp::acceptor acceptor(probe, tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)));
  int listenFd = acceptor.native_handle();
  // Several workers may wake for one connection; a blocking accept would hang those that find it
  // already taken.
  acceptor.non_blocking(true);
  // With port 0 the system picks a free port, so the actual one is read back. The flush after it
  // lets a script that reads through a pipe see the line at once.
  std::printf("listening on http://%s:%d\n", host.c_str(), acceptor.local_endpoint().port());
  std::fflush(stdout);
  const std::string start = R"({"session_id":"111-222-333","agent_secret":"s","expires_at":"2030-01-01T00:00:00Z",)"
                            R"("poll_interval_seconds":5})";
  const std::string none = R"({"tasks":[]})";
  auto reply = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string startReply = reply(start), noneReply = reply(none);

  // Every worker has its own epoll instance and buffers, and a connection stays with the worker
  // that accepted it, so nothing is locked. The loop has no exit: the server runs until the
  // process is ended.
  auto worker = [&] {
    int ep = epoll_create1(0);
    epoll_event ev{};
    // The exclusive flag keeps a new connection from waking all the workers.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = listenFd;
    epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
    std::vector<std::string> buffers(1024);
    epoll_event events[256];
    for (;;) {
      int n = epoll_wait(ep, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listenFd) {
          for (;;) {
            // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it
            // is asked for here.
            int c = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
            if (c < 0) break;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event cev{};
            cev.events = EPOLLIN;
            cev.data.fd = c;
            epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
            // The buffers are indexed by descriptor: descriptor 1024 is the first that does not
            // fit and makes them grow to 2048.
            if (static_cast<size_t>(c) >= buffers.size()) buffers.resize(static_cast<size_t>(c) * 2);
          }
          continue;
        }
        char chunk[16384];
        // One read per event is enough, because epoll reports the socket again while data remains;
        // a result of 20027 bytes takes at least two.
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
          close(fd);
          // Descriptor numbers are reused, so leftover bytes would otherwise end up in front of a
          // later connection's first request.
          buffers[static_cast<size_t>(fd)].clear();
          continue;
        }
        std::string& b = buffers[static_cast<size_t>(fd)];
        b.append(chunk, static_cast<size_t>(got));
        // Whole requests only: the head, then as many body bytes as announced.
        for (;;) {
          size_t headEnd = b.find("\r\n\r\n");
          if (headEnd == std::string::npos) break;
          size_t length = 0;
          // Matches the exact spelling that the agents send, 16 characters with the space, and
          // only inside the head, so that a body containing the same words is not mistaken for it.
          if (size_t p = b.find("Content-Length: "); p != std::string::npos && p < headEnd) {
            std::from_chars(b.data() + p + 16, b.data() + headEnd, length);
          }
          // The 4 is the blank line after the head. An incomplete request stays in the buffer
          // until more bytes arrive.
          if (b.size() < headEnd + 4 + length) break;
          // The 28 characters include the space after the path, so a longer path with the same
          // beginning does not count as a start.
          const std::string& r = b.compare(0, 28, "POST /api/v1/sessions/start ") == 0 ? startReply : noneReply;
          if (write(fd, r.data(), r.size()) < 0) break;
          b.erase(0, headEnd + 4 + length);
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, threads); ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  return 0;
}

// Splits at the last colon, as an IPv6 address contains colons itself: "[::1]:8080" gives "::1"
// and "8080". The brackets are dropped because isLoopback compares the bare address. The port is
// not checked to be a number.
bool splitHostPort(const std::string& s, target& t) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  t.Host = s.substr(0, colon);
  if (t.Host.size() > 2 && t.Host.front() == '[' && t.Host.back() == ']') t.Host = t.Host.substr(1, t.Host.size() - 2);
  t.Port = s.substr(colon + 1);
  return !t.Host.empty() && !t.Port.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "run" && args[0] != "ceiling")) {
    std::cerr << "usage: relay_load run --target HOST:PORT [--target ...] [--agents N] [--interval S] [--seconds S]\n"
                 "                      [--churn SHARE] [--result-bytes N] [--pid PID ...] [--threads N]\n"
                 "       relay_load ceiling [--listen HOST:PORT] [--threads N]\n";
    return 2;
  }
  options o;
  target listen{"127.0.0.1", "0"};
  // Flags come in pairs with their value, hence the step of 2. Both modes accept the same flags
  // and ignore those they do not use.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    target t;
    // A value that does not split into host and port matches no branch and ends in the error at
    // the bottom.
    if (flag == "--target" && splitHostPort(value, t)) {
      o.Targets.push_back(t);
    } else if (flag == "--listen" && splitHostPort(value, t)) {
      listen = t;
    } else if (flag == "--agents") {
      o.Agents = std::atoi(value.c_str());
    } else if (flag == "--interval") {
      o.IntervalSeconds = std::atof(value.c_str());
    } else if (flag == "--seconds") {
      o.Seconds = std::atof(value.c_str());
    } else if (flag == "--churn") {
      o.Churn = std::atof(value.c_str());
    } else if (flag == "--result-bytes") {
      o.ResultBytes = static_cast<size_t>(std::atol(value.c_str()));
    } else if (flag == "--pid") {
      o.Pids.push_back(std::atoi(value.c_str()));
    } else if (flag == "--threads") {
      o.Threads = std::atoi(value.c_str());
    } else {
      std::cerr << "relay_load: unknown flag or bad value: " << flag << " " << value << "\n";
      return 2;
    }
  }
  if (args[0] == "ceiling") return ceiling(listen.Host, std::atoi(listen.Port.c_str()), o.Threads);
  return run(o);
}
