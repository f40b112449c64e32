#include "probe_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using vessa_profile::ProbeTable;

// Keys numbered on first sight, as the engine's indexes number them.
struct NumberSlot {
  std::uint64_t key = 0;
  std::uint32_t number = 0;
};

// Hashes that collide on purpose: only the low bits differ, and a few keys share one hash.
std::uint64_t weak_hash(std::uint64_t key) { return key / 3; }

std::uint32_t number_of(ProbeTable<NumberSlot>& table, std::uint64_t key) {
  const std::uint64_t hash = weak_hash(key);
  NumberSlot& slot = table.find(hash, [&](const NumberSlot& s) { return s.key == key; });
  if (slot.number != 0) return slot.number;
  const auto number = static_cast<std::uint32_t>(table.size() + 1);
  return table
      .insert(slot, hash, {key, number}, [](const NumberSlot& s) { return weak_hash(s.key); })
      .number;
}

TEST(ProbeTable, FindsEveryKeyAgainAcrossGrowthAndStaysAtMostHalfFull) {
  ProbeTable<NumberSlot> table;
  std::vector<std::uint64_t> keys;
  // Spread and clustered keys, in an order that grows the table several times.
  for (std::uint64_t i = 0; i < 1000; ++i) keys.push_back(i % 2 == 0 ? i : i << 40U);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(number_of(table, keys[i]), i + 1);
    EXPECT_LE(2 * table.size(), table.slots().size());
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(number_of(table, keys[i]), i + 1);
  }
  EXPECT_EQ(table.size(), keys.size());
  std::set<std::uint32_t> numbers;
  for (const auto& slot : table.slots()) {
    if (slot.number != 0) numbers.insert(slot.number);
  }
  EXPECT_EQ(numbers.size(), keys.size());
}

TEST(HashText, SpreadsTextsOfEverySize) {
  // Texts of 0 to 40 bytes that differ in one byte at every position hash apart.
  std::set<std::uint64_t> hashes;
  std::size_t texts = 0;
  for (std::size_t size = 0; size <= 40; ++size) {
    const std::string base(size, 'a');
    hashes.insert(vessa_profile::hash_text(base));
    ++texts;
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = base;
      changed[at] = 'b';
      hashes.insert(vessa_profile::hash_text(changed));
      ++texts;
    }
  }
  EXPECT_EQ(hashes.size(), texts);
}

}  // namespace
