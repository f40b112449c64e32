// Query cost at accelerator scale: 1,472 tiles x 1,000 samples, and the same at 4,000 samples per
// tile. Every benchmark is judged as a ratio to BM_Floor within one run (scripts/bench.sh prints
// them), never by its absolute time: the machines it runs on are shared and noisy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bulk_synchronous.hpp"
#include "realistic.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace {

using vessa_package::ProfileReport;
using vessa_profile::GroupBy;
using vessa_profile::Query;
using vessa_profile::SampleOrder;
using vessa_profile::SortBy;

using ReportSource = const ProfileReport& (*)();

// Built on first use, before any timed loop, and kept for the whole run.
const ProfileReport& standard_report() {
  static const ProfileReport report = vessa_generator::realistic_report({});
  return report;
}

const ProfileReport& quadruple_report() {
  static const ProfileReport report = vessa_generator::realistic_report({.samples_per_tile = 4000});
  return report;
}

// The same size as a bulk-synchronous run with stragglers, every tile waiting at every barrier.
const ProfileReport& bulk_synchronous_report() {
  static const ProfileReport report = vessa_generator::bulk_synchronous_report({.stragglers = 4});
  return report;
}

std::uint64_t sample_count(const ProfileReport& report) {
  std::uint64_t count = 0;
  for (const auto& tile : report.tiles) count += tile.samples.size();
  return count;
}

void count_samples(benchmark::State& state, const ProfileReport& report) {
  state.counters["samples_per_second"] = benchmark::Counter(
      static_cast<double>(sample_count(report)), benchmark::Counter::kIsIterationInvariantRate);
}

// Touches a text's length and its first and last bytes: what a query needs at least to tell
// texts apart.
std::uint64_t text_checksum(const std::string& text) noexcept {
  if (text.empty()) return 0;
  return text.size() + static_cast<unsigned char>(text.front()) +
         static_cast<unsigned char>(text.back());
}

// The floor: one plain pass over every sample that reads what a query must read (kind, kernel
// text, phase and epoch, start and end readings, and with `with_metadata` every metadata name and
// value) and folds it into a checksum. No query can be cheaper than this.
std::uint64_t floor_pass(const ProfileReport& report, bool with_metadata) {
  std::uint64_t checksum = 0;
  for (const auto& tile : report.tiles) {
    checksum += tile.physical_tile;
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      checksum += static_cast<std::uint64_t>(step.kind) + text_checksum(step.kernel) + step.phase +
                  step.epoch + sample.start_cycle + sample.end_cycle;
      if (with_metadata) {
        for (const auto& entry : step.metadata) {
          checksum += text_checksum(entry.name) + text_checksum(entry.value);
        }
      }
    }
  }
  return checksum;
}

void BM_Floor(benchmark::State& state, ReportSource source, bool with_metadata) {
  const ProfileReport& report = source();
  for (auto _ : state) {
    benchmark::DoNotOptimize(floor_pass(report, with_metadata));
  }
  count_samples(state, report);
}

// Peak bytes allocated during one query on top of what was held before it, the result included,
// per matched sample.
void measure_memory(benchmark::State& state, const ProfileReport& report, const Query& query) {
  const std::size_t before = vessa_bench::allocated_bytes();
  vessa_bench::reset_peak();
  const auto result = vessa_profile::query(report, query);
  const std::size_t extra = vessa_bench::peak_bytes() - before;
  const auto matched = static_cast<double>(result.matched_sample_count);
  state.counters["bytes_per_match"] = matched > 0 ? static_cast<double>(extra) / matched : 0.0;
  state.counters["groups"] = static_cast<double>(result.groups.size());
  state.counters["matched"] = matched;
}

void run_query(benchmark::State& state, const ProfileReport& report, const Query& query) {
  measure_memory(state, report, query);
  for (auto _ : state) {
    auto result = vessa_profile::query(report, query);
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, report);
}

Query grouped(GroupBy group_by, SortBy sort_by = SortBy::PhaseCycles) {
  Query query;
  query.group_by = group_by;
  query.sort_by = sort_by;
  if (group_by == GroupBy::Metadata) query.metadata_key = "block";
  return query;
}

void BM_Query(benchmark::State& state, ReportSource source, const Query& query) {
  run_query(state, source(), query);
}

// The default query with its samples placed and the timeline checked: the cost of the check, and
// of 64-bit offsets through the groups, beside BM_Query/kernel.
void BM_QueryPlaced(benchmark::State& state, vessa_profile::Placement placement) {
  const ProfileReport& report = standard_report();
  const Query query = grouped(GroupBy::Kernel);
  for (auto _ : state) {
    auto result = vessa_profile::query(report, query, placement);
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, report);
}

