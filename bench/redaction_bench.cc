// Throughput of redaction on a realistic 4 MiB report (event records as
// compressed JSON, ipconfig, service lists, file listings with profile paths,
// secrets and e-mail addresses), against one RE2::Set scan of the same text
// with all fifteen patterns, measured in the same run and reported with their
// ratio. The same on a report that also holds what only the steps after the
// fifteen patterns catch, and the straightforward pass-by-pass redaction of
// the tests, are measured too. Run by hand:
//   build/bench/orvik_bench --benchmark_filter=Redaction
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>

#include <string>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "sanitize/redaction_corpus.h"
#include "sanitize/sanitize.h"
#include "sanitize/sanitize_reference.h"

namespace {

const std::string& report() {
  static const std::string text = orvik::corpus::realisticReport(4u << 20);
  return text;
}

// The same kind of report with, in place of two listing lines in sixteen,
// lines that only the steps after the fifteen patterns redact.
const std::string& reportWithAddedSecrets() {
  static const std::string text = orvik::corpus::realisticReport(4u << 20, true);
  return text;
}

const RE2::Set& patternSet() {
  static const RE2::Set* set = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    auto* s = new RE2::Set(options, RE2::UNANCHORED);
    for (std::string_view p : orvik::redactionPatterns) s->Add(p, nullptr);
    s->Compile();
    return s;
  }();
  return *set;
}

// The machine is shared, so both sides are timed in CPU time of this thread:
// waiting for a core counts for neither.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double secondsOf(F&& f) {
  const double start = threadSeconds();
  f();
  return threadSeconds() - start;
}

// A redaction and the Set scan alternate within every iteration, so that a
// change in the machine's load touches both alike; the counters are their
// throughputs in MiB/s and the ratio of the two.
template <class Redact>
void againstSetScan(benchmark::State& state, Redact redact, const std::string& text = report()) {
  const RE2::Set& set = patternSet();
  std::vector<int> matched;
  set.Match(text, &matched);  // warm the Set's DFA cache
  double redactSeconds = 0, setSeconds = 0;
  for (auto _ : state) {
    redactSeconds += secondsOf([&] {
      std::string out = redact(text);
      benchmark::DoNotOptimize(out.data());
    });
    setSeconds += secondsOf([&] {
      matched.clear();
      benchmark::DoNotOptimize(set.Match(text, &matched));
    });
  }
  const double mib = static_cast<double>(text.size()) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["redact_MiBps"] = mib / redactSeconds;
  state.counters["setscan_MiBps"] = mib / setSeconds;
  state.counters["ratio"] = redactSeconds / setSeconds;
  state.counters["report_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["matched_patterns"] = static_cast<double>(matched.size());
}

void BM_RedactionAgainstSetScan(benchmark::State& state) {
  againstSetScan(state, [](std::string_view text) { return orvik::sanitizeOutput(text); });
}
BENCHMARK(BM_RedactionAgainstSetScan)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_RedactionWithAddedSecretsAgainstSetScan(benchmark::State& state) {
  againstSetScan(
      state, [](std::string_view text) { return orvik::sanitizeOutput(text); }, reportWithAddedSecrets());
}
BENCHMARK(BM_RedactionWithAddedSecretsAgainstSetScan)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// The straightforward redaction of the tests, the "before".
void BM_RedactionReferenceAgainstSetScan(benchmark::State& state) {
  againstSetScan(state, [](std::string_view text) { return orvik::reference::sanitizeOutput(text); });
}
BENCHMARK(BM_RedactionReferenceAgainstSetScan)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// Every hostile unit of the corpus (each ASCII letter and digit, the
// finders' trigger bytes and prefixes) repeated to 1, 4 and 16 MiB: prints
// MiB/s per unit and size, and reports the slowest unit's speed at 16 MiB
// against its speed at 1 MiB (at most 4 for linear redaction).
void BM_RedactionHostileUnits(benchmark::State& state) {
  const std::vector<std::string> units = orvik::corpus::hostileUnits();
  const size_t sizes[] = {1u << 20, 4u << 20, 16u << 20};
  double worstSlowdown = 0, slowest16 = 1e300;
  std::string slowestUnit;
  for (auto _ : state) {
    std::printf("%-44s %12s %12s %12s\n", "unit", "1 MiB", "4 MiB", "16 MiB");
    for (const std::string& unit : units) {
      double mibps[3];
      for (int i = 0; i < 3; ++i) {
        const std::string text = orvik::corpus::repeatedTo(unit, sizes[i]);
        const double seconds = secondsOf([&] {
          std::string out = orvik::sanitizeOutput(text);
          benchmark::DoNotOptimize(out.data());
        });
        mibps[i] = static_cast<double>(sizes[i]) / (1 << 20) / seconds;
      }
      std::string shown;
      for (unsigned char c : unit) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F) {
          shown.push_back(static_cast<char>(c));
        } else {
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          shown += buf;
        }
      }
      std::printf("%-44s %12.1f %12.1f %12.1f\n", shown.c_str(), mibps[0], mibps[1], mibps[2]);
      if (mibps[2] < slowest16) {
        slowest16 = mibps[2];
        slowestUnit = shown;
        worstSlowdown = mibps[0] / mibps[2];
      }
    }
  }
  std::printf("slowest at 16 MiB: \"%s\", %.1f MiB/s, %.2fx slower than at 1 MiB\n", slowestUnit.c_str(), slowest16,
              worstSlowdown);
  state.counters["slowest_16MiB_MiBps"] = slowest16;
  state.counters["slowest_1_to_16_slowdown"] = worstSlowdown;
}
BENCHMARK(BM_RedactionHostileUnits)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
