#include "vessa_profile/health.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "invocations.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;

constexpr std::uint64_t counter_period = std::uint64_t{1} << 32U;
// A forward distance on the counter circle this large or larger is a step backwards.
constexpr std::uint32_t half_period = std::uint32_t{1} << 31U;
constexpr std::uint32_t distant_starts = std::uint32_t{1} << 30U;

// The findings of every kind while the pass goes on.
class Findings {
 public:
  void add(FindingKind kind, FindingPlace place) {
    Finding& finding = of(kind);
    ++finding.count;
    if (finding.places.size() < kept_finding_places) finding.places.push_back(std::move(place));
  }

  // Whether a place of `kind` added now would be kept, so that a caller whose place costs texts
  // builds it only then.
  [[nodiscard]] bool keeps_place(FindingKind kind) const noexcept {
    return findings_[static_cast<std::size_t>(kind)].places.size() < kept_finding_places;
  }

  // Another place of a finding already counted.
  void add_place(FindingKind kind, FindingPlace place) {
    Finding& finding = of(kind);
    if (finding.places.size() < kept_finding_places) finding.places.push_back(std::move(place));
  }

  // As add, for a place that may come before places already kept: the pass found it late.
  void add_in_order(FindingKind kind, FindingPlace place) {
    Finding& finding = of(kind);
    ++finding.count;
    const auto before = [](const FindingPlace& left, const FindingPlace& right) {
      return std::tie(left.tile_index, left.sample_index) <
             std::tie(right.tile_index, right.sample_index);
    };
    finding.places.insert(std::ranges::upper_bound(finding.places, place, before),
                          std::move(place));
    if (finding.places.size() > kept_finding_places) finding.places.pop_back();
  }

  [[nodiscard]] ReportHealth take() {
    ReportHealth health;
    for (auto& finding : findings_) {
      if (finding.count != 0) health.findings.push_back(std::move(finding));
    }
    return health;
  }

 private:
  Finding& of(FindingKind kind) {
    Finding& finding = findings_[static_cast<std::size_t>(kind)];
    finding.kind = kind;
    return finding;
  }

  std::array<Finding, finding_kind_count> findings_;
};

[[nodiscard]] FindingPlace place(std::size_t tile_index, std::uint32_t physical_tile,
                                 std::optional<std::size_t> sample_index, std::string member = {},
                                 std::string detail = {}) {
  return {tile_index, physical_tile, sample_index, std::move(member), std::move(detail)};
}

// The kinds one tile runs in one phase occurrence, as bits of 1 << kind.
struct OccurrenceKinds {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  unsigned kinds = 0;
};

[[nodiscard]] unsigned kind_bit(const vessa_package::CycleSample& sample) noexcept {
  return 1U << static_cast<unsigned>(kind_of(sample));
}

// Tile entries whose physical number an earlier entry has, in report order.
[[nodiscard]] std::vector<std::size_t> repeated_tiles(const ProfileReport& report) {
  std::vector<std::pair<std::uint32_t, std::size_t>> numbers;
  numbers.reserve(report.tiles.size());
  for (std::size_t i = 0; i < report.tiles.size(); ++i) {
    numbers.emplace_back(report.tiles[i].physical_tile, i);
  }
  std::ranges::sort(numbers);
  std::vector<std::size_t> repeated;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i].first == numbers[i - 1].first) repeated.push_back(numbers[i].second);
  }
  std::ranges::sort(repeated);
  return repeated;
}

// The first "invocations" entry of a compute step with a kernel that calibration cannot read,
// or reads as 0, as its index in the metadata list.
[[nodiscard]] std::optional<std::size_t> unreadable_invocations(
    const vessa_package::ProfileStep& step) noexcept {
  for (std::size_t i = 0; i < step.metadata.size(); ++i) {
    if (step.metadata[i].name != invocations_name) continue;
    const auto stated = stated_invocations(step.metadata[i].value);
    if (stated && *stated != 0) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

[[nodiscard]] std::string missing_kind_detail(unsigned kind, const OccurrenceKinds& occurrence) {
  return std::string(kind_name(static_cast<StepKind>(kind))) + " in phase " +
         std::to_string(occurrence.phase) + "/" + std::to_string(occurrence.epoch);
}

}  // namespace

Severity severity(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::LongSample:
    case FindingKind::OutOfOrder:
    case FindingKind::Overlap:
    case FindingKind::DistantStarts:
    case FindingKind::LongerThanCounter:
    case FindingKind::DuplicateTile:
    case FindingKind::UnreadableInvocations:
      return Severity::Fault;
    case FindingKind::TileWithoutSamples:
    case FindingKind::ComputeWithoutKernel:
    case FindingKind::MissingKind:
      return Severity::Note;
  }
  return Severity::Note;
}

