#include "vessa_profile/calibration.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calibration_pool.hpp"
#include "invocations.hpp"
#include "prefetch.hpp"
#include "vessa_profile/sample.hpp"
#include "word_at.hpp"

namespace vessa_profile {
namespace {

// What a metadata entry's name makes of it for calibration.
enum class Role : std::uint8_t { Dimension, Invocations, Label };

// Tells the three names apart by size first, so that most names cost one comparison of a size
// and none a call.
[[gnu::always_inline]] inline Role role_of(std::string_view name) noexcept {
  switch (name.size()) {
    case invocations_name.size():
      return same_text(name, invocations_name) ? Role::Invocations : Role::Dimension;
    case std::string_view("reason").size():
      return same_text(name, "reason") ? Role::Label : Role::Dimension;
    case std::string_view("value").size():
      return same_text(name, "value") ? Role::Label : Role::Dimension;
    default:
      return Role::Dimension;
  }
}

using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

// Fills `entries` with the step's dimension entries in ascending name order, of a repeated name
// the last. Steps carry a handful of entries, so an insertion into the sorted list is cheapest;
// `entries` keeps its capacity from sample to sample.
void dimension_entries(const vessa_package::ProfileStep& step, Entries& entries) {
  entries.clear();
  for (const auto& entry : step.metadata) {
    if (role_of(entry.name) != Role::Dimension) continue;
    const std::string_view name = entry.name;
    const auto at = std::ranges::lower_bound(entries, name, {}, &Entries::value_type::first);
    if (at != entries.end() && at->first == name) {
      at->second = entry.value;
    } else {
      entries.insert(at, {name, entry.value});
    }
  }
}

// The most bytes a text takes in a key text: its size in at most 10 bytes of 7 bits, then its
// bytes.
std::size_t room_for(std::string_view text) noexcept { return 10 + text.size(); }

// Writes a key text into room made for it and hashes it on the way, from the words it copies:
// reading back bytes just stored a few at a time would stall on every word.
class KeyWriter {
 public:
  explicit KeyWriter(char* out) noexcept : begin_(out), out_(out) {}

  // Appends the text as its size, 7 bits a byte with the top bit set on every byte but the last
  // (so that no size is the beginning of another), then its bytes. Up to 16 bytes, as names and
  // values mostly are, the bytes move as two overlapping words, with no call and no loop.
  [[gnu::always_inline]] void put(std::string_view text) noexcept {
    const std::size_t size = text.size();
    fold(size);
    for (std::size_t rest = size; true; rest >>= 7U) {
      if (rest < 0x80) {
        *out_++ = static_cast<char>(rest);
        break;
      }
      *out_++ = static_cast<char>((rest & 0x7FU) | 0x80U);
    }
    const char* const in = text.data();
    if (size >= 8) {
      for (std::size_t at = 0; at + 8 < size; at += 8) copy_word<std::uint64_t>(in, at);
      copy_word<std::uint64_t>(in, size - 8);
    } else if (size >= 4) {
      const auto first = word_at<std::uint32_t>(in);
      const auto last = word_at<std::uint32_t>(in + size - 4);
      std::memcpy(out_, &first, sizeof first);
      std::memcpy(out_ + size - 4, &last, sizeof last);
      fold(first | std::uint64_t{last} << 32U);
    } else if (size > 0) {
      std::uint64_t word = 0;
      for (std::size_t at = 0; at < size; ++at) {
        out_[at] = in[at];
        word = word << 8U | static_cast<unsigned char>(in[at]);
      }
      fold(word);
    }
    out_ += size;
  }

  [[nodiscard]] std::string_view text() const noexcept {
    return {begin_, static_cast<std::size_t>(out_ - begin_)};
  }

  // The same for equal texts; the key index's hash.
  [[nodiscard]] std::uint64_t hash() const noexcept {
    return mix(state_, static_cast<std::uint64_t>(out_ - begin_));
  }

 private:
  // The word's product with the multiplier does not wait for the state, so the words' folds
  // overlap; only a rotation and an addition chain them. hash() mixes the whole at the end.
  void fold(std::uint64_t word) noexcept {
    state_ = std::rotl(state_, 23) + word * hash_multiplier;
  }

  // Copies and folds the word of `in` at `at`, which the text holds whole.
  template <typename Word>
  [[gnu::always_inline]] void copy_word(const char* in, std::size_t at) noexcept {
    const Word word = word_at<Word>(in + at);
    std::memcpy(out_ + at, &word, sizeof word);
    fold(word);
  }

