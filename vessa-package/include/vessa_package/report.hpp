// The in-memory profile report: what one profiled run recorded on every tile.
//
// A report is a tree of owned plain values. Callers fill it field by field; copies are deep and
// independent of their source. List order is significant: tiles in report order, each tile's
// samples in execution order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vessa_package {

// What a step does.
enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3,
};

// Direction of one exchange activity.
enum class ProfileExchangeActivityKind : std::uint8_t {
  Send = 0,
  Receive = 1,
};

// One send or receive interval of a step, in readings of the tile's cycle counter.
struct ProfileExchangeActivity {
  ProfileExchangeActivityKind kind{};
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const ProfileExchangeActivity&, const ProfileExchangeActivity&) = default;
};

// One name/value annotation of a step. Names need not be unique within a step.
struct ProfileMetadata {
  std::string name;
  std::string value;

  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

// The planned step that a sample executed.
struct ProfileStep {
  // Carried and copied; no analysis reads it.
  std::uint32_t local_index = 0;
  // Program phase of the step.
  std::uint32_t phase = 0;
  // With `phase`, identifies one occurrence of the phase.
  std::uint32_t epoch = 0;
  // Name of the operation the step executes.
  std::string operation;
  ProfileStepKind kind{};
  // Name of the compute kernel the step runs; empty when it runs none.
  std::string kernel;
  // Annotations in the order given.
  std::vector<ProfileMetadata> metadata;
  // Carried and copied; no analysis reads them.
  std::vector<ProfileExchangeActivity> exchange_activities;
  // Carried and copied; no analysis reads it.
  std::uint32_t exchange_event_cycles = 0;

  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

// One executed step on one tile, stamped with the tile's free-running 32-bit cycle counter.
// The step lasts (end_cycle - start_cycle) modulo 2^32 cycles: an end below the start means the
// counter wrapped during the step.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const CycleSample&, const CycleSample&) = default;
};

// The samples of one physical tile, in execution order.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;

  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

// One profiled run: every tile's samples and the tile clock in hertz (0 is accepted and turns
// every millisecond value into 0).
struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;

  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

}  // namespace vessa_package
