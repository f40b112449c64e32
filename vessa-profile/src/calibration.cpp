#include "vessa_profile/calibration.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key_tree.hpp"
#include "percentile.hpp"
#include "prefetch.hpp"
#include "vessa_profile/sample.hpp"
#include "word_at.hpp"

namespace vessa_profile {
namespace {

constexpr std::string_view invocations_name = "invocations";

// The invocation count a value text stands for: an optional "+" then decimal digits only, at
// most 2^32 - 1. Anything else, and 0, counts as one invocation.
std::uint32_t invocation_count(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would accept a "-" sign and stop at the first non-digit.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count == 0) return 1;
  return count;
}

// What a metadata entry's name makes of it for calibration.
enum class Role : std::uint8_t { Dimension, Invocations, Label };

// Tells the three names apart by size first, so that most names cost one comparison of a size
// and none a call.
[[gnu::always_inline]] inline Role role_of(std::string_view name) noexcept {
  switch (name.size()) {
    case invocations_name.size():
      return name == invocations_name ? Role::Invocations : Role::Dimension;
    case std::string_view("reason").size():
      return name == "reason" ? Role::Label : Role::Dimension;
    case std::string_view("value").size():
      return name == "value" ? Role::Label : Role::Dimension;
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

// A key written as one byte string whose byte order is the key order: the kernel, then each
// entry's name and value, every text closed by the pair 00 01 and each 00 byte inside a text
// written as 00 FF. A text that ends sorts before any continuation of it (01 is below FF and
// below every other byte that can follow), the fields line up because equal prefixes hold equal
// texts, and a key with fewer entries is a prefix of one with more. So one comparison of two
// encodings does what the field-by-field comparison does, and equal encodings are equal keys.
// Every encoding ends on the byte 01, as the key tree needs.
struct Encoding {
  // Grows to the longest encoding written and keeps that room; only the first `size` bytes count,
  // and a 00 byte follows them.
  std::string buffer;
  std::size_t size = 0;
};

std::string_view text_of(const Encoding& encoding) noexcept {
  return {encoding.buffer.data(), encoding.size};
}

// True when the word holds a zero byte (Mycroft's test: subtracting 1 from each byte borrows
// into the top bit of a byte only where that byte or one below it was zero).
template <typename Word>
bool has_zero_byte(Word word) noexcept {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xff;  // 01 in every byte
  return static_cast<Word>((word - ones) & ~word & (ones << 7U)) != 0;
}

// Copies the text to `out` unless it holds a 00 byte, and says whether it did (`out` may be
// partly written when not). Up to 16 bytes, as names and values mostly are, a text moves as two
// overlapping words, read once for both the test and the copy, with no call and no loop.
template <typename Word>
bool copy_words(char* out, const char* in, std::size_t size) noexcept {
  const Word first = word_at<Word>(in);
  const Word last = word_at<Word>(in + size - sizeof(Word));
  if (has_zero_byte(first) || has_zero_byte(last)) return false;
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + size - sizeof(Word), &last, sizeof last);
  return true;
}

[[gnu::always_inline]] inline bool copy_plain(char* out, std::string_view text) noexcept {
  const std::size_t size = text.size();
  if (size > 16) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (has_zero_byte(word_at<std::uint64_t>(text.data() + at))) return false;
    }
    if (has_zero_byte(word_at<std::uint64_t>(text.data() + size - 8))) return false;
    std::memcpy(out, text.data(), size);
    return true;
  }
  if (size >= 8) return copy_words<std::uint64_t>(out, text.data(), size);
  if (size >= 4) return copy_words<std::uint32_t>(out, text.data(), size);
  for (std::size_t at = 0; at < size; ++at) {
    if (text[at] == '\0') return false;
    out[at] = text[at];
  }
  return true;
}

// The most bytes the text can take in an encoding: every byte doubled, and the closing pair.
std::size_t room_for(std::string_view text) noexcept { return 2 * text.size() + 2; }

// Writes the text's encoding at `out`, which has room_for(text) bytes, and returns its end.
[[gnu::always_inline]] inline char* put_text(char* out, std::string_view text) noexcept {
  if (copy_plain(out, text)) {
    out += text.size();
  } else {
    for (const char c : text) {
      *out++ = c;
      if (c == '\0') *out++ = '\xff';
    }
  }
  *out++ = '\0';
  *out++ = '\x01';
  return out;
}

// Grows the buffer to take `bytes` bytes of encoding and the 00 byte after them. Rare, so out of
// line.
[[gnu::noinline]] void grow(Encoding& encoding, std::size_t bytes) {
  encoding.buffer.resize(std::max(2 * encoding.buffer.size(), bytes + 1));
}

// Makes room for `bytes` bytes of encoding and returns where they begin. Past the encoding's end
// lies a 00 byte, which the key tree reads as the end of the key.
[[gnu::always_inline]] inline char* make_room(Encoding& encoding, std::size_t bytes) {
  if (encoding.buffer.size() < bytes + 1) grow(encoding, bytes);
  return encoding.buffer.data();
}

