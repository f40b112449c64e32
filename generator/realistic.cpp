#include "realistic.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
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
  // The two program blocks (indices into Program::blocks) that run the kernel.
  std::array<std::uint32_t, 2> blocks{};
  // Typical cycles of one invocation; short kernels are more common than long ones.
  std::uint32_t base_cycles = 0;
};

// Everything that every tile shares, built once so that a step copies prepared texts rather than
// formatting them.
struct Program {
  std::vector<Kernel> kernels;
  // Running sums of the kernels' weights 2^20 / rank (Zipf's law with exponent 1).
  std::vector<std::uint64_t> popularity;
  // phases * blocks_per_phase names "b<n>".
  std::vector<std::string> blocks;
  // Per phase: one compute operation per family, then "exchange", "sync" and "idle".
  std::vector<std::string> operations;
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

// The program does not depend on the seed: reports of different seeds are runs of one build, the
// way calibration pools them.
Program make_program(std::uint32_t kernel_count, std::uint32_t phase_count) {
  Random random{0x243f6a8885a308d3ULL};
  Program program;
  program.kernels.reserve(kernel_count);
  std::uint64_t total_weight = 0;
  for (std::uint32_t k = 0; k < kernel_count; ++k) {
    Kernel kernel;
    kernel.family = static_cast<std::uint32_t>(index_below(random, families.size()));
    kernel.name = joined(joined(families[kernel.family], "_"), padded(k));
    const std::string_view element_type = element_types[index_below(random, element_types.size())];
    for (auto& variant : kernel.variants) {
      variant = joined(element_type, widths[index_below(random, widths.size())]);
    }
    const std::uint32_t r = below(random, 1000);
    kernel.base_cycles = 100 + r * r / 50;  // 100 to about 20,000 cycles
    for (auto& block : kernel.blocks) block = below(random, phase_count * blocks_per_phase);
    program.kernels.push_back(std::move(kernel));
    total_weight += (std::uint64_t{1} << 20U) / (k + 1);
    program.popularity.push_back(total_weight);
  }
  for (std::uint32_t phase = 0; phase < phase_count; ++phase) {
    const std::string layer = joined(joined("L", padded(phase)), "/");
    for (std::uint32_t b = 0; b < blocks_per_phase; ++b) {
      program.blocks.push_back(joined("b", std::to_string(phase * blocks_per_phase + b)));
    }
    for (const auto family : families) program.operations.push_back(joined(layer, family));
    for (const std::string_view other : {"exchange", "sync", "idle"}) {
      program.operations.push_back(joined(layer, other));
    }
  }
  for (std::uint32_t bytes = 256; bytes <= 65536; bytes *= 2) {
    program.byte_counts.push_back(std::to_string(bytes));
  }
  for (std::uint32_t count = 1; count <= 8; ++count) {
    program.invocation_counts.push_back(std::to_string(count));
  }
  return program;
}

const Kernel& popular_kernel(const Program& program, Random& random) {
  const std::uint64_t draw = next(random) % program.popularity.back();
  const auto found = std::ranges::upper_bound(program.popularity, draw);
  return program.kernels[static_cast<std::size_t>(found - program.popularity.begin())];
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
std::uint64_t fill_tile(vessa_package::TileProfile& tile, const Program& program,
                        const RealisticShape& shape, std::uint32_t phase_count,
                        std::uint32_t epoch_count) {
  Random random{shape.seed ^ (0xd1b54a32d192ed03ULL * (std::uint64_t{tile.physical_tile} + 1))};
  // Load imbalance: some tiles run their steps faster than others.
  const std::uint32_t speed_percent = 85 + below(random, 31);
  std::uint64_t offset = below(random, start_skew_cycles);
  const std::uint64_t occurrences = std::uint64_t{phase_count} * epoch_count;
  const std::size_t operations_per_phase = families.size() + 3;

  tile.samples.resize(shape.samples_per_tile);
  for (std::uint32_t i = 0; i < shape.samples_per_tile; ++i) {
    auto& sample = tile.samples[i];
    auto& step = sample.step;
    const auto occurrence = static_cast<std::uint32_t>(i * occurrences / shape.samples_per_tile);
    step.local_index = i;
    step.phase = occurrence % phase_count;
    step.epoch = occurrence / phase_count;
    const std::size_t operation_base = step.phase * operations_per_phase;
    const std::string& phase_block =
        program.blocks[step.phase * blocks_per_phase + below(random, blocks_per_phase)];

    std::uint32_t cycles = 0;
    const std::uint32_t kind_draw = below(random, 100);
    if (kind_draw < 55) {
      const Kernel& kernel = popular_kernel(program, random);
      const std::uint32_t invocations = chance(random, 25) ? 1 + below(random, 8) : 0;
      const bool tagged = chance(random, 10);
      step.kind = vessa_package::ProfileStepKind::Compute;
      step.kernel = kernel.name;
      step.operation = program.operations[operation_base + kernel.family];
      step.metadata.reserve(2 + (invocations > 0 ? 1U : 0U) + (tagged ? 1U : 0U));
      add_entry(step, "block", program.blocks[kernel.blocks[below(random, 2)]]);
      add_entry(step, "kernelSpec", kernel.variants[below(random, 2)]);
      if (invocations > 0)
        add_entry(step, "invocations", program.invocation_counts[invocations - 1]);
      if (tagged) add_entry(step, "tag", std::string(tags[index_below(random, tags.size())]));
      cycles = jittered(random, kernel.base_cycles, speed_percent) * std::max(invocations, 1U);
    } else if (kind_draw < 75) {
      const bool tagged = chance(random, 10);
      step.kind = vessa_package::ProfileStepKind::Exchange;
      step.operation = program.operations[operation_base + families.size()];
      step.metadata.reserve(tagged ? 3 : 2);
      add_entry(step, "block", phase_block);
      const std::uint32_t size =
          below(random, static_cast<std::uint32_t>(program.byte_counts.size()));
      add_entry(step, "bytes", program.byte_counts[size]);
      if (tagged) add_entry(step, "tag", std::string(tags[index_below(random, tags.size())]));
      cycles = jittered(random, 300 + 64 * (std::uint32_t{1} << size) / 8, speed_percent);
    } else if (kind_draw < 92) {
      const bool repeated = chance(random, 20);
      step.kind = vessa_package::ProfileStepKind::Synchronization;
      step.operation = program.operations[operation_base + families.size() + 1];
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
      step.operation = program.operations[operation_base + families.size() + 2];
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
  const Program program = make_program(kernel_count, phase_count);

  vessa_package::ProfileReport report;
  report.clock_hz = shape.clock_hz;
  report.tiles.resize(shape.tiles);
  std::vector<std::uint64_t> tile_ends;
  tile_ends.reserve(shape.tiles);
  for (std::uint32_t t = 0; t < shape.tiles; ++t) {
    report.tiles[t].physical_tile = t;
    tile_ends.push_back(fill_tile(report.tiles[t], program, shape, phase_count, epoch_count));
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
  const Program program = make_program(std::max(kernels, 1U), std::max(phases, 1U));
  std::vector<ProgramKernel> listed;
  listed.reserve(program.kernels.size());
  for (const Kernel& kernel : program.kernels) {
    listed.push_back({kernel.name,
                      std::string(families[kernel.family]),
                      kernel.variants,
                      {program.blocks[kernel.blocks[0]], program.blocks[kernel.blocks[1]]},
                      kernel.base_cycles});
  }
  return listed;
}

}  // namespace vessa_generator
