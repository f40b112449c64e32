// Outside text made harmless to show: what safe_text escapes and what it keeps, and where the
// first byte that is not UTF-8 lies.
#include "vessa_io/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
