// Reading reports: plain or compressed, on one thread or several, the same report or the same
// first error; unknown members noted, or refused when strict; a byte order mark skipped; a
// memory limit that stops the reading.
#include "vessa_io/report_reader.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "reader_check.hpp"
#include "realistic.hpp"
#include "test_files.hpp"
#include "vessa_io/compression.hpp"
#include "vessa_io/json_writer.hpp"

namespace vessa_io {
namespace {

TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t whole;
  ASSERT_EQ(::sched_getaffinity(0, sizeof whole, &whole), 0);
  ASSERT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&whole)));
  // One processor of those allowed, as 'taskset -c N' gives; the mask is put back after.
  std::size_t first = 0;
  while (!CPU_ISSET(first, &whole)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned restricted = usable_processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof whole, &whole), 0);
  EXPECT_EQ(restricted, 1U);
}

using vessa_package::ProfileReport;

ProfileReport realistic(std::uint32_t tiles, std::uint32_t samples) {
  vessa_generator::RealisticShape shape;
  shape.tiles = tiles;
  shape.samples_per_tile = samples;
  return vessa_generator::realistic_report(shape);
}

ReadReport read_or_fail(const std::variant<ReadReport, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) {
    ADD_FAILURE() << describe(*error);
    return {};
  }
  return std::get<ReadReport>(read);
}

ReadOptions options(bool strict, unsigned threads, std::uint64_t memory_limit = 0) {
  ReadOptions options;
  options.strict = strict;
  options.threads = threads;
  options.memory_limit = memory_limit;
  return options;
}

std::string fmt_place(std::uint64_t line, std::uint64_t column) {
  return std::to_string(line) + ":" + std::to_string(column);
}

std::string error_of(const std::variant<ReadReport, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) return describe(*error);
  return "read without an error";
}

// Writes `text` to the file at `path`, compressed as its name says.
void write_text(const std::string& path, const std::string& text) {
  write_compressed(path, text, compression_of(path));
}

