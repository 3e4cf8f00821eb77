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
  againstSetScan(state, [](std::string_view text) { return orvik::sanitizeOutput(text); }, reportWithAddedSecrets());
}
BENCHMARK(BM_RedactionWithAddedSecretsAgainstSetScan)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// The straightforward redaction of the tests, the "before".
void BM_RedactionReferenceAgainstSetScan(benchmark::State& state) {
  againstSetScan(state, [](std::string_view text) { return orvik::reference::sanitizeOutput(text); });
}
BENCHMARK(BM_RedactionReferenceAgainstSetScan)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace
