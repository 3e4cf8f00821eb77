// Capture throughput of the command runner for a child that writes 256 MiB
// to each output stream (of which the first 8 MiB of each are kept), against
// two floors measured in the same run: reading the same bytes from one pipe
// and discarding them, and writing the same number of bytes into freshly
// allocated memory. Then the whole work of one task whose tool writes 64 MiB
// to each stream: run, redaction and the result cap, with the peak memory it
// adds. Run by hand:
//   build/bench/orvik_bench --benchmark_filter='Capture|FloodedTask'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fstream>

#include "platform/process.h"
#include "sanitize/sanitize.h"
#include "tasks/dispatch.h"
#include "tasks/runner.h"

extern char** environ;

namespace {

constexpr size_t kStreamBytes = 256u << 20;
constexpr size_t kChunk = 1u << 20;
constexpr int kIterations = 3;

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child of the benchmarks: writes bytes to standard output, and the same
// number to standard error when both is set, alternating in chunks.
int writeStreams(size_t bytes, bool both) {
  std::vector<char> chunk(kChunk, 'x');
  for (size_t done = 0; done < bytes; done += kChunk) {
    size_t n = std::min(kChunk, bytes - done);
    if (!writeAll(1, chunk.data(), n)) return 1;
    if (both && !writeAll(2, chunk.data(), n)) return 1;
  }
  return 0;
}

void BM_CaptureRunner(benchmark::State& state) {
  const std::string self = selfPath();
  for (auto _ : state) {
    auto run = orvik::platform::runProcess(self, {"--write-streams", std::to_string(kStreamBytes), "both"},
                                           std::chrono::minutes(10));
    if (run.Stdout.size() + run.Stdout.dropped() != kStreamBytes ||
        run.Stderr.size() + run.Stderr.dropped() != kStreamBytes) {
      state.SkipWithError("short capture");
      break;
    }
    benchmark::DoNotOptimize(run.Stdout.view().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kStreamBytes));
}
BENCHMARK(BM_CaptureRunner)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor 1: the same bytes through one pipe into one reused buffer.
void BM_CapturePipeDiscard(benchmark::State& state) {
  const std::string self = selfPath();
  std::vector<char> buf(256 * 1024);
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string bytes = std::to_string(2 * kStreamBytes);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--write-streams"), bytes.data(),
                    const_cast<char*>("stdout"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    size_t total = 0;
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
    close(fds[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    if (total != 2 * kStreamBytes) {
      state.SkipWithError("short read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kStreamBytes));
}
BENCHMARK(BM_CapturePipeDiscard)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor 2: the same number of bytes written into freshly allocated memory,
// two blocks as the runner keeps two streams.
void BM_CaptureFreshMemory(benchmark::State& state) {
  std::vector<char> chunk(kChunk, 'x');
  for (auto _ : state) {
    for (int stream = 0; stream < 2; ++stream) {
      char* block = static_cast<char*>(std::malloc(kStreamBytes));
      if (block == nullptr) {
        state.SkipWithError("malloc");
        return;
      }
      for (size_t done = 0; done < kStreamBytes; done += kChunk) std::memcpy(block + done, chunk.data(), kChunk);
      benchmark::DoNotOptimize(block);
      benchmark::ClobberMemory();
      std::free(block);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kStreamBytes));
}
BENCHMARK(BM_CaptureFreshMemory)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory of this process in KiB (VmHWM), the resident
// memory now (VmRSS), and the reset of the peak to the memory in use now
// (Linux 4.0 and later).
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One task as the session runs it: a tool that writes 64 MiB to each stream,
// the report, its redaction and the cap. Reports the time and the peak
// memory above what was in use before (counter "peak_MiB").
void BM_FloodedTask(benchmark::State& state) {
  constexpr size_t kFlood = 64u << 20;
  const std::string self = selfPath();
  const std::vector<orvik::commandSpec> specs = {
      orvik::commandSpec{"flood", self, {"--write-streams", std::to_string(kFlood), "both"}}};
  long peakAbove = 0;
  for (auto _ : state) {
    resetPeakResident();
    const long before = statusKiB("VmRSS:");
    auto result =
        orvik::truncateResult(orvik::sanitizeResult(orvik::runDiagnosticCommands("flood", specs, 600, false)));
    peakAbove = std::max(peakAbove, statusKiB("VmHWM:") - before);
    if (result.Output.find("Output cut: 56 MiB") == std::string::npos) {
      state.SkipWithError("no cut line in the report");
      break;
    }
    benchmark::DoNotOptimize(result.Output.data());
  }
  state.counters["peak_MiB"] = static_cast<double>(peakAbove) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kFlood));
}
BENCHMARK(BM_FloodedTask)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-streams") == 0) {
    return writeStreams(std::strtoull(argv[2], nullptr, 10), std::strcmp(argv[3], "both") == 0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
