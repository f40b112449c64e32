#include "bulk_synchronous.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "random.hpp"
#include "realistic.hpp"

namespace vessa_generator {
namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;

// Largest start difference between two tiles, in cycles.
constexpr std::uint32_t start_skew_cycles = 4096;
// The counter wraps this many cycles after the common start.
constexpr std::uint32_t wrap_after_cycles = 20000;
// Cycles from the last arrival until the tiles leave a barrier: 20 to 59.
constexpr std::uint32_t release_cycles = 20;
constexpr std::uint32_t release_spread = 40;
// Exchanged bytes: 256 to 65536, a power of two.
constexpr std::uint32_t exchange_sizes = 9;

// The program's supersteps, held to one per sample of a tile: the later ones would be empty.
std::uint32_t superstep_count(const BulkSynchronousShape& shape) {
  const std::uint64_t program =
      std::uint64_t{std::max(shape.phases, 1U)} * std::max(shape.epochs, 1U);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(program, std::max(shape.samples_per_tile, 1U)));
}

// Longest compute step of a straggler, far below the counter's range.
constexpr double longest_straggler_step = 1 << 30;

std::pair<std::uint32_t, std::uint32_t> phase_of(const BulkSynchronousShape& shape,
                                                 std::uint32_t superstep, ProfileStepKind kind) {
  if (shape.layout == PhaseLayout::PerKind) {
    switch (kind) {
      case ProfileStepKind::Exchange:
        return {0, superstep};
      case ProfileStepKind::Compute:
        return {1, superstep};
      case ProfileStepKind::Synchronization:
        return {2, superstep};
      case ProfileStepKind::Idle:
        return {3, superstep};
    }
  }
  const std::uint32_t phases = std::max(shape.phases, 1U);
  return {superstep % phases, superstep / phases};
}

// Decimal with at least two digits, as the realistic program's layer names.
std::string padded(std::uint32_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// The texts that every tile's steps share, built once.
struct Texts {
  std::vector<ProgramKernel> kernels;
  // Running sums of the kernels' weights 2^20 / rank (Zipf's law with exponent 1), as the realistic
  // generator draws them.
  std::vector<std::uint64_t> popularity;
  // Per kernel, the index of its family in `families`.
  std::vector<std::size_t> family_of;
  std::vector<std::string> families;
  // Per program phase: "L<pp>/<family>" per family, then "L<pp>/exchange", "L<pp>/sync",
  // "L<pp>/idle", and its block "b<4p>".
  std::vector<std::vector<std::string>> operations;
  std::vector<std::string> phase_blocks;
  std::vector<std::string> byte_counts;
};

Texts make_texts(const BulkSynchronousShape& shape) {
  Texts texts;
  const std::uint32_t phases = std::max(shape.phases, 1U);
  texts.kernels = program_kernels(shape.kernels, phases);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < texts.kernels.size(); ++k) {
    total += (std::uint64_t{1} << 20U) / (k + 1);
    texts.popularity.push_back(total);
    const auto found = std::ranges::find(texts.families, texts.kernels[k].family);
    texts.family_of.push_back(static_cast<std::size_t>(found - texts.families.begin()));
    if (found == texts.families.end()) texts.families.push_back(texts.kernels[k].family);
  }
  for (std::uint32_t phase = 0; phase < phases; ++phase) {
    // Appended rather than added with +, which keeps g++ 12 from a false -Wrestrict warning.
    std::string layer = "L";
    layer.append(padded(phase)).append("/");
    auto& names = texts.operations.emplace_back();
    for (const auto& family : texts.families) names.push_back(std::string(layer).append(family));
    for (const char* other : {"exchange", "sync", "idle"}) {
      names.push_back(std::string(layer).append(other));
    }
    texts.phase_blocks.push_back(std::string("b").append(std::to_string(phase * 4)));
  }
  for (std::uint32_t size = 0; size < exchange_sizes; ++size) {
    texts.byte_counts.push_back(std::to_string(256U << size));
  }
  return texts;
}

std::size_t popular_kernel(const Texts& texts, Random& random) {
  const std::uint64_t draw = next(random) % texts.popularity.back();
  return static_cast<std::size_t>(std::ranges::upper_bound(texts.popularity, draw) -
                                  texts.popularity.begin());
}

// `cycles` varied by up to about ±6 %.
std::uint32_t jittered(Random& random, std::uint32_t cycles) {
  return cycles - cycles / 16 + below(random, cycles / 8 + 1);
}

// What one superstep runs on every tile.
struct Plan {
  std::uint32_t superstep = 0;
  std::vector<std::size_t> kernels;
  // Exchange bytes as an index into byte_counts, and the exchange's cycles; none when the
  // superstep has no room for an exchange.
  std::optional<std::uint32_t> exchange_size;
  std::uint32_t exchange_cycles = 0;
  std::uint32_t release_cycles = 0;
  std::optional<std::uint32_t> straggler;
};

