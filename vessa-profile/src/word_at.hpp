// Reading a machine word out of text at any alignment, for the per-sample paths that hash,
// compare and copy short texts a word at a time instead of calling a general routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vessa_profile {

// The `sizeof(Word)` bytes from `bytes` on, in the machine's byte order.
template <typename Word>
Word word_at(const char* bytes) noexcept {
  Word word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The word of `text` from `at` on; `at + sizeof(Word)` must not pass the end.
template <typename Word>
Word word_at(std::string_view text, std::size_t at) noexcept {
  return word_at<Word>(text.data() + at);
}

// Whether two texts are equal, compared a word at a time inline: the engine compares short texts
// (names, keys of a few dozen bytes) per sample, where a call to a general routine costs more
// than the comparison. Reads only bytes within the texts.
inline bool same_text(std::string_view left, std::string_view right) noexcept {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  const char* const a = left.data();
  const char* const b = right.data();
  if (size >= 8) {
    std::uint64_t differ = 0;
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      differ |= word_at<std::uint64_t>(a + at) ^ word_at<std::uint64_t>(b + at);
    }
    differ |= word_at<std::uint64_t>(a + size - 8) ^ word_at<std::uint64_t>(b + size - 8);
    return differ == 0;
  }
  if (size >= 4) {
    return ((word_at<std::uint32_t>(a) ^ word_at<std::uint32_t>(b)) |
            (word_at<std::uint32_t>(a + size - 4) ^ word_at<std::uint32_t>(b + size - 4))) == 0;
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

}  // namespace vessa_profile
