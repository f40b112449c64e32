// Reading a machine word out of text at any alignment, for the per-sample paths that hash,
// compare and copy short texts a word at a time instead of calling a general routine.
#pragma once

#include <cstddef>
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

}  // namespace vessa_profile