// Fills in a step of the tile's superstep: kind, phase, epoch, operation and metadata.
CycleSample make_step(const BulkSynchronousShape& shape, const Texts& texts, const Plan& plan,
                      ProfileStepKind kind, std::uint32_t index) {
  CycleSample sample;
  auto& step = sample.step;
  const std::uint32_t program_phase = plan.superstep % std::max(shape.phases, 1U);
  const auto& operations = texts.operations[program_phase];
  const std::size_t others = texts.families.size();
  step.local_index = index;
  step.kind = kind;
  std::tie(step.phase, step.epoch) = phase_of(shape, plan.superstep, kind);
  switch (kind) {
    case ProfileStepKind::Exchange:
      step.operation = operations[others];
      step.metadata = {{"block", texts.phase_blocks[program_phase]},
                       {"bytes", texts.byte_counts[plan.exchange_size.value_or(0)]}};
      break;
    case ProfileStepKind::Synchronization:
      step.operation = operations[others + 1];
      step.metadata = {{"block", texts.phase_blocks[program_phase]}, {"reason", "barrier"}};
      break;
    case ProfileStepKind::Idle:
      step.operation = operations[others + 2];
      step.metadata = {{"block", texts.phase_blocks[program_phase]}, {"reason", "stall"}};
      break;
    case ProfileStepKind::Compute:
      break;
  }
  return sample;
}

CycleSample compute_step(const BulkSynchronousShape& shape, const Texts& texts, const Plan& plan,
                         std::size_t kernel, std::uint32_t index, Random& random) {
  CycleSample sample = make_step(shape, texts, plan, ProfileStepKind::Compute, index);
  const ProgramKernel& program = texts.kernels[kernel];
  auto& step = sample.step;
  step.kernel = program.name;
  step.operation =
      texts.operations[plan.superstep % std::max(shape.phases, 1U)][texts.family_of[kernel]];
  step.metadata = {{"block", program.blocks[below(random, 2)]},
                   {"kernelSpec", program.variants[below(random, 2)]}};
  return sample;
}

// Where a tile arrives at the barrier, and its compute cycles in the superstep.
struct Arrival {
  std::uint64_t offset = 0;
  std::uint64_t compute_cycles = 0;
};

// Appends a step lasting `cycles`, a few cycles after `offset`; returns its end.
std::uint64_t place(std::vector<CycleSample>& samples, CycleSample sample, std::uint64_t offset,
                    std::uint64_t cycles, Random& random, const BulkSynchronousShape& shape) {
  const std::uint64_t start = offset + below(random, shape.gap_cycles + 1);
  sample.start_cycle = static_cast<std::uint32_t>(start);
  sample.end_cycle = static_cast<std::uint32_t>(start + cycles);
  samples.push_back(std::move(sample));
  return start + cycles;
}

}  // namespace

std::vector<PlantedStraggler> planted_stragglers(const BulkSynchronousShape& shape) {
  // A straggler needs a compute step in its superstep.
  if (shape.samples_per_tile / superstep_count(shape) < 2) return {};
  // The first superstep is left out: the tiles' start skew decides who arrives last there.
  const std::uint32_t supersteps = superstep_count(shape) - 1;
  const std::uint32_t per_straggler = std::max(shape.straggler_barriers, 1U);
  const std::uint32_t count = std::min({shape.stragglers, shape.tiles, supersteps / per_straggler});
  std::vector<std::uint32_t> tiles(shape.tiles);
  std::iota(tiles.begin(), tiles.end(), 0U);
  Random random{shape.seed ^ 0x5851f42d4c957f2dULL};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::swap(tiles[i], tiles[i + below(random, shape.tiles - i)]);
  }
  std::vector<PlantedStraggler> planted;
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t j = 0; j < per_straggler; ++j) {
      const std::uint32_t superstep = 1 + i + j * count;
      const auto [phase, epoch] = phase_of(shape, superstep, ProfileStepKind::Synchronization);
      planted.push_back({tiles[i], superstep, phase, epoch});
    }
  }
  std::ranges::sort(planted, {}, &PlantedStraggler::superstep);
  return planted;
}