  char* begin_;
  char* out_;
  std::uint64_t state_ = 0;
};

// Grows `buffer` to take `bytes` bytes. Rare, so out of line.
[[gnu::noinline]] void grow(std::string& buffer, std::size_t bytes) {
  buffer.resize(std::max(2 * buffer.size(), bytes));
}

// A text of a key being written: room for `bytes` bytes, kept from key to key.
[[gnu::always_inline]] inline char* make_room(std::string& buffer, std::size_t bytes) {
  if (buffer.size() < bytes) grow(buffer, bytes);
  return buffer.data();
}

// A key's text and its hash.
struct WrittenKey {
  std::string_view text;
  std::uint64_t hash = 0;
};

// The key text of a kernel and its dimension entries, in `buffer`.
WrittenKey write_key(std::string_view kernel, const Entries& entries, std::string& buffer) {
  std::size_t room = room_for(kernel);
  for (const auto& [name, value] : entries) room += room_for(name) + room_for(value);
  KeyWriter writer(make_room(buffer, room));
  writer.put(kernel);
  for (const auto& [name, value] : entries) {
    writer.put(name);
    writer.put(value);
  }
  return {writer.text(), writer.hash()};
}

// Whether `first` < `second` by bytes. Names mostly differ in their first bytes, which decide
// without a call.
bool ascends(std::string_view first, std::string_view second) noexcept {
  const std::size_t common = std::min(first.size(), second.size());
  for (std::size_t at = 0; at < common; ++at) {
    if (first[at] != second[at]) {
      return static_cast<unsigned char>(first[at]) < static_cast<unsigned char>(second[at]);
    }
  }
  return first.size() < second.size();
}

// What one pass over a step's metadata gives.
struct StepReading {
  std::uint32_t invocations = 1;
  // The step's key, or an empty text when its dimension names do not strictly ascend and the
  // entries must be sorted first.
  WrittenKey key;
};

// The step's invocation count, from its first "invocations" entry even when that value is
// unusable, and, when its dimension names come in strictly ascending order as they mostly do,
// its key in `buffer`, in one pass over the entries.
StepReading read_step(const vessa_package::ProfileStep& step, std::string& buffer) {
  std::size_t room = room_for(step.kernel);
  for (const auto& entry : step.metadata) room += room_for(entry.name) + room_for(entry.value);
  KeyWriter writer(make_room(buffer, room));
  writer.put(step.kernel);
  StepReading reading;
  bool counted = false;
  bool ascending = true;
  std::string_view previous;
  for (const auto& entry : step.metadata) {
    const std::string_view name = entry.name;
    switch (role_of(name)) {
      case Role::Invocations:
        if (!counted) reading.invocations = invocation_count(entry.value);
        counted = true;
        continue;
      case Role::Label:
        continue;
      case Role::Dimension:
        break;
    }
    if (previous.data() != nullptr && !ascends(previous, name)) ascending = false;
    writer.put(name);
    writer.put(entry.value);
    previous = name;
  }
  if (ascending) reading.key = {writer.text(), writer.hash()};
  return reading;
}

CalibrationKey owned_key(std::string_view kernel, const Entries& entries) {
  CalibrationKey key{std::string(kernel), {}};
  for (const auto& [name, value] : entries) {
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  }
  return key;
}

// Room for this many counts comes with every new key, so that the lists of the common keys
// skip the first rounds of growth, each an allocation and a copy.
constexpr std::size_t first_counts = 256;

// Cycles per invocation, rounded up, so a merged step never reads as faster than it was.
std::uint32_t per_invocation(std::uint32_t cycles, std::uint32_t invocations) noexcept {
  return cycles / invocations + (cycles % invocations != 0 ? 1U : 0U);
}

// The cycle statistics of one key's counts, which it may reorder. Selection instead of a full
// sort: the values are the ones `percentile` reads from the ascending list.
CalibrationMeasurement measurement(CalibrationKey key, std::span<std::uint32_t> cycles,
                                   RangeSelection& selection) {
  const auto [smallest, largest] = std::ranges::minmax(cycles);
  const std::array<std::size_t, 2> positions = {percentile_index(cycles.size(), 50),
                                                percentile_index(cycles.size(), 95)};
  const auto selected = select_two(cycles, smallest, largest, positions, selection);
  return {std::move(key), cycles.size(), smallest, selected[0], selected[1], largest};
}

}  // namespace

bool CalibrationPool::accept_clock(std::uint64_t clock_hz) {
  if (!clock_hz_) clock_hz_ = clock_hz;
  return *clock_hz_ == clock_hz;
}

std::string_view CalibrationPool::key_text(std::uint32_t position) const noexcept {
  const std::size_t begin = position == 0 ? 0 : text_ends_[position - 1];
  return std::string_view(texts_).substr(begin, text_ends_[position] - begin);
}

template <typename MakeKey>
std::uint32_t CalibrationPool::position_of(std::string_view text, std::uint64_t hash,
                                           const MakeKey& make_key) {
  KeySlot& slot = index_.find(hash, [&](const KeySlot& candidate) {
    return candidate.hash == hash && same_text(key_text(candidate.number - 1), text);
  });
  if (slot.number != 0) return slot.number - 1;
  // Positions are 32-bit: a pool of 2^32 - 1 keys would hold hundreds of gigabytes of them.
  if (keys_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("calibration: too many distinct keys");
  }
  const auto position = static_cast<std::uint32_t>(keys_.size());
  texts_.append(text);
  text_ends_.push_back(texts_.size());
  hashes_.push_back(hash);
  keys_.push_back(make_key());
  counts_.emplace_back().reserve(first_counts);
  index_.insert(slot, hash, {hash, position + 1},
                [](const KeySlot& stored) { return stored.hash; });
  return position;
}

bool CalibrationPool::add(const vessa_package::ProfileReport& report) {
  if (!accept_clock(report.clock_hz)) return false;
  for (const auto& tile : report.tiles) {
    const auto& samples = tile.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto& sample = samples[i];
      prefetch_sample_ahead(sample);
      // Compute samples read their step's metadata; prefetching every step's costs less than
      // telling them apart ahead.
      if (i + metadata_prefetch_distance < samples.size()) {
        prefetch_metadata(samples[i + metadata_prefetch_distance].step);
      }
      const auto& step = sample.step;
      if (step.kind != vessa_package::ProfileStepKind::Compute || step.kernel.empty()) continue;
      StepReading reading = read_step(step, text_);
      if (reading.key.text.empty()) {
        dimension_entries(step, entries_);
        reading.key = write_key(step.kernel, entries_, text_);
      }
      const std::uint32_t position = position_of(reading.key.text, reading.key.hash, [&] {
        dimension_entries(step, entries_);
        return owned_key(step.kernel, entries_);
      });
      counts_[position].push_back(per_invocation(duration(sample), reading.invocations));
    }
  }
  return true;
}

