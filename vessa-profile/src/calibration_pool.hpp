// The accumulating state of a calibration: reports are added one at a time, pools of separate
// reports merge, and the finished pool is the database. What it finishes into depends only on
// the samples added, not on the order of reports, tiles, samples or merges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe_table.hpp"
#include "range_selection.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_profile {

// Every key seen, each with the per-invocation cycle counts of its samples, and the clock that
// every added report shares.
class CalibrationPool {
 public:
  // Adds the report's Compute samples that name a kernel. False, and nothing added, when the
  // report's clock differs from that of the reports added before.
  bool add(const vessa_package::ProfileReport& report);

  // Adds everything `other` holds. False, and nothing added, when both hold reports at
  // different clocks.
  bool merge(const CalibrationPool& other);

  // The database of everything added, keys in ascending order; NoProfiles when no report was
  // added. Consumes the pool.
  [[nodiscard]] CalibrationResult finish(std::string_view target, std::string_view build_id) &&;

  // Every key added, in ascending key order, each with its counts in the order they came.
  // Consumes the pool.
  [[nodiscard]] std::vector<PartialKey> take_keys() &&;

 private:
  // The index entry of a key: its text's hash, compared before the text itself.
  struct KeySlot {
    std::uint64_t hash = 0;
    // One more than the key's position; 0 marks a free slot.
    std::uint32_t number = 0;
  };

  // Whether the clock of a report being added agrees; takes it on for the first.
  bool accept_clock(std::uint64_t clock_hz);

  // The text of the key at `position`.
  [[nodiscard]] std::string_view key_text(std::uint32_t position) const noexcept;

  // The position of the key whose text is `text` (of hash `hash`); a key seen for the first time
  // is added, its owned form built by `make_key()`.
  template <typename MakeKey>
  std::uint32_t position_of(std::string_view text, std::uint64_t hash, const MakeKey& make_key);

  // Absent until the first report is added.
  std::optional<std::uint64_t> clock_hz_;
  // The keys by text. A key's text is its kernel, then each dimension entry's name and value in
  // ascending name order, each text written as its size and its bytes: the sizes tell where each
  // text ends, so equal texts are equal keys and the other way round.
  ProbeTable<KeySlot> index_;
  // Every key's text, one after another; key i's ends at text_ends_[i]. Its hash, for merging.
  std::string texts_;
  std::vector<std::size_t> text_ends_;
  std::vector<std::uint64_t> hashes_;
  // By position, in order of first sight: each key's owned form and its counts.
  std::vector<CalibrationKey> keys_;
  std::vector<std::vector<std::uint32_t>> counts_;
  // Scratch room for the key text of the sample in hand, kept from sample to sample.
  std::string text_;
  // Scratch room for sorting a step's entries, kept from step to step.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

// The database at `clock_hz` of `keys`, which ascend without repeats; keys without counts are
// left out. Reorders each key's counts and frees them as it goes. The one finishing step of
// calibrate_profiles and of partial calibrations, so that both give the same database.
[[nodiscard]] CalibrationDatabase finished_database(std::uint64_t clock_hz,
                                                    std::vector<PartialKey>&& keys,
                                                    std::string_view target,
                                                    std::string_view build_id);

}  // namespace vessa_profile
