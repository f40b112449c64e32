// Reports read across the edges of the text stream's reads: its first read of 64 KiB, the 4 MiB
// reads that follow a value that large, and reads of an odd small size that put an edge in every
// tile. Plain and compressed, on one thread and several, every reading gives what the whole
// text holds: the same report, or the same error at the place counted in the whole text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "byte_source.hpp"
#include "document_text.hpp"
#include "realistic.hpp"
#include "test_files.hpp"
#include "text_stream.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_io {
namespace {

// What a reading gave, as comparable text: the error, or the report and its unknown members.
struct Outcome {
  std::string error;
  ReadReport read;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.error == b.error && a.read.report == b.read.report &&
           a.read.unknown_members == b.read.unknown_members;
  }
};

Outcome outcome_of(const std::variant<ReadReport, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) {
    // The file's name differs from reading to reading; the rest must not.
    ReadError unnamed = *error;
    unnamed.file = "report";
    return {describe(unnamed), {}};
  }
  return {{}, std::get<ReadReport>(read)};
}

// Every way of reading `text` that puts the stream's edges in different places.
std::vector<std::pair<std::string, Outcome>> readings(const ScratchFolder& folder,
                                                      const std::string& text) {
  const auto on = [](unsigned threads) {
    ReadOptions options;
    options.threads = threads;
    return options;
  };
  std::vector<std::pair<std::string, Outcome>> out;
  out.emplace_back("plain on one thread", outcome_of(parse_report("report", text, on(1))));
  out.emplace_back("plain on three threads", outcome_of(parse_report("report", text, on(3))));
  for (const char* name : {"report.json.gz", "report.json.zst"}) {
    const std::string path = folder.file(name);
    write_compressed(path, text, compression_of(path));
    out.emplace_back(name, outcome_of(read_report_file(path, on(3))));
  }
  // Reads of 4,093 bytes: an edge inside nearly every tile.
  auto source = detail::ByteSource::of_text(text);
  detail::TextStream stream(std::move(std::get<detail::ByteSource>(source)),
                            detail::best_scan_kernel(), 4093);
  out.emplace_back("small reads",
                   outcome_of(detail::read_report_text("report", std::move(stream), on(1))));
  return out;
}

// "LINE:COLUMN" of the byte at `offset` in the whole of an ASCII `text`.
std::string place_in(const std::string& text, std::size_t offset) {
  const auto before = std::string_view(text).substr(0, offset);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return std::to_string(line) + ":" + std::to_string(offset - line_start + 1);
}

TEST(ReadEdges, TilesAcrossTheEdgesOfReadsGiveWhatTheWholeTextHolds) {
  const ScratchFolder folder("vessa_read_edges");
  vessa_generator::RealisticShape shape;
  shape.tiles = 24;
  shape.samples_per_tile = 20;
  const vessa_package::ProfileReport report = vessa_generator::realistic_report(shape);
  const std::string compact = report_json(report);
  const std::size_t tiles_at = compact.find("\"tiles\"");
  ASSERT_NE(tiles_at, std::string::npos);
  // Reads double from 64 KiB while a value needs more room: after an ignored text that ends just
  // short of 4 MiB, the next read starts at 4 MiB and is of the full 4 MiB. The list of tiles
  // starts this far before that edge, which it crosses.
  constexpr std::size_t edge = std::size_t{4} << 20;
  for (const std::size_t before_edge : {std::size_t{0}, std::size_t{20000}, std::size_t{7777}}) {
    SCOPED_TRACE(before_edge);
    std::string text = compact;
    Outcome expected{{}, {report, {}}};
    if (before_edge != 0) {
      const std::string open = "\"pad\": \"";
      const std::string close = "\",\n";
      std::string pad = open;
      pad.append(edge - before_edge - tiles_at - open.size() - close.size(), 'p');
      pad += close;
      text.insert(tiles_at, pad);
      expected.read.unknown_members.push_back({"pad", "pad", 1});
      ASSERT_EQ(text.find("\"tiles\""), edge - before_edge);
    }
    // Past the first read of 64 KiB, and past the edge.
    ASSERT_GT(text.size(), std::max(std::size_t{64} << 10, before_edge == 0 ? 0 : edge + 20000));
    for (const auto& [name, outcome] : readings(folder, text)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(outcome.error, "");
      EXPECT_TRUE(outcome == expected);
    }
    // A bad kind of step in the last tile, far past the first edges, is placed as in the whole
    // text.
    std::string bad = text;
    const std::size_t kind = bad.rfind("\"kind\": \"compute\"") + 8;
    bad.insert(kind + 1, "x");
    const std::string error = "report:" + place_in(bad, kind) + ": tiles[" +
                              std::to_string(report.tiles.size() - 1) + "].samples[";
    for (const auto& [name, outcome] : readings(folder, bad)) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(outcome.error.starts_with(error)) << outcome.error << "\n" << error;
      EXPECT_NE(outcome.error.find("step.kind: unknown kind \"xcompute\""), std::string::npos)
          << outcome.error;
    }
  }
}

}  // namespace
}  // namespace vessa_io