// The health check: with HealthScope::Placement what every placing command of the tool adds to
// its query, beside BM_Query/kernel; with Everything what `check` does.
void BM_HealthCheck(benchmark::State& state, vessa_profile::HealthScope scope) {
  const ProfileReport& report = standard_report();
  for (auto _ : state) {
    auto health = vessa_profile::check_report(report, scope);
    benchmark::DoNotOptimize(health);
  }
  count_samples(state, report);
}

// Narrow queries depend on the report: they name one of its kernels or instants.
using QueryMaker = Query (*)(const ProfileReport&);

void BM_QueryNarrow(benchmark::State& state, QueryMaker make) {
  const ProfileReport& report = standard_report();
  run_query(state, report, make(report));
}

// The compute samples of the kernel that the report's first compute sample runs.
Query kind_and_kernel(const ProfileReport& report) {
  Query query;
  query.kind = vessa_profile::StepKind::Compute;
  for (const auto& sample : report.tiles.front().samples) {
    if (sample.step.kind == vessa_package::ProfileStepKind::Compute) {
      query.kernel = sample.step.kernel;
      break;
    }
  }
  return query;
}

// The samples running at the start of the first tile's middle sample.
Query at_offset(const ProfileReport& report) {
  const auto& samples = report.tiles.front().samples;
  Query query;
  query.at_offset = vessa_profile::timeline_offset(samples[samples.size() / 2].start_cycle,
                                                   vessa_profile::cycle_origin(report));
  return query;
}

// Synchronization steps that waited for the host: about one sample in eighteen.
Query metadata_filter(const ProfileReport& /*report*/) {
  Query query;
  query.metadata.push_back({"reason", "host"});
  return query;
}

void BM_QueryListing(benchmark::State& state, std::uint64_t sample_limit) {
  Query query;
  query.sample_limit = sample_limit;
  run_query(state, standard_report(), query);
}

// Every sample of the report, one by one, sorted on the timeline or by length.
void BM_MatchedSamples(benchmark::State& state, SampleOrder order) {
  const ProfileReport& report = standard_report();
  for (auto _ : state) {
    auto matched = vessa_profile::matched_samples(report, Query{}, order);
    benchmark::DoNotOptimize(matched);
  }
  count_samples(state, report);
}

// The default query with its pictures: busy cycles over `buckets` buckets per group, per tile and
// in total, and the groups' duration histograms. Judged against BM_Query/kernel.
void BM_Activity(benchmark::State& state, std::uint64_t buckets) {
  const ProfileReport& report = standard_report();
  const std::size_t before = vessa_bench::allocated_bytes();
  vessa_bench::reset_peak();
  const auto measured = vessa_profile::activity(report, Query{}, buckets);
  const std::size_t extra = vessa_bench::peak_bytes() - before;
  const auto matched = static_cast<double>(measured.query.matched_sample_count);
  state.counters["activity_bytes_per_match"] = static_cast<double>(extra) / matched;
  state.counters["groups"] = static_cast<double>(measured.groups.size());
  state.counters["tiles"] = static_cast<double>(measured.tiles.size());
  for (auto _ : state) {
    auto result = vessa_profile::activity(report, Query{}, buckets);
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, report);
}

// The phase analysis: barriers, tiles, kernels and the critical path. Judged against the default
// query on the same report.
void BM_Phases(benchmark::State& state, ReportSource source) {
  const ProfileReport& report = source();
  const std::size_t before = vessa_bench::allocated_bytes();
  vessa_bench::reset_peak();
  const auto measured = vessa_profile::phases(report, Query{});
  state.counters["phases_bytes_per_sample"] =
      static_cast<double>(vessa_bench::peak_bytes() - before) /
      static_cast<double>(sample_count(report));
  state.counters["barriers"] = static_cast<double>(measured.barriers.size());
  for (auto _ : state) {
    auto result = vessa_profile::phases(report, Query{});
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, report);
}

// The kernel whose compute samples are the most in `report`.
std::string busiest_kernel(const ProfileReport& report) {
  Query query;
  query.kind = vessa_profile::StepKind::Compute;
  const auto answer = vessa_profile::query(report, query);
  return std::ranges::max_element(answer.groups, {},
                                  [](const auto& group) { return group.sample_count; })
      ->name;
}

// The lengths of the compute samples of `kernel` in `report`, sorted ascending.
std::vector<std::uint32_t> kernel_lengths(const ProfileReport& report, const std::string& kernel) {
  Query query;
  query.kind = vessa_profile::StepKind::Compute;
  query.kernel = kernel;
  std::vector<std::uint32_t> lengths;
  for (const auto& sample :
       vessa_profile::matched_samples(report, query, vessa_profile::SampleOrder::Report)) {
    lengths.push_back(sample.duration);
  }
  std::ranges::sort(lengths);
  return lengths;
}