std::string_view finding_name(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::LongSample:
      return "long_sample";
    case FindingKind::OutOfOrder:
      return "out_of_order";
    case FindingKind::Overlap:
      return "overlap";
    case FindingKind::DistantStarts:
      return "distant_starts";
    case FindingKind::LongerThanCounter:
      return "longer_than_counter";
    case FindingKind::DuplicateTile:
      return "duplicate_tile";
    case FindingKind::UnreadableInvocations:
      return "unreadable_invocations";
    case FindingKind::TileWithoutSamples:
      return "tile_without_samples";
    case FindingKind::ComputeWithoutKernel:
      return "compute_without_kernel";
    case FindingKind::MissingKind:
      return "missing_kind";
  }
  return "";
}

std::string_view finding_effect(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::LongSample:
      return "its length takes over the span, the shares and its group's statistics, and pushes "
             "the rest of the run into a corner of every picture";
    case FindingKind::OutOfOrder:
      return "the sample is placed almost 2^32 cycles after its true start, which stretches the "
             "span and misplaces it at every instant";
    case FindingKind::Overlap:
      return "its tile counts as busy twice at once: active tiles read above 1 for one tile, and "
             "work and shares read high";
    case FindingKind::DistantStarts:
      return "the common origin judges first readings 2^31 cycles or more apart the wrong way "
             "round, which puts a whole tile about 2^32 cycles off";
    case FindingKind::LongerThanCounter:
      return "the counter period places these samples 2^32 cycles too early, on top of earlier "
             "ones; placing each tile's samples in execution order places them right";
    case FindingKind::DuplicateTile:
      return "tile filters and groups merge the entries, distinct tiles count them once and the "
             "tile count twice";
    case FindingKind::UnreadableInvocations:
      return "calibration counts the sample as one invocation, so its cycles per invocation "
             "read too high";
    case FindingKind::TileWithoutSamples:
      return "none: the tile counts among the report's tiles only";
    case FindingKind::ComputeWithoutKernel:
      return "none: queries group the sample as \"(no kernel)\" and calibration leaves it out";
    case FindingKind::MissingKind:
      return "none: the tile runs no step of that kind in that phase";
  }
  return "";
}

bool has_faults(const ReportHealth& health) noexcept {
  return std::ranges::any_of(health.findings, [](const Finding& finding) {
    return severity(finding.kind) == Severity::Fault;
  });
}

namespace {

// The earliest and latest first readings of the tiles, as signed distances from the first tile's.
struct FirstReadings {
  bool any = false;
  std::uint32_t reference = 0;
  std::int32_t earliest = 0;
  std::int32_t latest = 0;
  std::size_t earliest_tile = 0;
  std::size_t latest_tile = 0;

