// Large seeded reports shaped like a profiled run of a many-tile accelerator: the input of the
// benchmarks and of the command-line tool's `generate` command.
//
// The shape: every tile runs the same program of `phases` phases, repeated for `epochs` epochs, as
// a sequence of steps in execution order. About 55 % of the steps are compute steps whose kernel is
// drawn from `kernels` kernels with Zipf-like popularity (the k-th most popular kernel is drawn
// about 1/k as often as the first); the rest are exchange, synchronization and idle steps without
// a kernel. Every step carries 2 to 4 metadata entries ("block" and one of "kernelSpec", "bytes"
// or "reason", sometimes "invocations" and "tag"); a kernel runs in two program blocks only, so
// calibration finds a few thousand keys, as in a compiled program. Tiles start within a window of a
// few thousand cycles, run at slightly different speeds, and the common counter wraps around the
// time the median tile finishes, so about half the tiles' counters wrap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vessa_package/report.hpp"

namespace vessa_generator {

// The size of a realistic report. Zero kernels, phases or epochs count as one.
struct RealisticShape {
  // Tile entries, numbered 0 to tiles - 1.
  std::uint32_t tiles = 1472;
  // Samples on every tile.
  std::uint32_t samples_per_tile = 1000;
  // Distinct compute kernels.
  std::uint32_t kernels = 200;
  // Distinct program phases; every phase runs once per epoch.
  std::uint32_t phases = 50;
  std::uint32_t epochs = 3;
  // The report's clock in hertz.
  std::uint64_t clock_hz = 1'850'000'000;
  // Equal shapes give equal reports. Different seeds give different runs of the same program
  // (same kernels, operations and metadata texts), like several profiles of one build.
  std::uint64_t seed = 1;
  // Present: the lengths of compute and exchange steps vary by this seed instead, while `seed`
  // alone draws the program run and each tile's speed, so that different noise seeds are
  // repeated runs of one program on one machine.
  std::optional<std::uint64_t> noise_seed = std::nullopt;
  // Every sample of the kernel named `slower_kernel` takes `slower_percent` percent longer (its
  // tile's later samples start that much later), as a build that slowed one kernel would; the
  // random draws stay as they were, so the rest of the run is unchanged.
  std::string slower_kernel = {};
  std::uint32_t slower_percent = 0;
};

// The report of `shape`. Deterministic: depends on nothing but `shape`. Takes roughly a second per
// million samples in an optimised build, most of it for the memory (about 350 bytes a sample);
// time and memory grow with the samples, not with the kernels and phases they are drawn from.
[[nodiscard]] vessa_package::ProfileReport realistic_report(const RealisticShape& shape);

// One compute kernel of the program that realistic reports run, with the texts its steps carry.
struct ProgramKernel {
  // "<family>_<number>", such as "matmul_07", and its family, such as "matmul".
  std::string name;
  std::string family;
  // The two "kernelSpec" values and the two "block" values its steps carry.
  std::array<std::string, 2> variants;
  std::array<std::string, 2> blocks;
  // Typical cycles of one invocation.
  std::uint32_t base_cycles = 0;
};

// The kernels of the program of realistic reports of `kernels` kernels and `phases` phases (zero
// counts as one), most popular first: those reports draw the k-th about 1/k as often as the first.
[[nodiscard]] std::vector<ProgramKernel> program_kernels(std::uint32_t kernels,
                                                         std::uint32_t phases);

}  // namespace vessa_generator
