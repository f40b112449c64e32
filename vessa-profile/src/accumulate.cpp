#include "accumulate.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <limits>
#include <utility>

#include "word_at.hpp"

namespace vessa_profile {
namespace {

constexpr std::string_view no_kernel = "(no kernel)";
constexpr std::string_view missing = "(missing)";
// The smallest table of the group index and of the phase numbering.
constexpr std::size_t first_table_size = 16;

// Writes `value` in plain decimal at `out` and returns the end.
char* write_decimal(char* out, char* limit, std::uint32_t value) noexcept {
  return std::to_chars(out, limit, value).ptr;
}

std::string decimal(std::uint32_t value) {
  NameBuffer buffer{};
  return {buffer.data(), write_decimal(buffer.data(), buffer.data() + buffer.size(), value)};
}

std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
std::string_view metadata_value(const vessa_package::ProfileStep& step,
                                std::string_view key) noexcept {
  const auto found =
      std::ranges::find_if(step.metadata, [&](const auto& entry) { return entry.name == key; });
  return found == step.metadata.end() ? missing : std::string_view(found->value);
}

// As group_identity; here so that the per-sample path can inline it.
inline GroupIdentity identity_of(const Query& query, std::uint32_t tile,
                                 const vessa_package::CycleSample& sample) noexcept {
  const auto& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return {{}, static_cast<std::uint64_t>(kind_of(sample))};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? no_kernel : std::string_view(step.kernel), 0};
    case GroupBy::Operation:
      return {step.operation, 0};
    case GroupBy::Phase:
      return {{}, std::uint64_t{step.phase} << 32U | step.epoch};
    case GroupBy::Tile:
      return {{}, tile};
    case GroupBy::Metadata:
      return {metadata_value(step, metadata_key(query)), 0};
  }
  return {};
}

// The slot where the probe for `hash` starts in a table of `size` slots, a power of two of at
// least 2: the top bits of hash * 2^64 / golden ratio (Fibonacci hashing, Knuth, TAOCP vol. 3,
// 6.4), which spreads even keys that differ only in their low bits, such as tile numbers.
std::size_t home_slot(std::uint64_t hash, std::size_t size) noexcept {
  constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;
  const auto bits = static_cast<unsigned>(std::countr_zero(size));
  return static_cast<std::size_t>((hash * golden) >> (64U - bits));
}

bool is_free(const NumberedSlot& slot) noexcept { return slot.number == 0; }

// Linear probing (Knuth, TAOCP vol. 3, 6.4, algorithm L) in a table with a free slot: the slot
// that `holds_key` recognises, or else the free slot where the key belongs. A slot's key is the
// hash it was probed for.
template <typename HoldsKey>
NumberedSlot& probe(std::vector<NumberedSlot>& table, std::uint64_t hash,
                    HoldsKey holds_key) noexcept {
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = home_slot(hash, table.size());; i = (i + 1) & mask) {
    if (is_free(table[i]) || holds_key(table[i])) return table[i];
  }
}

// Doubles the table (of distinct keys) unless one more key still leaves it at most half full, so
// that probes stay short and always end.
void make_room(std::vector<NumberedSlot>& table, std::size_t keys) {
  if (2 * (keys + 1) <= table.size()) return;
  std::vector<NumberedSlot> larger(std::max(2 * table.size(), first_table_size));
  for (const NumberedSlot& slot : table) {
    if (!is_free(slot)) probe(larger, slot.key, [](const NumberedSlot&) { return false; }) = slot;
  }
  table.swap(larger);
}

inline bool same_words(const TextWords& left, const TextWords& right) noexcept {
  return ((left.low ^ right.low) | (left.high ^ right.high)) == 0;
}

