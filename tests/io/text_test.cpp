// Outside text made harmless to show: what safe_text escapes and what it keeps, and where the
// first byte that is not UTF-8 lies.
#include "vessa_io/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(SafeText, EscapesWhatActsOnATerminalAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "gemm-f16 \\x1b (layer1/matmul)", "gemm-f16 \\x1b (layer1/matmul)"},
      {"C0 controls and DEL", "\x1b[2J\x07\x08\x0b\x0c\0\t\r\n\x7f"s,
       "\\x1b[2J\\x07\\x08\\x0b\\x0c\\x00\\x09\\x0d\\x0a\\x7f"},
      {"C1 controls, CSI and OSC among them",
       "\xc2\x80"
       "a\xc2\x9b"
       "31m\xc2\x9d\xc2\x9f",
       "\\u{0080}a\\u{009b}31m\\u{009d}\\u{009f}"},
      {"bidirectional overrides, embeddings and isolates",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa7\xe2"
       "\x81"
       "\xa8\xe2\x81\xa9",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"bidirectional marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{061c}"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u{2028}b\\u{2029}"},
      // Their neighbours stay: U+00A0, U+200D (the joiner of emoji), U+202F, U+2065, U+206A.
      {"printable neighbours",
       "\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc3\xa9\xe8\xa1\x8c\xf0\x9f\x9a"
       "\x80",
       "\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xc3\xa9\xe8\xa1\x8c\xf0\x9f\x9a"
       "\x80"},
      {"bytes that are not UTF-8",
       "a\xff\xc2"
       "b\xed\xa0\x80\xe2\x80",
       "a\\xff\\xc2b\\xed\\xa0\\x80\\xe2\\x80"},
      {"empty", "", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string shown = vessa_io::safe_text(test.text);
    EXPECT_EQ(shown, test.expected);
    // Escaping twice changes nothing, so texts escaped on the way can be escaped again.
    EXPECT_EQ(vessa_io::safe_text(shown), shown);
    EXPECT_EQ(vessa_io::invalid_utf8_at(shown), std::string_view::npos);
  }
}

// Texts drawn from pieces that sit at the edges of what is escaped: whatever they make together,
// the result holds no control, override or separator and no byte that is not UTF-8.
TEST(SafeText, LeavesNothingThatActsInAnyMixOfEdgePieces) {
  const std::string_view pieces[] = {
      "a",
      "\\",
      "\x1f",
      " ",
      "\x7f",
      "\x80",
      "\xff",
      "\xc2",
      "\xc2\x9f",
      "\xc2\xa0",
      "\xd8\x9c",
      "\xe2\x80",
      "\xe2\x80\x8d",
      "\xe2\x80\x8f",
      "\xe2\x80\xa7",
      "\xe2\x80\xa8",
      "\xe2\x80\xae",
      "\xe2\x80\xaf",
      "\xe2\x81\xa6",
      "\xe2\x81\xa9",
      "\xe2\x81\xaa",
      "\xed\xa0\x80",
      "\xf0\x9f\x9a\x80",
      "\xf4\x90\x80\x80",
  };
  // Every character that safe_text must not let through, as UTF-8.
  std::vector<std::string> acting;
  const auto encode = [](char32_t c) {
    std::string out;
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
  };
  for (char32_t c = 0x80; c <= 0x9F; ++c) acting.push_back(encode(c));
  for (const char32_t c : {0x61CU, 0x200EU, 0x200FU, 0x2028U, 0x2029U, 0x202AU, 0x202BU, 0x202CU,
                           0x202DU, 0x202EU, 0x2066U, 0x2067U, 0x2068U, 0x2069U}) {
    acting.push_back(encode(c));
  }
  std::uint64_t state = 1;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      // A linear congruential step (Knuth's MMIX constants) picks each piece.
      state = state * 6364136223846793005U + 1442695040888963407U;
      text += pieces[(state >> 33U) % std::size(pieces)];
    }
    const std::string shown = vessa_io::safe_text(text);
    SCOPED_TRACE(shown);
    ASSERT_EQ(vessa_io::invalid_utf8_at(shown), std::string_view::npos);
    ASSERT_EQ(vessa_io::safe_text(shown), shown);
    for (const char c : shown) ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    for (const auto& character : acting) ASSERT_EQ(shown.find(character), std::string::npos);
  }
}

TEST(InvalidUtf8At, FindsTheFirstByteOutsideAWellFormedSequence) {
  EXPECT_EQ(vessa_io::invalid_utf8_at(""), std::string_view::npos);
  EXPECT_EQ(vessa_io::invalid_utf8_at("d\xc3\xa9j\xc3\xa0 \xf0\x9f\x9a\x80"),
            std::string_view::npos);
  EXPECT_EQ(vessa_io::invalid_utf8_at("ab\xff"), 2U);
  // An overlong form, a surrogate and a sequence cut short by the end.
  EXPECT_EQ(vessa_io::invalid_utf8_at("a\xc0\xaf"), 1U);
  EXPECT_EQ(vessa_io::invalid_utf8_at("\xc3\xa9\xed\xa0\x80"), 2U);
  EXPECT_EQ(vessa_io::invalid_utf8_at("abc\xe2\x80"), 3U);
}

}  // namespace