  void add(std::uint32_t start, std::size_t tile) {
    if (!any) {
      any = true;
      reference = start;
      earliest_tile = latest_tile = tile;
    }
    const auto delta = static_cast<std::int32_t>(start - reference);
    if (delta < earliest) std::tie(earliest, earliest_tile) = std::pair(delta, tile);
    if (delta > latest) std::tie(latest, latest_tile) = std::pair(delta, tile);
  }
};

// The longest sample below 2^31 cycles and the sum of all lengths: a sample longer than all others
// together is longer than half the sum, so it can only be the longest.
struct Lengths {
  std::uint64_t total_cycles = 0;
  std::uint64_t sample_count = 0;
  std::uint32_t longest = 0;
  std::size_t longest_tile = 0;
  std::size_t longest_sample = 0;
};

// The findings of one compute step: no kernel, or an invocation count calibration cannot read.
void check_compute_step(Findings& findings, const vessa_package::ProfileStep& step, std::size_t t,
                        std::uint32_t number, std::size_t s) {
  if (step.kind != ProfileStepKind::Compute) return;
  if (step.kernel.empty()) {
    findings.add(FindingKind::ComputeWithoutKernel, place(t, number, s, "step.kernel"));
    return;
  }
  const auto entry = unreadable_invocations(step);
  if (!entry) return;
  // Every compute step may have one: past the places kept, it is only counted.
  FindingPlace where;
  if (findings.keeps_place(FindingKind::UnreadableInvocations)) {
    where = place(t, number, s, "step.metadata[" + std::to_string(*entry) + "].value",
                  step.metadata[*entry].value);
  }
  findings.add(FindingKind::UnreadableInvocations, std::move(where));
}

// The findings of one tile's samples in execution order, which the tile's first sample starts as
// the timeline places it and each later one continues by the signed distance from the one before.
void check_samples(Findings& findings, const vessa_package::TileProfile& tile, std::size_t t,
                   std::uint32_t origin, bool everything, Lengths& lengths,
                   std::vector<OccurrenceKinds>& occurrences) {
  const std::uint32_t number = tile.physical_tile;
  auto placed =
      static_cast<std::int64_t>(timeline_offset(tile.samples.front().start_cycle, origin));
  for (std::size_t s = 0; s < tile.samples.size(); ++s) {
    const auto& sample = tile.samples[s];
    const std::uint32_t length = duration(sample);
    lengths.total_cycles += length;
    ++lengths.sample_count;
    if (length >= half_period) {
      findings.add(FindingKind::LongSample, place(t, number, s, "end_cycle"));
    } else if (length > lengths.longest) {
      lengths.longest = length;
      lengths.longest_tile = t;
      lengths.longest_sample = s;
    }
    if (s > 0) {
      const auto& previous = tile.samples[s - 1];
      const auto forward = static_cast<std::uint32_t>(sample.start_cycle - previous.start_cycle);
      if (forward >= half_period) {
        findings.add(FindingKind::OutOfOrder, place(t, number, s, "start_cycle"));
        placed -= static_cast<std::int64_t>(counter_period - forward);
      } else {
        if (forward < duration(previous)) {
          findings.add(FindingKind::Overlap, place(t, number, s, "start_cycle"));
        }
        placed += forward;
      }
      if (placed >= static_cast<std::int64_t>(counter_period)) {
        findings.add(FindingKind::LongerThanCounter, place(t, number, s, "start_cycle"));
      }
    }
    if (!everything) continue;
    check_compute_step(findings, sample.step, t, number, s);
    const auto& step = sample.step;
    if (occurrences.empty() || occurrences.back().phase != step.phase ||
        occurrences.back().epoch != step.epoch) {
      occurrences.push_back({step.phase, step.epoch, 0});
    }
    occurrences.back().kinds |= kind_bit(sample);
  }
}

// The kinds each phase occurrence runs on any tile, then what each tile that runs it lacks.
void find_missing_kinds(Findings& findings, const ProfileReport& report,
                        std::vector<std::vector<OccurrenceKinds>>& tile_occurrences) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, unsigned> occurrence_kinds;
  for (auto& occurrences : tile_occurrences) {
    std::ranges::sort(occurrences, {},
                      [](const OccurrenceKinds& o) { return std::pair(o.phase, o.epoch); });
    std::size_t kept = 0;
    for (const auto& occurrence : occurrences) {
      if (kept > 0 && occurrences[kept - 1].phase == occurrence.phase &&
          occurrences[kept - 1].epoch == occurrence.epoch) {
        occurrences[kept - 1].kinds |= occurrence.kinds;
      } else {
        occurrences[kept++] = occurrence;
      }
    }
    occurrences.resize(kept);
    for (const auto& occurrence : occurrences) {
      occurrence_kinds[{occurrence.phase, occurrence.epoch}] |= occurrence.kinds;
    }
  }
  for (std::size_t t = 0; t < tile_occurrences.size(); ++t) {
    for (const auto& occurrence : tile_occurrences[t]) {
      const unsigned missing =
          occurrence_kinds[{occurrence.phase, occurrence.epoch}] & ~occurrence.kinds;
      for (unsigned kind = 0; kind < step_kind_count; ++kind) {
        if ((missing & (1U << kind)) == 0) continue;
        FindingPlace where;
        if (findings.keeps_place(FindingKind::MissingKind)) {
          where = place(t, report.tiles[t].physical_tile, std::nullopt, {},
                        missing_kind_detail(kind, occurrence));
        }
        findings.add(FindingKind::MissingKind, std::move(where));
      }
    }
  }
}

}  // namespace

ReportHealth check_report(const ProfileReport& report, HealthScope scope) {
  Findings findings;
  const bool everything = scope == HealthScope::Everything;
  const std::uint32_t origin = cycle_origin(report);
  FirstReadings firsts;
  Lengths lengths;
  std::vector<std::vector<OccurrenceKinds>> tile_occurrences(everything ? report.tiles.size() : 0);
  std::vector<OccurrenceKinds> unused;
  const auto repeated = repeated_tiles(report);
  auto next_repeated = repeated.begin();

  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    if (next_repeated != repeated.end() && *next_repeated == t) {
      findings.add(FindingKind::DuplicateTile,
                   place(t, tile.physical_tile, std::nullopt, "physical_tile"));
      ++next_repeated;
    }
    if (tile.samples.empty()) {
      if (everything) {
        findings.add(FindingKind::TileWithoutSamples, place(t, tile.physical_tile, std::nullopt));
      }
      continue;
    }
    firsts.add(tile.samples.front().start_cycle, t);
    check_samples(findings, tile, t, origin, everything, lengths,
                  everything ? tile_occurrences[t] : unused);
  }

  // A long sample is one longer than all the others together, in a run long enough for that to
  // stand out; samples of 2^31 cycles or more are counted already.
  if (lengths.sample_count >= 3 && lengths.longest > lengths.total_cycles - lengths.longest) {
    const std::size_t t = lengths.longest_tile;
    findings.add_in_order(FindingKind::LongSample, place(t, report.tiles[t].physical_tile,
                                                         lengths.longest_sample, "end_cycle"));
  }
  if (firsts.any && static_cast<std::int64_t>(firsts.latest) - firsts.earliest >= distant_starts) {
    // One finding for the run, placed at the earliest and the latest tile.
    const std::size_t earliest = firsts.earliest_tile;
    const std::size_t latest = firsts.latest_tile;
    findings.add(FindingKind::DistantStarts,
                 place(earliest, report.tiles[earliest].physical_tile, 0, "start_cycle"));
    findings.add_place(FindingKind::DistantStarts,
                       place(latest, report.tiles[latest].physical_tile, 0, "start_cycle"));
  }
  if (everything) find_missing_kinds(findings, report, tile_occurrences);
  return findings.take();
}

}  // namespace vessa_profile