vessa_package::ProfileReport bulk_synchronous_report(const BulkSynchronousShape& shape) {
  const Texts texts = make_texts(shape);
  const std::uint32_t supersteps = superstep_count(shape);
  std::vector<std::optional<std::uint32_t>> straggler_at(supersteps);
  for (const auto& planted : planted_stragglers(shape))
    straggler_at[planted.superstep] = planted.tile;

  vessa_package::ProfileReport report;
  report.clock_hz = shape.clock_hz;
  report.tiles.resize(shape.tiles);
  std::vector<Random> tile_random(shape.tiles);
  std::vector<std::uint64_t> offset(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    report.tiles[t].physical_tile = t;
    report.tiles[t].samples.reserve(shape.samples_per_tile);
    tile_random[t].state = shape.seed ^ (0xd1b54a32d192ed03ULL * (std::uint64_t{t} + 1));
    offset[t] = below(tile_random[t], start_skew_cycles);
  }
  std::vector<Arrival> arrivals(shape.tiles);
  const std::uint32_t per_superstep = shape.samples_per_tile / supersteps;
  const std::uint32_t extra = shape.samples_per_tile % supersteps;
  for (std::uint32_t k = 0; k < supersteps; ++k) {
    const std::uint32_t steps = per_superstep + (k < extra ? 1U : 0U);
    if (steps == 0) break;
    // Every tile runs the same kernels and exchanges the same bytes.
    Random shared{shape.seed * 0x9e3779b97f4a7c15ULL + k};
    Plan plan;
    plan.superstep = k;
    plan.straggler = straggler_at[k];
    const std::uint32_t computes = steps >= 3 ? steps - 2 : steps - 1;
    for (std::uint32_t j = 0; j < computes; ++j)
      plan.kernels.push_back(popular_kernel(texts, shared));
    if (steps >= 3) {
      plan.exchange_size = below(shared, exchange_sizes);
      plan.exchange_cycles = jittered(shared, 300 + 8 * (256U << *plan.exchange_size) / 256);
    }
    plan.release_cycles = release_cycles + below(shared, release_spread);

    // Compute (and stalls) up to each tile's arrival; the straggler after all the others.
    const auto run_compute = [&](std::uint32_t t, std::optional<double> scale) {
      auto& samples = report.tiles[t].samples;
      Random& random = tile_random[t];
      const std::uint32_t speed_percent = 90 + below(random, 21);
      const bool stalls = !scale && computes >= 2 && chance(random, shape.idle_percent);
      const std::size_t run = stalls ? computes - 1 : computes;
      std::uint64_t at = offset[t];
      std::uint64_t computed = 0;
      for (std::size_t j = 0; j < run; ++j) {
        const std::uint32_t base = texts.kernels[plan.kernels[j]].base_cycles;
        const std::uint64_t cycles =
            scale ? static_cast<std::uint64_t>(
                        std::min(static_cast<double>(base) * *scale, longest_straggler_step)) +
                        1
                  : jittered(random, base * speed_percent / 100);
        const auto index = static_cast<std::uint32_t>(samples.size());
        at = place(samples, compute_step(shape, texts, plan, plan.kernels[j], index, random), at,
                   cycles, random, shape);
        computed += cycles;
      }
      if (stalls) {
        const std::uint64_t cycles = computed * (5 + below(random, 16)) / 100;
        const auto index = static_cast<std::uint32_t>(samples.size());
        at = place(samples, make_step(shape, texts, plan, ProfileStepKind::Idle, index), at, cycles,
                   random, shape);
      }
      arrivals[t] = {at + below(random, shape.gap_cycles + 1), computed};
    };
    std::uint64_t slowest_compute = 0;
    std::uint64_t last_arrival = 0;
    for (std::uint32_t t = 0; t < shape.tiles; ++t) {
      if (plan.straggler == t) continue;
      run_compute(t, std::nullopt);
      slowest_compute = std::max(slowest_compute, arrivals[t].compute_cycles);
      last_arrival = std::max(last_arrival, arrivals[t].offset);
    }
    if (plan.straggler) {
      // imbalance_percent of the slowest other tile's compute, and at least long enough to arrive
      // after every other tile, spread over its kernels by their typical cycles.
      const std::uint32_t t = *plan.straggler;
      std::uint64_t wanted =
          slowest_compute * std::clamp(shape.imbalance_percent, 100U, 100'000U) / 100;
      wanted = std::max(wanted, last_arrival + 1 - std::min(last_arrival, offset[t]));
      std::uint64_t typical = 0;
      for (const std::size_t kernel : plan.kernels) typical += texts.kernels[kernel].base_cycles;
      run_compute(t, typical == 0 ? 1.0
                                  : static_cast<double>(wanted + std::uint64_t{shape.gap_cycles} *
                                                                     computes) /
                                        static_cast<double>(typical));
      last_arrival = std::max(last_arrival, arrivals[t].offset);
    }

    // Every tile leaves the barrier at once, then exchanges.
    const std::uint64_t release = last_arrival + plan.release_cycles;
    for (std::uint32_t t = 0; t < shape.tiles; ++t) {
      auto& samples = report.tiles[t].samples;
      CycleSample sync = make_step(shape, texts, plan, ProfileStepKind::Synchronization,
                                   static_cast<std::uint32_t>(samples.size()));
      sync.start_cycle = static_cast<std::uint32_t>(arrivals[t].offset);
      sync.end_cycle = static_cast<std::uint32_t>(release);
      samples.push_back(std::move(sync));
      offset[t] = release;
      if (plan.exchange_size) {
        offset[t] = place(samples,
                          make_step(shape, texts, plan, ProfileStepKind::Exchange,
                                    static_cast<std::uint32_t>(samples.size())),
                          release, plan.exchange_cycles, tile_random[t], shape);
      }
    }
  }

  // Offsets so far; the common start goes shortly before the counter wraps.
  const std::uint32_t origin = 0U - wrap_after_cycles;
  for (auto& tile : report.tiles) {
    for (auto& sample : tile.samples) {
      sample.start_cycle += origin;
      sample.end_cycle += origin;
    }
  }
  return report;
}

}  // namespace vessa_generator