TEST(ReportReader, CompressedFilesReadAsPlainOnesAndPlaceErrorsInTheirText) {
  const ScratchFolder folder("vessa_io_test");
  const ProfileReport report = realistic(12, 400);
  for (const char* name : {"run.json", "run.json.gz", "run.json.zst"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    write_text(path, report_json(report));
    EXPECT_EQ(read_or_fail(read_report_file(path)).report, report);

    // Cut short, the text ends inside a tile; damaged, the decompressor says so.
    const std::string whole = contents(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    const std::string cut = error_of(read_report_file(path));
    if (compression_of(name) == Compression::None) {
      EXPECT_NE(cut.find("malformed JSON"), std::string::npos) << cut;
    } else {
      EXPECT_NE(cut.find("the compressed stream ends early"), std::string::npos) << cut;
      std::string damaged = whole;
      for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0x5A;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
      const std::string error = error_of(read_report_file(path));
      EXPECT_NE(error.find(path + ":"), std::string::npos) << error;
    }
    // A place in the text: "FILE:LINE:COLUMN: ".
    EXPECT_TRUE(cut.starts_with(path + ":")) << cut;
    EXPECT_NE(cut.find_first_of("0123456789", path.size() + 1), std::string::npos) << cut;
  }
}

// `text` as gzip with its bytes stored as they are, so that a changed byte of it still
// decompresses, and only the stream's checksum at its end tells.
std::string stored_gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ReportReader, TheContentTellsTheCompressionAndDamageComesBeforeMalformedText) {
  const ScratchFolder folder("vessa_io_test_compression");
  const ProfileReport report = realistic(3, 50);
  // A zstd file named .gz is read as zstd.
  write_compressed(folder.file("run.json.zst"), report_json(report), Compression::Zstd);
  std::filesystem::rename(folder.file("run.json.zst"), folder.file("run.json.gz"));
  EXPECT_EQ(read_or_fail(read_report_file(folder.file("run.json.gz"))).report, report);
  // Plain text named as compressed is named so.
  write_compressed(folder.file("plain.json"), report_json(report), Compression::None);
  std::filesystem::rename(folder.file("plain.json"), folder.file("plain.json.zst"));
  EXPECT_EQ(error_of(read_report_file(folder.file("plain.json.zst"))),
            folder.file("plain.json.zst") +
                ": the name says zstd, but the content is not compressed: it starts with neither "
                "gzip's nor zstd's magic number");

  // A changed byte early in a text longer than a read would be malformed JSON; the stream's
  // checksum, at its end, says the file is damaged, and that is the error.
  const std::string text = report_json(realistic(16, 1500));
  std::string damaged = stored_gzip(text);
  const std::size_t brace = damaged.find("\"tiles\"");
  ASSERT_NE(brace, std::string::npos);
  damaged[brace] = '#';
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(error_of(parse_report("run.gz", damaged, options(false, threads))),
              "run.gz: the gzip stream is damaged: incorrect data check");
  }
  // So too when the text so far is not even an object: a cut stream is reported as cut.
  const std::string cut = stored_gzip("garbage");
  EXPECT_EQ(error_of(parse_report("run.gz", cut.substr(0, cut.size() - 8))),
            "run.gz:1:8: the compressed stream ends early");
  // A zlib stream, which a .gz file may hold, is recognised as well.
  std::string zlib(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf zlib_size = zlib.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &zlib_size,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  zlib.resize(zlib_size);
  EXPECT_EQ(read_or_fail(parse_report("run", zlib)).report.tiles.size(), 16U);
  // Undamaged, the same stream reads.
  EXPECT_EQ(read_or_fail(parse_report("run.gz", stored_gzip(text))).report.tiles.size(), 16U);
}

TEST(ReportReader, ThreadsGiveTheSameReportAndTheFirstErrorInFileOrder) {
  const ProfileReport report = realistic(40, 50);
  const std::string text = report_json(report);
  // Two bad tiles side by side; the first in the file is the one reported, however the work is
  // shared.
  std::string bad = text;
  for (const std::uint32_t tile : {8U, 7U}) {
    const std::string marker =
        "\"physical_tile\": " + std::to_string(report.tiles[tile].physical_tile) + ",";
    const auto at = bad.find(marker);
    ASSERT_NE(at, std::string::npos);
    const auto kind = bad.find("\"kind\": \"", at);
    bad.replace(kind, 9, "\"kind\": \"x");
  }
  const std::string single = error_of(parse_report("bad", bad, options(false, 1)));
  EXPECT_NE(single.find("tiles[7].samples[0].step.kind"), std::string::npos) << single;
  for (const unsigned threads : {0U, 2U, 5U}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(read_or_fail(parse_report("good", text, options(false, threads))).report, report);
    EXPECT_EQ(error_of(parse_report("bad", bad, options(false, threads))), single);
  }
}

TEST(ReportReader, UnknownMembersAreNotedOnceByNameOrRefusedWhenStrict) {
  const std::string text =
      "{\"clock_hz\": 5, \"comment\": {\"by\": [1, 2]}, \"tiles\": [\n"
      "{\"physical_tile\": 0, \"samples\": [\n"
      "{\"start_cycle\": 1, \"end_cycle\": 2, \"step\": {\"kind\": \"compute\", \"kernal\": "
      "\"k\"}},\n"
      "{\"start_cycle\": 2, \"end_cycle\": 3, \"step\": {\"kind\": \"idle\", \"kernal\": \"j\"}}\n"
      "]}, {\"physical_tile\": 1, \"samples\": [], \"kernal\": 1}]}\n";
  const ReadReport read = read_or_fail(parse_report("run.json", text));
  EXPECT_EQ(read.report.tiles.size(), 2U);
  EXPECT_EQ(read.unknown_members,
            (std::vector<UnknownMember>{{"comment", "comment", 1},
                                        {"kernal", "tiles[0].samples[0].step.kernal", 3}}));
  EXPECT_EQ(error_of(parse_report("run.json", text, options(true, 0))),
            "run.json:1:17: comment: unknown member");
  const std::string inner = text.substr(0, 16) + text.substr(text.find("\"tiles\""));
  for (const unsigned threads : {1U, 2U}) {
    EXPECT_EQ(error_of(parse_report("run.json", inner, options(true, threads))),
              "run.json:3:64: tiles[0].samples[0].step.kernal: unknown member");
  }
}

TEST(ReportReader, ACalibrationDatabaseIsNamedAsSuchStrictOrNot) {
  const std::string database =
      "{\"schema_version\": 1, \"target\": \"t\", \"build_id\": \"b\", \"clock_hz\": 1,\n"
      " \"measurements\": []}\n";
  for (const bool strict : {false, true}) {
    EXPECT_EQ(error_of(parse_report("cal.json", database, options(strict, 0))),
              "cal.json:1:1: this is a calibration database, not a profile report");
  }
  // A report that carries such a member besides its tiles is still a report.
  const ReadReport read = read_or_fail(
      parse_report("run.json", "{\"clock_hz\": 1, \"tiles\": [], \"measurements\": 0}"));
  EXPECT_EQ(read.unknown_members.size(), 1U);
}

TEST(ReportReader, ValidNumbersOutOfRangeAreTooLargeAndUnknownOnesNeedOnlyBeWellFormed) {
  const std::string digits(10000, '7');
  const struct {
    const char* name;
    std::string clock;
    std::string error;
  } cases[] = {
      {"beyond a double", "1e400", "1e400 is above 18446744073709551615"},
      {"ten thousand digits", digits, digits.substr(0, 40) + "... is above 18446744073709551615"},
      {"twenty digits", "99999999999999999999",
       "99999999999999999999 is above 18446744073709551615"},
      {"above as a double", "2.5e19", "2.5e19 is above 18446744073709551615"},
      {"a fraction", "2.5", "2.5 is not a whole number"},
      {"too small for a double", "1e-400", "1e-400 is not a whole number"},
      {"a leading zero", "01", "malformed number 01"},
      {"no fraction digits", "1.e5", "malformed number 1.e5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error =
        error_of(parse_report("n", "{\"clock_hz\": " + c.clock + ", \"tiles\": []}"));
    EXPECT_EQ(error.substr(0, error.find("; expected")), "n:1:14: clock_hz: " + c.error);
  }
  const ReadReport read = read_or_fail(parse_report(
      "n",
      "{\"clock_hz\": 1, \"x\": 1e99999, \"tiles\": [{\"physical_tile\": 0, \"samples\": [], "
      "\"y\": [-1.5e-99999, " +
          digits + "]}]}"));
  EXPECT_EQ(read.unknown_members.size(), 2U);
  EXPECT_EQ(error_of(parse_report("n", "{\"clock_hz\": 1, \"x\": [1, -01], \"tiles\": []}")),
            "n:1:26: x[1]: malformed number -01");
}

TEST(ReportReader, AMemberGivenTwiceInOneObjectIsRefusedKnownOrNot) {
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"known in a step",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, \"samples\": [{\"start_cycle\": 0, "
       "\"end_cycle\": 1, \"step\": {\"kind\": \"idle\", \"kind\": \"idle\"}}]}]}",
       "t:1:120: tiles[0].samples[0].step.kind: member given twice"},
      {"unknown in a step",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, \"samples\": [{\"start_cycle\": 0, "
       "\"end_cycle\": 1, \"step\": {\"kind\": \"idle\", \"x\": 1, \"x\": 2}}]}]}",
       "t:1:128: tiles[0].samples[0].step.x: member given twice"},
      {"unknown in the report", "{\"clock_hz\": 1, \"x\": 1, \"tiles\": [], \"x\": 2}",
       "t:1:38: x: member given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned threads : {1U, 2U}) {
      EXPECT_EQ(error_of(parse_report("t", c.text, options(false, threads))), c.error);
    }
  }
  // The same unknown name in different objects is one name met twice.
  const ReadReport read = read_or_fail(
      parse_report("t",
                   "{\"clock_hz\": 1, \"x\": 1, \"tiles\": [{\"physical_tile\": 0, \"x\": 1, "
                   "\"samples\": []}, {\"physical_tile\": 1, \"x\": 1, \"samples\": []}]}"));
  EXPECT_EQ(read.unknown_members, (std::vector<UnknownMember>{{"x", "x", 3}}));
}

