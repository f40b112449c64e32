// The stored form of partial calibrations: partials read back equal, plain and compressed, and
// any damage or foreign content is refused with its byte offset and member.
#include "vessa_io/partial_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "generator.hpp"
#include "reader_check.hpp"
#include "test_files.hpp"
#include "vessa_io/compression.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace {

using vessa_io::ReadError;
using vessa_profile::PartialCalibration;
using vessa_profile::PartialKey;

// A partial of several generated reports of one clock, with keys of odd characters among them.
// The reports go through their JSON form first, as a report from a file would: it holds only
// UTF-8.
PartialCalibration sample_partial() {
  PartialCalibration partial;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const auto generated = vessa_test::random_report(seed);
    auto report = std::get<vessa_io::ReadReport>(
                      vessa_io::parse_report("report", vessa_io::report_json(generated)))
                      .report;
    report.clock_hz = 1000;
    // Repeats and reports the generator makes alike are left out.
    static_cast<void>(vessa_profile::add_report(partial, report));
  }
  return partial;
}

std::string described(const std::variant<PartialCalibration, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) return vessa_io::describe(*error);
  return "read";
}

TEST(PartialFile, ReadsBackEqualPlainAndCompressed) {
  const PartialCalibration partial = sample_partial();
  ASSERT_GT(partial.reports.size(), 10U);
  ASSERT_GT(partial.keys.size(), 10U);
  const std::string bytes = vessa_io::partial_bytes(partial);
  auto read = vessa_io::parse_partial("p", bytes);
  ASSERT_EQ(described(read), "read");
  EXPECT_EQ(std::get<PartialCalibration>(read), partial);
  read = vessa_io::parse_partial("p", vessa_io::partial_bytes({}));
  ASSERT_EQ(described(read), "read");
  EXPECT_EQ(std::get<PartialCalibration>(read), PartialCalibration{});

  // The stream writer writes the same bytes, and a compressed file reads back the same.
  const vessa_io::ScratchFolder folder("partial_file_test");
  for (const char* name : {"p.vcal", "p.vcal.zst", "p.vcal.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::FILE* stream = vessa_io::compressing_stream(file, vessa_io::compression_of(path));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(vessa_io::write_partial(stream, partial));
    if (stream != file) {
      EXPECT_EQ(std::fclose(stream), 0);
    }
    EXPECT_EQ(std::fclose(file), 0);
    if (vessa_io::compression_of(path) == vessa_io::Compression::None) {
      EXPECT_EQ(vessa_io::contents(path), bytes);
    }
    read = vessa_io::read_partial_file(path);
    ASSERT_EQ(described(read), "read");
    EXPECT_EQ(std::get<PartialCalibration>(read), partial);
  }
  EXPECT_EQ(described(vessa_io::read_partial_file(folder.file("absent.vcal"))),
            folder.file("absent.vcal") + ": cannot open: No such file or directory");
}

// Every problem is placed at its byte, with the member where there is one. Damage is caught by the
// checksum; content with a fitting checksum that the writer never writes is caught after it.
TEST(PartialFile, RefusesDamagedAndForeignContentWithItsPlace) {
  PartialCalibration one{7, {{1, 2}}, {{{"k", {{"d", "v"}}}, {3, 5, 300}}}};
  const std::string good = vessa_io::partial_bytes(one);
  // The header (bytes 0 to 35), the digest (36 to 51), the key count (52), the key: its kernel
  // (53, 54), one dimension d=v (55 to 59), three counts (60; 3, +2 and +295 at 61 to 64), the
  // checksum (65 to 68).
  ASSERT_EQ(good.size(), 69U);
  const auto patched = [&](std::size_t at, const std::string& bytes) {
    std::string out = good;
    out.replace(at, 1, bytes);
    return vessa_test::with_fitting_checksum(std::move(out));
  };
  const auto broken = [](const PartialCalibration& partial) {
    return vessa_io::partial_bytes(partial);
  };
  const std::string report_json = vessa_io::report_json(vessa_package::ProfileReport{1, {}});
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"empty", "",
       "p: byte 0: not a partial calibration: the content does not start with its "
       "magic number (89 56 50 43 0d 0a 1a 0a)"},
      {"a report", report_json,
       "p: byte 0: not a partial calibration but JSON, as a report or a calibration database "
       "is; partials are the binary files that 'calibrate --partial' writes"},
      {"neither", "[1]",
       "p: byte 0: not a partial calibration: the content does not start with its magic number "
       "(89 56 50 43 0d 0a 1a 0a)"},
      {"the magic number alone", good.substr(0, 8),
       "p: byte 8: the content ends after 8 bytes, inside the 36-byte header"},
      {"another version", good.substr(0, 8) + std::string("\x02\0\0\0", 4) + good.substr(12),
       "p: byte 8: format version 2; this reader reads version 1"},
      {"truncated", good.substr(0, good.size() - 1),
       "p: byte 68: the content ends early: 68 bytes of the 69 its header gives (truncated?)"},
      {"more after the end", good + "x",
       "p: byte 69: the content goes on past the 69 bytes its header gives, to 70"},
      {"a flipped bit",
       [&] {
         std::string out = good;
         out[62] = static_cast<char>(out[62] ^ 4);
         return out;
       }(),
       "p: byte 65: the checksum does not match: the content is damaged (stored 0x"},
      {"a clock without reports", broken({7, {}, {}}),
       "p: byte 28: clock_hz: a partial without reports has no clock; expected 0"},
      {"keys without reports", broken({std::nullopt, {}, one.keys}),
       "p: byte 20: keys: a partial without reports holds no keys"},
      {"repeated digests", broken({7, {{1, 2}, {1, 2}}, {}}),
       "p: byte 52: reports[1]: the digests do not ascend: repeated or out of order"},
      {"keys out of order", broken({7, {{1, 2}}, {{{"k", {{"d", "w"}}}, {1}}, {{"k", {}}, {1}}}}),
       "p: byte 62: keys[1]: the keys do not ascend: repeated or out of order"},
      {"an empty kernel", broken({7, {{1, 2}}, {{{"", {}}, {1}}}}),
       "p: byte 53: keys[0].kernel: the kernel is empty"},
      // The JSON writer would make U+FFFD of each, so that "k\xfe" and "k\xff" would merge.
      {"a kernel that is not UTF-8", broken({7, {{1, 2}}, {{{"k\xff", {}}, {1}}}}),
       "p: byte 55: keys[0].kernel: invalid UTF-8 in a text"},
      {"a dimension value that is not UTF-8",
       broken({7, {{1, 2}}, {{{"k", {{"d", "\xc3\xa9\xed\xa0\x80"}}}, {1}}}}),
       "p: byte 61: keys[0].dimensions[0].value: invalid UTF-8 in a text"},
      {"a key without counts", broken({7, {{1, 2}}, {{{"k", {}}, {}}}}),
       "p: byte 56: keys[0].counts: a key without counts"},
      {"counts out of order", broken({7, {{1, 2}}, {{{"k", {}}, {5, 3}}}}),
       "p: byte 58: keys[0].counts[1]: the count 4294967299 does not fit in 32 bits: the counts "
       "must ascend and fit"},
      {"a number longer than it needs", patched(53, std::string("\x81\x00", 2)),
       "p: byte 53: keys[0].kernel: a number is not in its shortest form"},
      {"a text past the end", patched(53, "\x7f"),
       "p: byte 54: keys[0].kernel: a text of 127 bytes runs past the end of the content"},
      {"a huge key count", patched(52, "\xff\xff\xff\xff\x0f"),
       "p: byte 52: keys: 4294967295 is out of range: at most 3"},
      {"a huge digest count", patched(20, "\xff"),
       "p: byte 20: reports: 255 digests do not fit in the 29 bytes left"},
      {"dimension names out of order",
       [] {
         PartialCalibration two{7, {{1, 2}}, {{{"k", {{"a", ""}, {"b", ""}}}, {1}}}};
         std::string out = vessa_io::partial_bytes(two);
         out[60] = 'a';
         return vessa_test::with_fitting_checksum(out);
       }(),
       "p: byte 59: keys[0].dimensions[1]: the dimension names do not ascend: repeated or out of "
       "order"},
      {"bytes before the checksum",
       [&] {
         std::string out = good;
         out.insert(out.size() - 4, "z");
         return vessa_test::with_fitting_checksum(out);
       }(),
       "p: byte 65: content after the last key, where the checksum belongs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string read = described(vessa_io::parse_partial("p", c.bytes));
    EXPECT_EQ(read.substr(0, c.expected.size()), c.expected) << read;
  }
}

}  // namespace