// A hash of a text, a word at a time and inline: group names are short, and a call into the
// library's general-purpose string hash costs more than hashing them here. Texts of 4 to 16 bytes
// take their four words, `words` (see four_words), multiplied as two independent halves so that
// the two multiplications run side by side; longer texts fold in a word at a time. Only the
// index's probe positions depend on it.
std::uint64_t text_hash(std::string_view text, const TextWords& words) noexcept {
  constexpr std::uint64_t first_multiplier = 0xff51afd7ed558ccdULL;  // MurmurHash3's finaliser
  constexpr std::uint64_t second_multiplier = 0xc4ceb9fe1a85ec53ULL;
  const std::size_t size = text.size();
  std::uint64_t first = size;
  std::uint64_t second = 0;
  if (four_word_size(size)) {
    first ^= words.low;
    second = words.high;
  } else if (size > 16) {
    for (std::size_t at = 0; at + 16 < size; at += 8) {
      first = (first ^ word_at<std::uint64_t>(text, at)) * first_multiplier;
      first ^= first >> 32U;
    }
    second = word_at<std::uint64_t>(text, size - 16) ^ word_at<std::uint64_t>(text, size - 8) << 1U;
  } else {
    for (const char c : text) second = second << 8U | static_cast<unsigned char>(c);
  }
  const std::uint64_t hash = first * first_multiplier ^ second * second_multiplier;
  return hash ^ hash >> 29U;
}

// Whether the slot holds the identity, whose four words are `words` when it is a text of 4 to 16
// bytes. The hashes, compared first, settle most unequal pairs; such a text is then compared by
// the words kept for the group, without reading its name.
bool holds(const GroupTable& table, const NumberedSlot& slot, std::uint64_t hash,
           const GroupIdentity& identity, const TextWords& words) noexcept {
  if (slot.key != hash || is_free(slot)) return false;
  const std::size_t position = slot.number - 1;
  const GroupIdentity& held = table.identities[position];
  if (held.number != identity.number || held.text.size() != identity.text.size()) return false;
  if (four_word_size(identity.text.size())) return same_words(table.words[position], words);
  return held.text == identity.text;
}

std::uint64_t identity_hash(const GroupIdentity& identity, const TextWords& words) noexcept {
  return identity.text.empty() ? identity.number : text_hash(identity.text, words);
}

std::uint32_t phase_number(PhaseNumbers& numbers, const vessa_package::ProfileStep& step) {
  const std::uint64_t pair = std::uint64_t{step.phase} << 32U | step.epoch;
  if (numbers.last.number != 0 && numbers.last.key == pair) return numbers.last.number;
  make_room(numbers.slots, numbers.count);
  NumberedSlot& slot =
      probe(numbers.slots, pair, [&](const NumberedSlot& s) { return s.key == pair; });
  if (is_free(slot)) {
    assert(numbers.count < std::numeric_limits<std::uint32_t>::max());
    slot = {pair, ++numbers.count};
  }
  numbers.last = slot;
  return slot.number;
}

// The position of the sample's group in `created`; its accumulator is created (with `offset` as
// its first offset) on first sight.
std::uint32_t find_group(GroupTable& table, const Query& query, std::uint32_t tile,
                         const vessa_package::CycleSample& sample, std::uint64_t offset) {
  const GroupIdentity identity = identity_of(query, tile, sample);
  // Read once, for the hash, the comparisons and a new group's entry.
  const TextWords words =
      four_word_size(identity.text.size()) ? four_words(identity.text) : TextWords{};
  const std::uint64_t hash = identity_hash(identity, words);
  if (holds(table, table.last, hash, identity, words)) return table.last.number - 1;

  make_room(table.index, table.created.size());
  NumberedSlot& slot = probe(table.index, hash, [&](const NumberedSlot& s) {
    return holds(table, s, hash, identity, words);
  });
  if (!is_free(slot)) {
    table.last = slot;
    return slot.number - 1;
  }

  // First sight: the name is built once per group. Identities and names correspond one to one,
  // so the name is new too.
  GroupKey key = group_key(query, tile, sample);
  const auto [node, created] = table.by_name.try_emplace(std::move(key.name));
  assert(created);
  Accumulator& group = node->second;
  group.dimensions = std::move(key.dimensions);
  group.first_offset = offset;
  assert(table.created.size() < std::numeric_limits<std::uint32_t>::max() - 1);
  const auto position = static_cast<std::uint32_t>(table.created.size());
  table.created.push_back(&group);
  table.arrived.push_back(0);
  // A text identity is the group name: refer to the table's copy rather than into the sample.
  table.words.push_back(words);
  table.identities.push_back(
      {identity.text.empty() ? std::string_view() : std::string_view(node->first),
       identity.number});
  slot = {hash, position + 1};
  table.last = slot;
  return position;
}

