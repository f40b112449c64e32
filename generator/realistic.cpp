#include "realistic.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "random.hpp"

namespace vessa_generator {
namespace {

constexpr std::array<std::string_view, 10> families = {"matmul",    "conv",     "softmax", "gelu",
                                                       "layernorm", "reduce",   "add",     "gather",
                                                       "scatter",   "transpose"};
constexpr std::array<std::string_view, 3> element_types = {"f16", "f32", "i8"};
constexpr std::array<std::string_view, 4> widths = {"x32", "x64", "x128", "x256"};
constexpr std::array<std::string_view, 3> sync_reasons = {"barrier", "host", "stream"};
constexpr std::array<std::string_view, 4> tags = {"t0", "t1", "t2", "t3"};
// Program blocks per phase. The "block" metadata of a compute step names one of the two blocks
// that its kernel was placed in; other steps name a block of their phase.
constexpr std::uint32_t blocks_per_phase = 4;
// Largest start difference between two tiles, in cycles.
constexpr std::uint32_t start_skew_cycles = 4096;

struct Kernel {
  // "<family>_<number>"; every text here fits the short-string buffer, so copying it into a step
  // does not allocate.
  std::string name;
  std::uint32_t family = 0;
  // Two variants of the "kernelSpec" value, such as "f16x128".
  std::array<std::string, 2> variants;
  // The names of the two program blocks that run the kernel.
  std::array<std::string, 2> blocks;
  // Typical cycles of one invocation; short kernels are more common than long ones.
  std::uint32_t base_cycles = 0;
};

// The texts of one program phase.
struct PhaseTexts {
  // Its blocks_per_phase block names "b<n>".
  std::array<std::string, blocks_per_phase> blocks;
  // One compute operation per family, then "exchange", "sync" and "idle".
  std::vector<std::string> operations;
};

// Everything that every tile shares, made once so that a step copies prepared texts rather than
// formatting them. Only what the samples use is made: the phases that their positions fall in,
// and the kernels as they are first drawn, so that the memory grows with the samples written,
// not with the number of kernels and phases.
struct Program {
  std::uint32_t kernel_count = 1;
  std::uint32_t phase_count = 1;
  // Running sums of the kernels' weights 2^20 / rank (Zipf's law with exponent 1). Kernels past
  // rank 2^20 weigh nothing and are never drawn, so no sum is kept for them.
  std::vector<std::uint64_t> popularity;
  // The kernels drawn so far, by index.
  std::unordered_map<std::uint32_t, Kernel> kernels;
  // Per sample position on a tile: its phase, its epoch, and the index of its phase's texts.
  std::vector<std::uint32_t> phases;
  std::vector<std::uint32_t> epochs;
  std::vector<std::uint32_t> phase_texts;
  std::vector<PhaseTexts> texts;
  std::vector<std::string> byte_counts;
  // "1" to "8".
  std::vector<std::string> invocation_counts;
};

// The two texts one after the other. Appending, rather than `"literal" + std::string`, also keeps
// g++ 12 from a false -Wrestrict warning.
std::string joined(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size() + second.size());
  text.append(first).append(second);
  return text;
}

// Decimal with at least two digits.
std::string padded(std::uint32_t value) {
  const std::string text = std::to_string(value);
  return text.size() < 2 ? joined("0", text) : text;
}

// The stream that kernels are drawn from, and how many numbers each kernel takes of it: kernel k
// starts k * draws_per_kernel numbers in, so that it can be made alone.
constexpr std::uint64_t kernel_stream = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t draws_per_kernel = 7;
constexpr std::uint64_t stream_step = 0x9e3779b97f4a7c15ULL;

// Kernel `k` of the program. It does not depend on the seed: reports of different seeds are runs
// of one build, the way calibration pools them.
Kernel make_kernel(std::uint32_t k, std::uint32_t phase_count) {
  Random random{kernel_stream + std::uint64_t{k} * draws_per_kernel * stream_step};
  Kernel kernel;
  kernel.family = static_cast<std::uint32_t>(index_below(random, families.size()));
  kernel.name = joined(joined(families[kernel.family], "_"), padded(k));
  const std::string_view element_type = element_types[index_below(random, element_types.size())];
  for (auto& variant : kernel.variants) {
    variant = joined(element_type, widths[index_below(random, widths.size())]);
  }
  const std::uint32_t r = below(random, 1000);
  kernel.base_cycles = 100 + r * r / 50;  // 100 to about 20,000 cycles
  const std::uint64_t block_count = std::uint64_t{phase_count} * blocks_per_phase;
  for (auto& block : kernel.blocks) {
    block = joined("b", std::to_string(next(random) % block_count));
  }
  return kernel;
}

PhaseTexts make_phase_texts(std::uint32_t phase) {
  PhaseTexts texts;
  const std::string layer = joined(joined("L", padded(phase)), "/");
  for (std::uint32_t b = 0; b < blocks_per_phase; ++b) {
    texts.blocks[b] = joined("b", std::to_string(std::uint64_t{phase} * blocks_per_phase + b));
  }
  texts.operations.reserve(families.size() + 3);
  for (const auto family : families) texts.operations.push_back(joined(layer, family));
  for (const std::string_view other : {"exchange", "sync", "idle"}) {
    texts.operations.push_back(joined(layer, other));
  }
  return texts;
}

Program make_program(const RealisticShape& shape, std::uint32_t kernel_count,
                     std::uint32_t phase_count, std::uint32_t epoch_count) {
  Program program;
  program.kernel_count = kernel_count;
  program.phase_count = phase_count;
  constexpr std::uint32_t weighed_kernels = std::uint32_t{1} << 20U;
  const std::uint32_t weighed = std::min(kernel_count, weighed_kernels);
  program.popularity.reserve(weighed);
  std::uint64_t total_weight = 0;
  for (std::uint32_t k = 0; k < weighed; ++k) {
    total_weight += (std::uint64_t{1} << 20U) / (k + 1);
    program.popularity.push_back(total_weight);
  }
  // A tile's samples spread evenly over the occurrences of the phases, every tile alike.
  const std::uint64_t occurrences = std::uint64_t{phase_count} * epoch_count;
  std::unordered_map<std::uint32_t, std::uint32_t> text_index;
  program.phases.reserve(shape.samples_per_tile);
  program.epochs.reserve(shape.samples_per_tile);
  program.phase_texts.reserve(shape.samples_per_tile);
  for (std::uint32_t i = 0; i < shape.samples_per_tile; ++i) {
    const std::uint64_t occurrence = std::uint64_t{i} * occurrences / shape.samples_per_tile;
    const auto phase = static_cast<std::uint32_t>(occurrence % phase_count);
    program.phases.push_back(phase);
    program.epochs.push_back(static_cast<std::uint32_t>(occurrence / phase_count));
    const auto [known, added] =
        text_index.try_emplace(phase, static_cast<std::uint32_t>(program.texts.size()));
    if (added) program.texts.push_back(make_phase_texts(phase));
    program.phase_texts.push_back(known->second);
  }
  for (std::uint32_t bytes = 256; bytes <= 65536; bytes *= 2) {
    program.byte_counts.push_back(std::to_string(bytes));
  }
  for (std::uint32_t count = 1; count <= 8; ++count) {
    program.invocation_counts.push_back(std::to_string(count));
  }
  return program;
}

const Kernel& popular_kernel(Program& program, Random& random) {
  const std::uint64_t draw = next(random) % program.popularity.back();
  const auto found = std::ranges::upper_bound(program.popularity, draw);
  const auto k = static_cast<std::uint32_t>(found - program.popularity.begin());
  auto known = program.kernels.find(k);
  if (known == program.kernels.end()) {
    known = program.kernels.emplace(k, make_kernel(k, program.phase_count)).first;
  }
  return known->second;
}

// `cycles` scaled by a percentage and varied by up to about +-6 %.
std::uint32_t jittered(Random& random, std::uint32_t cycles, std::uint32_t speed_percent) {
  const std::uint32_t scaled = cycles * speed_percent / 100;
  return scaled - scaled / 16 + below(random, scaled / 8 + 1);
}

void add_entry(vessa_package::ProfileStep& step, std::string_view name, const std::string& value) {
  step.metadata.push_back({std::string(name), value});
}

// Fills one tile with samples whose cycle readings are still offsets from the common start; the
// caller moves them onto the counter afterwards. Returns the tile's end offset.
std::uint64_t fill_tile(vessa_package::TileProfile& tile, Program& program,
                        const RealisticShape& shape) {
  Random random{shape.seed ^ (0xd1b54a32d192ed03ULL * (std::uint64_t{tile.physical_tile} + 1))};
  // Load imbalance: some tiles run their steps faster than others.
  const std::uint32_t speed_percent = 85 + below(random, 31);
  std::uint64_t offset = below(random, start_skew_cycles);
  Random separate_noise{shape.noise_seed.value_or(0) ^
                        (0x9e3779b97f4a7c15ULL * (std::uint64_t{tile.physical_tile} + 1))};
  Random& noise = shape.noise_seed ? separate_noise : random;

  tile.samples.resize(shape.samples_per_tile);
  for (std::uint32_t i = 0; i < shape.samples_per_tile; ++i) {
    auto& sample = tile.samples[i];
    auto& step = sample.step;
    step.local_index = i;
    step.phase = program.phases[i];
    step.epoch = program.epochs[i];
    const PhaseTexts& texts = program.texts[program.phase_texts[i]];
    const std::string& phase_block = texts.blocks[below(random, blocks_per_phase)];

    std::uint32_t cycles = 0;
    const std::uint32_t kind_draw = below(random, 100);
    if (kind_draw < 55) {
      const Kernel& kernel = popular_kernel(program, random);
      const std::uint32_t invocations = chance(random, 25) ? 1 + below(random, 8) : 0;
      const bool tagged = chance(random, 10);
      step.kind = vessa_package::ProfileStepKind::Compute;
      step.kernel = kernel.name;
      step.operation = texts.operations[kernel.family];
      step.metadata.reserve(2 + (invocations > 0 ? 1U : 0U) + (tagged ? 1U : 0U));
      add_entry(step, "block", kernel.blocks[below(random, 2)]);
      add_entry(step, "kernelSpec", kernel.variants[below(random, 2)]);
      if (invocations > 0)
        add_entry(step, "invocations", program.invocation_counts[invocations - 1]);
      if (tagged) add_entry(step, "tag", std::string(tags[index_below(random, tags.size())]));
      cycles = jittered(noise, kernel.base_cycles, speed_percent) * std::max(invocations, 1U);
      if (shape.slower_percent != 0 && kernel.name == shape.slower_kernel) {
        cycles =
            static_cast<std::uint32_t>(std::uint64_t{cycles} * (100 + shape.slower_percent) / 100);
      }
    } else if (kind_draw < 75) {
      const bool tagged = chance(random, 10);
      step.kind = vessa_package::ProfileStepKind::Exchange;
      step.operation = texts.operations[families.size()];
      step.metadata.reserve(tagged ? 3 : 2);
      add_entry(step, "block", phase_block);
      const std::uint32_t size =
          below(random, static_cast<std::uint32_t>(program.byte_counts.size()));
      add_entry(step, "bytes", program.byte_counts[size]);
      if (tagged) add_entry(step, "tag", std::string(tags[index_below(random, tags.size())]));
      cycles = jittered(noise, 300 + 64 * (std::uint32_t{1} << size) / 8, speed_percent);
    } else if (kind_draw < 92) {
      const bool repeated = chance(random, 20);
      step.kind = vessa_package::ProfileStepKind::Synchronization;
      step.operation = texts.operations[families.size() + 1];
      step.metadata.reserve(repeated ? 3 : 2);
      add_entry(step, "block", phase_block);
      add_entry(step, "reason",
                std::string(sync_reasons[index_below(random, sync_reasons.size())]));
      if (repeated) add_entry(step, "invocations", program.invocation_counts[below(random, 8)]);
      // Waiting at a barrier takes anything from nothing to a few thousand cycles.
      cycles = chance(random, 2) ? 0 : below(random, 3000);
    } else {
      const bool tagged = chance(random, 10);
      step.kind = vessa_package::ProfileStepKind::Idle;
      step.operation = texts.operations[families.size() + 2];
      step.metadata.reserve(tagged ? 3 : 2);
      add_entry(step, "block", phase_block);
      add_entry(step, "reason", "stall");
      if (tagged) add_entry(step, "tag", std::string(tags[index_below(random, tags.size())]));
      cycles = 100 + below(random, 2000);
    }
    // Offsets stay far below 2^32 for any sensible shape; the caller wraps them onto the counter.
    sample.start_cycle = static_cast<std::uint32_t>(offset);
    sample.end_cycle = static_cast<std::uint32_t>(offset + cycles);
    offset += cycles + below(random, 16);  // a short gap before the next step
  }
  return offset;
}

}  // namespace