// Reports of `count` unknown members: all distinct inside one tile, all distinct at the top
// level, and one name in each of `count` tiles, whose work does not grow with the names.
struct UnknownNames {
  std::size_t count = 0;
  std::string in_tile;
  std::string at_top;
  std::string one_per_tile;
};

UnknownNames unknown_names(std::size_t count) {
  UnknownNames texts{count, "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, \"samples\": []",
                     "{\"clock_hz\": 1, \"tiles\": []", "{\"clock_hz\": 1, \"tiles\": ["};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "\"name" + std::to_string(i) + "\": [0]";
    texts.in_tile += ", ";
    texts.in_tile += name;
    texts.at_top += ", ";
    texts.at_top += name;
    texts.one_per_tile += i == 0 ? "" : ", ";
    texts.one_per_tile += "{\"physical_tile\": 0, \"samples\": [], \"name\": [0]}";
  }
  texts.in_tile += "}]}";
  texts.at_top += "}";
  texts.one_per_tile += "]}";
  return texts;
}

TEST(ReportReader, DistinctUnknownNamesTakeNoLongerThanOneNameInAsManyTiles) {
  const UnknownNames texts = unknown_names(8000);
  // The best of several rounds, each reading every text, so that a busy machine slows all alike.
  std::array<double, 3> best{1e9, 1e9, 1e9};
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string& text = i == 0 ? texts.one_per_tile : i == 1 ? texts.in_tile : texts.at_top;
      const auto start = std::chrono::steady_clock::now();
      const ReadReport read = read_or_fail(parse_report("names", text, options(false, 1)));
      const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], taken.count());
      ASSERT_EQ(read.unknown_members.size(), i == 0 ? 1 : texts.count);
      const std::string last = i == 0 ? "name" : "name" + std::to_string(texts.count - 1);
      const std::string path = i == 0 ? "tiles[0].name" : i == 1 ? "tiles[0]." + last : last;
      EXPECT_EQ(read.unknown_members.back(), (UnknownMember{last, path, i == 0 ? texts.count : 1}));
    }
  }
  // A search through the names so far for each name, or through the tile's text for its path,
  // takes many times longer.
  EXPECT_LT(best[1], 4 * best[0]) << best[1] << " s in one tile, " << best[0] << " s in as many";
  EXPECT_LT(best[2], 4 * best[0]) << best[2] << " s at the top, " << best[0] << " s in tiles";
}