void close(Encoding& encoding, const char* end) noexcept {
  encoding.size = static_cast<std::size_t>(end - encoding.buffer.data());
  encoding.buffer[encoding.size] = '\0';
}

void encode_key(std::string_view kernel, const Entries& entries, Encoding& encoding) {
  std::size_t room = room_for(kernel);
  for (const auto& [name, value] : entries) room += room_for(name) + room_for(value);
  char* out = put_text(make_room(encoding, room), kernel);
  for (const auto& [name, value] : entries) {
    out = put_text(out, name);
    out = put_text(out, value);
  }
  close(encoding, out);
}

// Whether `first` < `second` by bytes. Names mostly differ in their first byte, which decides
// without a call.
bool ascends(std::string_view first, std::string_view second) noexcept {
  if (!first.empty() && !second.empty() && first.front() != second.front()) {
    return static_cast<unsigned char>(first.front()) < static_cast<unsigned char>(second.front());
  }
  return first < second;
}

// What one pass over a step's metadata gives.
struct StepReading {
  std::uint32_t invocations = 1;
  // False when the dimension names do not strictly ascend: the encoding is then incomplete, and
  // the entries must be sorted first.
  bool encoded = true;
};

// The step's invocation count, from its first "invocations" entry even when that value is
// unusable, and, when its dimension names come in strictly ascending order as they mostly do,
// its key encoding, in one pass over the entries.
StepReading read_step(const vessa_package::ProfileStep& step, Encoding& encoding) {
  std::size_t room = room_for(step.kernel);
  for (const auto& entry : step.metadata) room += room_for(entry.name) + room_for(entry.value);
  char* out = put_text(make_room(encoding, room), step.kernel);
  StepReading reading;
  bool counted = false;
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
    if (!reading.encoded) continue;
    if (previous.data() != nullptr && !ascends(previous, name)) {
      reading.encoded = false;
      continue;
    }
    out = put_text(out, name);
    out = put_text(out, entry.value);
    previous = name;
  }
  close(encoding, out);
  return reading;
}

CalibrationKey owned_key(std::string_view kernel, const Entries& entries) {
  CalibrationKey key{std::string(kernel), {}};
  for (const auto& [name, value] : entries) {
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  }
  return key;
}

// Shorter lists are selected by comparisons, whose mispredictions cost less there than clearing
// and scanning the ranges of a counting selection.
constexpr std::size_t counting_threshold = 256;

// The values at positions `positions` (ascending) of the ascending order of `cycles`, whose
// smallest and largest values are given, selected by counting them into up to 2,048 ranges of
// equal width between the two. `selection` is reused from one key to the next.
std::array<std::uint32_t, 2> counted_selection(std::span<const std::uint32_t> cycles,
                                               std::uint32_t smallest, std::uint32_t largest,
                                               std::array<std::size_t, 2> positions,
                                               RangeSelection& selection) {
  start_selection(selection, smallest, largest,
                  std::min(11U, static_cast<unsigned>(std::bit_width(cycles.size()))));
  const RangeCounter counter = range_counter(selection);
  for (const std::uint32_t value : cycles) count_value(counter, value);
  locate_ranges(selection, positions);
  const WantedRanges wanted = wanted_ranges(selection);
  for (const std::uint32_t value : cycles) gather_value(selection, wanted, value);
  return selected(selection);
}

// The same values for a shorter list, which it reorders, by selections that compare. The median
// lies at or before the 95th percentile, so it is selected from what stays before.
std::array<std::uint32_t, 2> compared_selection(std::span<std::uint32_t> cycles,
                                                std::array<std::size_t, 2> positions) {
  const auto first = cycles.begin() + static_cast<std::ptrdiff_t>(positions[0]);
  const auto second = cycles.begin() + static_cast<std::ptrdiff_t>(positions[1]);
  std::ranges::nth_element(cycles, second);
  std::ranges::nth_element(cycles.begin(), first, second);
  return {*first, *second};
}

// The cycle statistics of one key's counts, which it may reorder. Selection instead of a full
// sort: the values are the ones `percentile` reads from the ascending list.
CalibrationMeasurement measurement(CalibrationKey key, std::span<std::uint32_t> cycles,
                                   RangeSelection& selection) {
  const auto [smallest, largest] = std::ranges::minmax(cycles);
  const std::array<std::size_t, 2> positions = {percentile_index(cycles.size(), 50),
                                                percentile_index(cycles.size(), 95)};
  const auto selected = cycles.size() >= counting_threshold
                            ? counted_selection(cycles, smallest, largest, positions, selection)
                            : compared_selection(cycles, positions);
  return {std::move(key), cycles.size(), smallest, selected[0], selected[1], largest};
}

// Cycles per invocation, rounded up, so a merged step never reads as faster than it was.
std::uint32_t per_invocation(std::uint32_t cycles, std::uint32_t invocations) noexcept {
  return cycles / invocations + (cycles % invocations != 0 ? 1U : 0U);
}

// Qualifying samples wait in batches, so that their key searches can walk side by side.
constexpr std::size_t batch_size = 8;

