// Reading reports: plain or compressed, on one thread or several, the same report or the same
// first error; unknown members noted, or refused when strict; a byte order mark skipped; a
// memory limit that stops the reading.
#include "vessa_io/report_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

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

std::string error_of(const std::variant<ReadReport, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) return describe(*error);
  return "read without an error";
}

void write_file(const std::string& path, const ProfileReport& report) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::FILE* stream = compressing_stream(file, compression_of(path));
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(write_report_json(stream, report));
  if (stream != file) {
    EXPECT_EQ(std::fclose(stream), 0);
  }
  EXPECT_EQ(std::fclose(file), 0);
}

TEST(ReportReader, CompressedFilesReadAsPlainOnesAndPlaceErrorsInTheirText) {
  const ScratchFolder folder("vessa_io_test");
  const ProfileReport report = realistic(12, 400);
  for (const char* name : {"run.json", "run.json.gz", "run.json.zst"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    write_file(path, report);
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
  write_file(folder.file("run.json.zst"), report);
  std::filesystem::rename(folder.file("run.json.zst"), folder.file("run.json.gz"));
  EXPECT_EQ(read_or_fail(read_report_file(folder.file("run.json.gz"))).report, report);
  // Plain text named as compressed is named so.
  write_file(folder.file("plain.json"), report);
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