// The lengths of the standard report's busiest kernel (about 137,000 samples) in two runs of it,
// seeds 1 and 2: built on first use and kept for the whole run.
struct LengthSides {
  std::vector<std::uint32_t> base;
  std::vector<std::uint32_t> current;
};

const LengthSides& busiest_kernel_sides() {
  static const LengthSides sides = [] {
    const std::string kernel = busiest_kernel(standard_report());
    return LengthSides{kernel_lengths(standard_report(), kernel),
                       kernel_lengths(vessa_generator::realistic_report({.seed = 2}), kernel)};
  }();
  return sides;
}

// The rank test and the Hodges-Lehmann shift with its interval of the busiest kernel of two
// runs: judged against BM_Query/kernel, which finds the groups.
void BM_Significance(benchmark::State& state) {
  const auto& [base, current] = busiest_kernel_sides();
  for (auto _ : state) {
    auto result = vessa_profile::compare_lengths(base, current, 0.05);
    benchmark::DoNotOptimize(result);
  }
  state.counters["base"] = static_cast<double>(base.size());
  state.counters["current"] = static_cast<double>(current.size());
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(base.size() + current.size()),
                         benchmark::Counter::kIsIterationInvariantRate);
}

// The standard report measured again: the same run with other noise in its lengths.
const ProfileReport& repeated_report() {
  static const ProfileReport report = vessa_generator::realistic_report({.noise_seed = 2});
  return report;
}

// Two runs compared on every matched sample under the default query: both queries, the lengths
// of every group gathered and sorted, and a rank test and shift per kernel; judged against
// BM_Query/kernel, one query.
void BM_CompareReportSamples(benchmark::State& state) {
  const ProfileReport& base = standard_report();
  const ProfileReport& current = repeated_report();
  for (auto _ : state) {
    auto result = vessa_profile::compare_report_samples(base, current, {});
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, base);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Floor, basic, &standard_report, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, metadata, &standard_report, true)->Unit(benchmark::kMillisecond);

// The default order (phase cycles) for every grouping; kernel is the default query.
BENCHMARK_CAPTURE(BM_Query, kind, &standard_report, grouped(GroupBy::Kind))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, kernel, &standard_report, grouped(GroupBy::Kernel))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, operation, &standard_report, grouped(GroupBy::Operation))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, phase, &standard_report, grouped(GroupBy::Phase))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, tile, &standard_report, grouped(GroupBy::Tile))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, metadata, &standard_report, grouped(GroupBy::Metadata))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Query, kind_by_name, &standard_report, grouped(GroupBy::Kind, SortBy::Name))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, kernel_by_name, &standard_report,
                  grouped(GroupBy::Kernel, SortBy::Name))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, operation_by_name, &standard_report,
                  grouped(GroupBy::Operation, SortBy::Name))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, phase_by_name, &standard_report, grouped(GroupBy::Phase, SortBy::Name))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, tile_by_name, &standard_report, grouped(GroupBy::Tile, SortBy::Name))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, metadata_by_name, &standard_report,
                  grouped(GroupBy::Metadata, SortBy::Name))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_QueryPlaced, counter_period, vessa_profile::Placement::CounterPeriod)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryPlaced, execution_order, vessa_profile::Placement::ExecutionOrder)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HealthCheck, placement, vessa_profile::HealthScope::Placement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HealthCheck, everything, vessa_profile::HealthScope::Everything)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_QueryNarrow, kind_kernel, &kind_and_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryNarrow, at_offset, &at_offset)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryNarrow, metadata_filter, &metadata_filter)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_QueryListing, none, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryListing, top20, 20)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_MatchedSamples, time, SampleOrder::Time)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MatchedSamples, length, SampleOrder::Length)->Unit(benchmark::kMillisecond);

// A picture about a thousand pixels wide, and one at ten times the resolution.
BENCHMARK_CAPTURE(BM_Activity, buckets_1000, 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Activity, buckets_10000, 10000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Phases, realistic, &standard_report)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, kernel_bsp, &bulk_synchronous_report, grouped(GroupBy::Kernel))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Phases, bsp, &bulk_synchronous_report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Significance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareReportSamples)->Unit(benchmark::kMillisecond);

// Four times the samples per tile: the cost should grow about linearly.
BENCHMARK_CAPTURE(BM_Floor, basic_4x, &quadruple_report, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, kernel_4x, &quadruple_report, grouped(GroupBy::Kernel))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
