// The text stream finds the extent of every value and the place of every byte as a plain
// byte-at-a-time reading does, with every scan kernel the machine runs and whatever the chunks.
#include "text_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "byte_source.hpp"
#include "json_space.hpp"

namespace vessa_io::detail {
namespace {

// A value as a byte-at-a-time reading finds it: where it starts, its place, its text, and
// whether the text ended inside it.
struct FoundValue {
  std::size_t offset = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string text;
  Extent extent = Extent::Whole;

  friend bool operator==(const FoundValue&, const FoundValue&) = default;
};

Place naive_place(std::string_view text, std::size_t offset) {
  Place place;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      ++place.column;
    }
  }
  return place;
}

// The values of `text`, separated by white space, read one byte at a time.
std::vector<FoundValue> reference_values(std::string_view text) {
  std::vector<FoundValue> values;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at == text.size()) return values;
    FoundValue value;
    value.offset = at;
    const Place place = naive_place(text, at);
    value.line = place.line;
    value.column = place.column;
    const char first = text[at];
    std::size_t end = at;
    if (first == '"' || first == '{' || first == '[') {
      std::uint64_t depth = 0;
      bool in_string = false;
      bool escaped = false;
      bool whole = false;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (in_string) {
          if (escaped) {
            escaped = false;
          } else if (c == '\\') {
            escaped = true;
          } else if (c == '"') {
            in_string = false;
            if (depth == 0) whole = true;
          }
        } else if (c == '"') {
          in_string = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && depth != 0 && --depth == 0) {
          whole = true;
        }
        if (whole) {
          ++end;
          break;
        }
      }
      if (!whole) value.extent = in_string ? Extent::EndsInString : Extent::EndsInContainer;
    } else {
      while (end < text.size() && !is_json_space(text[end]) && text[end] != ',' &&
             text[end] != '}' && text[end] != ']' && text[end] != ':') {
        ++end;
      }
    }
    value.text = std::string(text.substr(at, end - at));
    values.push_back(value);
    if (value.extent != Extent::Whole || end == at) return values;
    at = end;
  }
}

// The values that `stream` finds from where it stands, up to `limit` of them.
std::vector<FoundValue> streamed_values(TextStream& stream, std::size_t limit = SIZE_MAX) {
  std::vector<FoundValue> values;
  while (values.size() < limit && stream.peek()) {
    FoundValue value;
    value.offset = static_cast<std::size_t>(stream.offset());
    const Place place = stream.place_of(stream.offset());
    value.line = place.line;
    value.column = place.column;
    value.extent = stream.scan_value();
    value.text = std::string(stream.value());
    values.push_back(value);
    if (value.extent != Extent::Whole || value.text.empty()) break;
  }
  return values;
}

std::vector<FoundValue> streamed_values(std::string_view text, ScanKernel kernel,
                                        std::size_t chunk) {
  TextStream stream(std::get<ByteSource>(ByteSource::of_text(text)), kernel, chunk);
  return streamed_values(stream);
}

// Texts made to trip a scan: quotes and runs of backslashes of every length, brackets inside
// texts, characters of several bytes, line breaks inside and between values.
std::string random_value(std::mt19937_64& random, int depth) {
  // Escapes come whole, so that runs of them make every length of backslash run before a quote.
  static constexpr std::string_view pieces[] = {
      "\\\\", "\\\"", "\\u00e9", "[", "]", "{", "}", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
      "\n",   "x",    "ab",      " ", ",", ":"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::string text;
  switch (depth >= 4 ? 2 + pick(2) : pick(4)) {
    case 0:
    case 1: {
      const bool object = pick(2) == 0;
      text += object ? '{' : '[';
      const std::size_t members = pick(6);
      for (std::size_t i = 0; i < members; ++i) {
        if (i != 0) text += pick(3) == 0 ? ",\n  " : ", ";
        if (object) text += "\"k\": ";
        text += random_value(random, depth + 1);
      }
      text += object ? '}' : ']';
      break;
    }
    case 2: {
      text += '"';
      const std::size_t count = pick(40);
      for (std::size_t i = 0; i < count; ++i) text += pieces[pick(std::size(pieces))];
      text += '"';
      break;
    }
    default:
      text += pick(2) == 0 ? "12345" : "true";
      break;
  }
  return text;
}

TEST(TextStream, EveryKernelAndChunkFindsTheValuesAndPlacesOfAByteReading) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const int values = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < values; ++i) {
      text += random_value(random, 0);
      text += random() % 3 == 0 ? "\n" : "  ";
    }
    // A text that ends inside a value, in a string or in a container.
    if (round % 3 == 1) text += "{\"a\": [1, \"b";
    if (round % 3 == 2) text += "[{\"a\": \"\\\"]}\"";
    const auto expected = reference_values(text);
    for (const ScanKernel kernel : supported_scan_kernels()) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                      std::size_t{100}, TextStream::default_chunk_size}) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", kernel "
                                        << static_cast<int>(kernel) << ", chunk " << chunk);
        EXPECT_EQ(streamed_values(text, kernel, chunk), expected);
      }
    }
  }
}

TEST(TextStream, ARewindKeptFromTheStartFindsTheSameValuesAndPlacesAgain) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += random_value(random, 0) + "\n";
    const auto expected = reference_values(text);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", chunk " << chunk);
      TextStream stream(std::get<ByteSource>(ByteSource::of_text(text)), best_scan_kernel(), chunk);
      stream.keep_from_start();
      // However far the first look went, across however many chunks.
      static_cast<void>(streamed_values(stream, static_cast<std::size_t>(round % 9)));
      stream.rewind();
      EXPECT_EQ(streamed_values(stream), expected);
    }
  }
}

TEST(TextStream, PlacesCountCharactersAndLines) {
  const std::string text = "a\xC3\xA9\n\xF0\x9F\x98\x80 bc\r\n" + std::string(130, 'x') + "\n\n é";
  for (const ScanKernel kernel : supported_scan_kernels()) {
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      const Place expected = naive_place(text, offset);
      const Place found = place_after(Place{}, std::string_view(text).substr(0, offset), kernel);
      EXPECT_EQ(found.line, expected.line) << offset;
      EXPECT_EQ(found.column, expected.column) << offset;
    }
  }
}

}  // namespace
}  // namespace vessa_io::detail