TEST(ReportReader, AByteOrderMarkIsSkippedAndColumnsCountFromAfterIt) {
  const std::string report = "{\"clock_hz\": 7, \"tiles\": []}";
  EXPECT_EQ(read_or_fail(parse_report("bom", "\xEF\xBB\xBF" + report)).report.clock_hz, 7U);
  EXPECT_EQ(error_of(parse_report("bom", "\xEF\xBB\xBF{\"clock_hz\": -7, \"tiles\": []}")),
            error_of(parse_report("bom", "{\"clock_hz\": -7, \"tiles\": []}")));
  // A mark anywhere else is no white space.
  EXPECT_NE(error_of(parse_report("bom", " \xEF\xBB\xBF" + report)), "read without an error");
}

TEST(ReportReader, AMemoryLimitStopsTheReadingWithAMessage) {
  const std::string text = report_json(realistic(64, 100));
  const std::string error = error_of(parse_report("big", text, options(false, 0, 1)));
  EXPECT_NE(error.find("the report does not fit in the memory available"), std::string::npos)
      << error;
  // One value far larger than the limit, as a stream that decompresses without end would give,
  // is stopped before it is held whole.
  const std::string huge =
      "{\"clock_hz\": 1, \"note\": \"" + std::string(std::size_t{9} << 20, 'x');
  const std::string stopped = error_of(parse_report("huge", huge, options(false, 0, 16U << 20U)));
  EXPECT_EQ(stopped,
            "huge: the report does not fit in the memory available (16 MiB): reading stopped "
            "after 4 MiB of it");
}

TEST(ReportReader, WhiteSpaceIsNotHeldAndTheMemoryMessageCountsTheText) {
  const ScratchFolder folder("vessa_io_space");
  // Runs of white space many times the text the limit lets the reader hold (1 MiB of 4 MiB).
  std::string space(std::size_t{8} << 20, ' ');
  for (std::size_t i = 1000; i < space.size(); i += 1000) space[i] = '\n';
  const std::string head = "{\"clock_hz\": 3," + space + "\"tiles\": []";
  const auto lines = static_cast<std::uint64_t>(std::count(head.begin(), head.end(), '\n'));
  const std::uint64_t column = head.size() - head.rfind('\n') - 1;
  const std::string ended = fmt_place(lines + 1, column);
  for (const char* name : {"space.json", "space.json.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    std::string whole = head;
    whole += space;
    whole += "}";
    whole += space;
    write_text(path, whole);
    EXPECT_EQ(read_or_fail(read_report_file(path, options(false, 1, 4U << 20U))).report.clock_hz,
              3U);
    // The end of a text cut short is placed at its last byte that is not white space.
    write_text(path, head + space);
    std::string expected = path;
    expected += ":" + ended;
    expected += ": malformed JSON: the text must end with the '}' that closes the report object";
    EXPECT_EQ(error_of(read_report_file(path, options(false, 1, 4U << 20U))), expected);
  }
  // A value too long for the limit is stopped after the text it took, not the compressed bytes.
  const std::string path = folder.file("long.json.gz");
  write_text(path, "{\"clock_hz\": 1, \"note\": \"" + std::string(std::size_t{9} << 20, 'x'));
  EXPECT_EQ(error_of(read_report_file(path, options(false, 1, 16U << 20U))),
            path +
                ": the report does not fit in the memory available (16 MiB): reading stopped "
                "after 4 MiB of it");
}

TEST(ReportReader, TheFuzzCorpusGivesErrorsWithPlacesOrReportsThatReadBackEqual) {
  const std::filesystem::path corpus =
      std::filesystem::path(VESSA_FUZZ_CORPUS_DIR) / "report_reader_fuzzer";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = contents(entry.path().string());
    for (const unsigned threads : {1U, 2U}) {
      EXPECT_EQ(vessa_test::check_report_reading(
                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), threads),
                "")
          << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0U);
}

}  // namespace
}  // namespace vessa_io