vessa_package::ProfileReport realistic_report(const RealisticShape& shape) {
  const std::uint32_t kernel_count = std::max(shape.kernels, 1U);
  const std::uint32_t phase_count = std::max(shape.phases, 1U);
  const std::uint32_t epoch_count = std::max(shape.epochs, 1U);
  Program program = make_program(shape, kernel_count, phase_count, epoch_count);

  vessa_package::ProfileReport report;
  report.clock_hz = shape.clock_hz;
  report.tiles.resize(shape.tiles);
  std::vector<std::uint64_t> tile_ends;
  tile_ends.reserve(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    report.tiles[t].physical_tile = t;
    tile_ends.push_back(fill_tile(report.tiles[t], program, shape));
  }

  // Place the common start so that the 32-bit counter wraps when the median tile finishes: the
  // faster half of the tiles ends before the wrap, the slower half wraps near its end.
  std::uint64_t median_end = 0;
  if (!tile_ends.empty()) {
    const auto middle = tile_ends.begin() + static_cast<std::ptrdiff_t>(tile_ends.size() / 2);
    std::ranges::nth_element(tile_ends, middle);
    median_end = *middle;
  }
  const auto origin = static_cast<std::uint32_t>(0 - median_end);
  for (auto& tile : report.tiles) {
    for (auto& sample : tile.samples) {
      sample.start_cycle += origin;
      sample.end_cycle += origin;
    }
  }
  return report;
}

std::vector<ProgramKernel> program_kernels(std::uint32_t kernels, std::uint32_t phases) {
  const std::uint32_t kernel_count = std::max(kernels, 1U);
  const std::uint32_t phase_count = std::max(phases, 1U);
  std::vector<ProgramKernel> listed;
  listed.reserve(kernel_count);
  for (std::uint32_t k = 0; k < kernel_count; ++k) {
    const Kernel kernel = make_kernel(k, phase_count);
    listed.push_back({kernel.name, std::string(families[kernel.family]), kernel.variants,
                      kernel.blocks, kernel.base_cycles});
  }
  return listed;
}

}  // namespace vessa_generator
