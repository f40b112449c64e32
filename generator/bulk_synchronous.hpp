// Large seeded reports of bulk-synchronous runs: every tile runs the same supersteps in program
// order, each one computing, then synchronizing until the slowest tile has arrived plus a short
// release (all tiles leave the barrier at once), then exchanging.
//
// The program is the realistic generator's (the same kernel names, blocks and kernelSpec values);
// a superstep runs the same kernels on every tile, drawn by their popularity, for each tile's own
// lengths: the kernel's typical cycles varied by up to ±10 % per tile and superstep and ±6 % per
// step, so that no tile is slower throughout. Some tiles stall in an idle step before a sync, and
// steps are a few cycles apart. Planted stragglers compute a given factor longer than the slowest
// other tile at chosen barriers. Tiles start within a window of a few thousand cycles, and the
// 32-bit counter wraps shortly after the start.
#pragma once

#include <cstdint>
#include <vector>

#include "vessa_package/report.hpp"

namespace vessa_generator {

// How the steps of a superstep are numbered.
enum class PhaseLayout : std::uint8_t {
  // Every step of superstep k: phase k mod phases, epoch k div phases.
  PerSuperstep,
  // By kind of step: exchange 0, compute 1, synchronization 2, idle 3; the epoch is k.
  PerKind,
};

// The size and character of a bulk-synchronous report. Zero kernels, phases or epochs count as
// one.
struct BulkSynchronousShape {
  // Tile entries, numbered 0 to tiles - 1.
  std::uint32_t tiles = 1472;
  // Samples on every tile, spread evenly over the supersteps: a superstep of one sample is a sync,
  // of two a compute step and a sync, of more also an exchange. Supersteps beyond one per sample
  // are left out.
  std::uint32_t samples_per_tile = 1000;
  std::uint32_t kernels = 200;
  // The program's phases; it runs phases * epochs supersteps.
  std::uint32_t phases = 50;
  std::uint32_t epochs = 3;
  PhaseLayout layout = PhaseLayout::PerSuperstep;
  // Planted stragglers: distinct tiles, each late at `straggler_barriers` barriers of its own,
  // where its compute lasts imbalance_percent / 100 times that of the slowest other tile (held to
  // 100 to 100,000).
  std::uint32_t stragglers = 0;
  std::uint32_t straggler_barriers = 5;
  std::uint32_t imbalance_percent = 300;
  // Chance in percent that a tile stalls before a sync, for 5 to 20 % of its compute.
  std::uint32_t idle_percent = 5;
  // Steps start up to this many cycles after the previous one ends.
  std::uint32_t gap_cycles = 16;
  std::uint64_t clock_hz = 1'850'000'000;
  std::uint64_t seed = 1;
};

// One planted straggler at one barrier.
struct PlantedStraggler {
  std::uint32_t tile = 0;
  // The barrier's superstep, and its (phase, epoch) in the shape's layout.
  std::uint32_t superstep = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;

  friend bool operator==(const PlantedStraggler&, const PlantedStraggler&) = default;
};

// Where the shape plants its stragglers, by superstep: as many as the tiles and supersteps allow
// (each tile once, each superstep at most once, never the first), none when supersteps have fewer
// than two samples. Depends on nothing but the shape.
[[nodiscard]] std::vector<PlantedStraggler> planted_stragglers(const BulkSynchronousShape& shape);

// The report of `shape`. Deterministic: depends on nothing but `shape`.
[[nodiscard]] vessa_package::ProfileReport bulk_synchronous_report(
    const BulkSynchronousShape& shape);

}  // namespace vessa_generator