// A qualifying sample waiting in a batch.
struct Pending {
  const vessa_package::CycleSample* sample = nullptr;
  std::uint32_t invocations = 1;
  Encoding encoding;
};

// Qualifying samples in the order they came, filled, then searched, then settled.
struct Batch {
  std::array<Pending, batch_size> pending;
  // Where each sample's search ended; meaningful only when `searched`.
  std::array<std::uint32_t, batch_size> nearest{};
  std::size_t size = 0;
  // False when the tree was empty at the search.
  bool searched = false;
};

// The working state of one calibration: the keys seen, numbered in order of first sight, each
// with its normalised cycle counts.
struct Pool {
  KeyTree tree;
  std::vector<CalibrationKey> keys;
  std::vector<std::vector<std::uint32_t>> counts;
  // The batch being filled, and the one before it, searched and waiting to be settled.
  std::array<Batch, 2> batches;
  std::size_t filling = 0;
  Entries entries;
};

// Searches the batch's keys in the tree as it stands, and requests the keys and count lists that
// the searches end at: they lie scattered over memory that the stream of samples keeps evicting.
void search(Pool& pool, Batch& batch) {
  batch.searched = key_count(pool.tree) != 0;
  if (!batch.searched) return;
  std::array<std::string_view, batch_size> probes;
  for (std::size_t i = 0; i < batch.size; ++i) probes[i] = text_of(batch.pending[i].encoding);
  nearest_keys(pool.tree, std::span(probes).first(batch.size), batch.nearest);
  for (std::size_t i = 0; i < batch.size; ++i) {
    __builtin_prefetch(key_text(pool.tree, batch.nearest[i]).data());
    const auto& counts = pool.counts[batch.nearest[i]];
    __builtin_prefetch(counts.data() + counts.size(), 1);
  }
}

// Adds the searched batch's samples to their keys, in the order they came, and empties it.
void settle(Pool& pool, Batch& batch) {
  for (std::size_t i = 0; i < batch.size; ++i) {
    const Pending& pending = batch.pending[i];
    const std::string_view probe = text_of(pending.encoding);
    std::uint32_t number = batch.nearest[i];
    // A miss searches again: a sample settled since the search may have added the key.
    if (!batch.searched || key_text(pool.tree, number) != probe) {
      number = key_number(pool.tree, probe);
    }
    const auto& step = pending.sample->step;
    if (number == pool.keys.size()) {
      dimension_entries(step, pool.entries);
      pool.keys.push_back(owned_key(step.kernel, pool.entries));
      pool.counts.emplace_back();
    }
    pool.counts[number].push_back(per_invocation(duration(*pending.sample), pending.invocations));
  }
  batch.size = 0;
}

// Searches the batch being filled, then settles the one before it, whose keys and count lists
// have had the time of a batch to arrive, and starts filling that one again.
void advance(Pool& pool) {
  Batch& searching = pool.batches[pool.filling];
  pool.filling = 1 - pool.filling;
  search(pool, searching);
  settle(pool, pool.batches[pool.filling]);
}

// Settles every sample still waiting.
void finish(Pool& pool) {
  advance(pool);
  settle(pool, pool.batches[1 - pool.filling]);
}

// Puts a qualifying sample in the batch being filled, and advances when it is full.
void add(Pool& pool, const vessa_package::CycleSample& sample) {
  Batch& batch = pool.batches[pool.filling];
  Pending& pending = batch.pending[batch.size];
  const StepReading reading = read_step(sample.step, pending.encoding);
  if (!reading.encoded) {
    dimension_entries(sample.step, pool.entries);
    encode_key(sample.step.kernel, pool.entries, pending.encoding);
  }
  pending.sample = &sample;
  pending.invocations = reading.invocations;
  if (++batch.size == batch_size) advance(pool);
}

}  // namespace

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
  if (std::ranges::any_of(reports,
                          [&](const auto& report) { return report.clock_hz != clock_hz; })) {
    return CalibrationError::ClockMismatch;
  }

  Pool pool;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      const auto& samples = tile.samples;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i];
        prefetch_sample_ahead(sample);
        // Compute samples read their step's metadata; requesting every step's costs less than
        // telling them apart ahead.
        if (i + metadata_prefetch_distance < samples.size()) {
          prefetch_metadata(samples[i + metadata_prefetch_distance].step);
        }
        const auto& step = sample.step;
        if (step.kind == vessa_package::ProfileStepKind::Compute && !step.kernel.empty()) {
          add(pool, sample);
        }
      }
    }
  }
  finish(pool);

  CalibrationDatabase database;
  database.target = std::string(target);
  database.build_id = std::string(build_id);
  database.clock_hz = clock_hz;
  // The tree gives the key order, whatever order the samples came in.
  database.measurements.reserve(pool.keys.size());
  RangeSelection selection;
  for (const std::uint32_t number : keys_in_order(pool.tree)) {
    database.measurements.push_back(
        measurement(std::move(pool.keys[number]), pool.counts[number], selection));
  }
  return database;
}

}  // namespace vessa_profile