// Appends to the arrivals. Blocks double from a few pages up to a megabyte, so a narrow query
// keeps little spare room and a wide one allocates a block per 65,536 samples.
void append(GroupTable& table, const Arrival& arrival) {
  constexpr std::size_t first_block = 256;
  constexpr std::size_t largest_block = 65536;
  auto& blocks = table.arrivals;
  if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
    const std::size_t size =
        blocks.empty() ? first_block : std::min(2 * blocks.back().capacity(), largest_block);
    blocks.emplace_back().reserve(size);
  }
  blocks.back().push_back(arrival);
  assert(table.arrival_count < std::numeric_limits<std::uint32_t>::max());
  ++table.arrival_count;
}

}  // namespace

std::uint64_t count_distinct(std::vector<std::uint32_t>& values) {
  if (values.empty()) return 0;
  const std::uint32_t largest = std::ranges::max(values);
  if (largest / 64 < values.size()) {
    std::vector<std::uint64_t> seen(largest / 64 + 1);
    std::uint64_t count = 0;
    for (const std::uint32_t value : values) {
      const std::uint64_t bit = std::uint64_t{1} << (value % 64);
      std::uint64_t& word = seen[value / 64];
      count += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    return count;
  }
  std::ranges::sort(values);
  return static_cast<std::uint64_t>(std::ranges::unique(values).begin() - values.begin());
}

GroupIdentity group_identity(const Query& query, std::uint32_t tile,
                             const vessa_package::CycleSample& sample) noexcept {
  return identity_of(query, tile, sample);
}

std::string_view group_name(const Query& query, std::uint32_t tile,
                            const vessa_package::CycleSample& sample, NameBuffer& buffer) noexcept {
  const auto& step = sample.step;
  char* const begin = buffer.data();
  char* const limit = buffer.data() + buffer.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
    case GroupBy::Operation:
    case GroupBy::Metadata:
      return group_identity(query, tile, sample).text;
    case GroupBy::Phase: {
      constexpr std::string_view prefix = "phase ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, step.phase);
      *out++ = '/';
      out = write_decimal(out, limit, step.epoch);
      return {begin, out};
    }
    case GroupBy::Tile: {
      constexpr std::string_view prefix = "tile ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, tile);
      return {begin, out};
    }
  }
  return {};
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const vessa_package::CycleSample& sample) {
  NameBuffer buffer{};
  GroupKey key{std::string(group_name(query, tile, sample, buffer)), {}};
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      key.dimensions.emplace("phase", decimal(sample.step.phase));
      key.dimensions.emplace("epoch", decimal(sample.step.epoch));
      break;
    case GroupBy::Tile:
      key.dimensions.emplace("physicalTile", decimal(tile));
      break;
    case GroupBy::Metadata:
      key.dimensions.emplace("metadataKey", metadata_key(query));
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

void add_sample(GroupTable& groups, const Query& query, std::uint32_t tile,
                const vessa_package::CycleSample& sample, std::uint64_t offset,
                std::uint32_t duration) {
  assert(offset <= std::numeric_limits<std::uint32_t>::max());
  const std::uint32_t position = find_group(groups, query, tile, sample, offset);
  ++groups.arrived[position];
  if (groups.tile_runs.empty() || groups.tile_runs.back().tile != tile) {
    groups.tile_runs.push_back({groups.arrival_count, tile});
  }
  append(groups, {position,
                  phase_number(groups.phase_numbers, sample.step),
                  {static_cast<std::uint32_t>(offset), duration}});
}

void distribute_arrivals(GroupTable& groups) {
  const std::size_t group_count = groups.created.size();
  const std::vector<std::uint32_t>& arrived = groups.arrived;
  const std::vector<TileRun>& runs = groups.tile_runs;

  // The distinct phase numbers of each group, as a row of a bitset over the numbers handed out,
  // when all rows together take no more than a word per arrival; otherwise every arrival's number
  // is listed and the list counted.
  const std::size_t row_words = groups.phase_numbers.count / 64 + 1;
  const bool phase_rows = group_count * row_words <= groups.arrival_count;
  std::vector<std::uint64_t> phase_bits(phase_rows ? group_count * row_words : 0);
  std::vector<std::vector<std::uint32_t>> phase_lists(phase_rows ? 0 : group_count);

  // A group's distinct tiles are the runs it meets when no physical tile has two runs, as in a
  // report that lists each tile once; otherwise each group lists the tile of every run it meets,
  // and the list is counted.
  std::vector<std::uint32_t> run_tiles(runs.size());
  std::ranges::transform(runs, run_tiles.begin(), &TileRun::tile);
  const bool runs_distinct = count_distinct(run_tiles) == runs.size();
  std::vector<std::vector<std::uint32_t>> tile_lists(runs_distinct ? 0 : group_count);

  // Per group: where its next span, listed phase and listed tile go, in lists grown to their
  // final size (a tile list to room for a tile per run the group can meet, and one more); the
  // tile of its last arrival (above any 32-bit tile before the first) and the runs it has met;
  // and its running figures, kept here, beside each other, rather than in the accumulators.
  struct Cursor {
    Span* span = nullptr;
    std::uint32_t* phase = nullptr;
    std::uint64_t* phase_row = nullptr;
    std::uint32_t* tile = nullptr;
    std::uint64_t last_tile = std::uint64_t{1} << 32U;
    std::uint64_t runs_met = 0;
    std::uint64_t work_cycles = 0;
    std::uint64_t first_offset = 0;
    std::uint64_t last_offset = 0;
    std::uint32_t longest = 0;
  };
  std::vector<Cursor> cursors(group_count);
  for (std::size_t g = 0; g < group_count; ++g) {
    Accumulator& group = *groups.created[g];
    Cursor& cursor = cursors[g];
    group.sample_count = arrived[g];
    group.spans.resize(arrived[g]);
    cursor.span = group.spans.data();
    if (phase_rows) {
      cursor.phase_row = phase_bits.data() + g * row_words;
    } else {
      phase_lists[g].resize(arrived[g]);
      cursor.phase = phase_lists[g].data();
    }
    if (!runs_distinct) {
      tile_lists[g].resize(std::min<std::size_t>(arrived[g], runs.size()) + 1);
      cursor.tile = tile_lists[g].data();
    }
    cursor.first_offset = group.first_offset;
  }

  // The tile runs start at increasing arrivals, one run per arrival at most.
  auto run = runs.begin();
  std::uint32_t tile = 0;
  std::uint32_t position = 0;
  for (const auto& block : groups.arrivals) {
    for (const Arrival& arrival : block) {
      if (run != runs.end() && run->first_arrival == position) tile = (run++)->tile;
      ++position;
      Cursor& cursor = cursors[arrival.group];
      const Span span = arrival.span;
      *cursor.span++ = span;
      if (phase_rows) {
        cursor.phase_row[arrival.phase / 64] |= std::uint64_t{1} << (arrival.phase % 64);
      } else {
        *cursor.phase++ = arrival.phase;
      }
      // Counted, and listed where needed, without a branch on whether the tile is new to the
      // group, which would be mispredicted whenever groups interleave: the listed tile is written
      // every time and kept only when new.
      const bool new_tile = cursor.last_tile != tile;
      cursor.runs_met += new_tile ? 1 : 0;
      if (!runs_distinct) {
        *cursor.tile = tile;
        cursor.tile += new_tile ? 1 : 0;
      }
      cursor.last_tile = tile;
      cursor.work_cycles += span.length;
      cursor.first_offset = std::min<std::uint64_t>(cursor.first_offset, span.start);
      cursor.last_offset = std::max(cursor.last_offset, std::uint64_t{span.start} + span.length);
      cursor.longest = std::max(cursor.longest, span.length);
    }
  }

  for (std::size_t g = 0; g < group_count; ++g) {
    Accumulator& group = *groups.created[g];
    const Cursor& cursor = cursors[g];
    group.work_cycles = cursor.work_cycles;
    group.first_offset = cursor.first_offset;
    group.last_offset = cursor.last_offset;
    group.longest = cursor.longest;
    if (runs_distinct) {
      group.tile_count = cursor.runs_met;
    } else {
      auto& listed = tile_lists[g];
      listed.resize(static_cast<std::size_t>(cursor.tile - listed.data()));
      group.tile_count = count_distinct(listed);
    }
    if (phase_rows) {
      group.phase_count = 0;
      for (std::size_t w = 0; w < row_words; ++w) {
        group.phase_count += static_cast<std::uint64_t>(std::popcount(cursor.phase_row[w]));
      }
    } else {
      group.phase_count = count_distinct(phase_lists[g]);
    }
  }
  groups.arrivals = {};
  groups.arrival_count = 0;
  std::ranges::fill(groups.arrived, 0);
  groups.tile_runs = {};
}

}  // namespace vessa_profile