bool CalibrationPool::merge(const CalibrationPool& other) {
  // A pool merged with itself reads what it writes: merge a copy.
  if (&other == this) return merge(CalibrationPool(other));
  if (!other.clock_hz_) return true;
  if (!accept_clock(*other.clock_hz_)) return false;
  for (std::uint32_t key = 0; key < other.keys_.size(); ++key) {
    const std::uint32_t position =
        position_of(other.key_text(key), other.hashes_[key], [&] { return other.keys_[key]; });
    auto& counts = counts_[position];
    counts.insert(counts.end(), other.counts_[key].begin(), other.counts_[key].end());
  }
  return true;
}

std::vector<PartialKey> CalibrationPool::take_keys() && {
  // Keys in ascending order, whatever order the samples came in.
  std::vector<std::uint32_t> order(keys_.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(
      order, [&](std::uint32_t left, std::uint32_t right) { return keys_[left] < keys_[right]; });
  std::vector<PartialKey> keys;
  keys.reserve(keys_.size());
  for (const std::uint32_t position : order) {
    keys.push_back({std::move(keys_[position]), std::move(counts_[position])});
  }
  return keys;
}

CalibrationResult CalibrationPool::finish(std::string_view target, std::string_view build_id) && {
  if (!clock_hz_) return CalibrationError::NoProfiles;
  const std::uint64_t clock_hz = *clock_hz_;
  return finished_database(clock_hz, std::move(*this).take_keys(), target, build_id);
}

CalibrationDatabase finished_database(std::uint64_t clock_hz, std::vector<PartialKey>&& keys,
                                      std::string_view target, std::string_view build_id) {
  CalibrationDatabase database;
  database.target = std::string(target);
  database.build_id = std::string(build_id);
  database.clock_hz = clock_hz;
  database.measurements.reserve(keys.size());
  RangeSelection selection;
  for (auto& [key, counts] : keys) {
    if (counts.empty()) continue;
    database.measurements.push_back(measurement(std::move(key), counts, selection));
    counts = {};
  }
  return database;
}

std::string_view message(CalibrationError error) noexcept {
  switch (error) {
    case CalibrationError::NoProfiles:
      return "at least one profile is required";
    case CalibrationError::ClockMismatch:
      return "profile clock frequencies differ";
  }
  return "unknown calibration error";
}

CalibrationResult calibrate_profiles(std::span<const vessa_package::ProfileReport> reports,
                                     std::string_view target, std::string_view build_id) {
  if (reports.empty()) return CalibrationError::NoProfiles;
  const std::uint64_t clock_hz = reports.front().clock_hz;
  // Both failures are found before any sample is read.
  if (std::ranges::any_of(reports,
                          [&](const auto& report) { return report.clock_hz != clock_hz; })) {
    return CalibrationError::ClockMismatch;
  }
  CalibrationPool pool;
  for (const auto& report : reports) pool.add(report);
  return std::move(pool).finish(target, build_id);
}

}  // namespace vessa_profile
