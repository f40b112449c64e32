// Calibration cost over eight realistic reports of one build (about 12 million samples), as a
// ratio to a plain pass over the same reports within one run (scripts/bench.sh prints it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "realistic.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace {

using vessa_package::ProfileReport;

constexpr std::uint64_t report_count = 8;

// Built on first use, before any timed loop, and kept for the whole run.
const std::vector<ProfileReport>& reports() {
  static const std::vector<ProfileReport> built = [] {
    std::vector<ProfileReport> runs;
    runs.reserve(report_count);
    for (std::uint64_t seed = 1; seed <= report_count; ++seed) {
      runs.push_back(vessa_generator::realistic_report({.seed = seed}));
    }
    return runs;
  }();
  return built;
}

void count_samples(benchmark::State& state, std::span<const ProfileReport> runs) {
  std::uint64_t count = 0;
  for (const auto& report : runs) {
    for (const auto& tile : report.tiles) count += tile.samples.size();
  }
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

// Touches a text's length and its first and last bytes.
std::uint64_t text_checksum(const std::string& text) noexcept {
  if (text.empty()) return 0;
  return text.size() + static_cast<unsigned char>(text.front()) +
         static_cast<unsigned char>(text.back());
}

// The floor: one plain pass over every sample of every report that reads what calibration must
// read (kind, kernel text, every metadata name and value, start and end readings) and folds it
// into a checksum.
std::uint64_t floor_pass(std::span<const ProfileReport> runs) {
  std::uint64_t checksum = 0;
  for (const auto& report : runs) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        checksum += static_cast<std::uint64_t>(step.kind) + text_checksum(step.kernel) +
                    sample.start_cycle + sample.end_cycle;
        for (const auto& entry : step.metadata) {
          checksum += text_checksum(entry.name) + text_checksum(entry.value);
        }
      }
    }
  }
  return checksum;
}

void BM_CalibrationFloor(benchmark::State& state) {
  const auto& runs = reports();
  for (auto _ : state) {
    benchmark::DoNotOptimize(floor_pass(runs));
  }
  count_samples(state, runs);
}

void BM_Calibrate(benchmark::State& state) {
  const auto& runs = reports();
  for (auto _ : state) {
    auto result = vessa_profile::calibrate_profiles(runs, "accelerator", "build 1");
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, runs);
}

}  // namespace

BENCHMARK(BM_CalibrationFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calibrate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
