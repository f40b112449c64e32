// Reading calibration databases: every database that calibration makes reads back equal, plain or
// compressed; every problem is refused with its place, member and the report reader's words;
// unknown members noted or refused; reports and databases told apart by their members.
#include "vessa_io/calibration_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "generator.hpp"
#include "reader_check.hpp"
#include "realistic.hpp"
#include "test_files.hpp"
#include "vessa_io/compression.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_io {
namespace {

using vessa_profile::CalibrationDatabase;

// The error of a read of a database, a report or a document of either kind.
template <typename Read>
std::string error_of(const Read& read) {
  // Works on a variant that has ReadError among its alternatives. The fixed text for a successful
  // read matches none of the expected messages, so a read that should have failed shows up as a
  // plain string mismatch.
  if (const auto* error = std::get_if<ReadError>(&read)) return describe(*error);
  return "read without an error";
}

ReadCalibration read_or_fail(const std::variant<ReadCalibration, ReadError>& read) {
  // A failed read is recorded without ending the test, and the caller goes on with an empty
  // result. Callers can therefore compare the returned value directly; a std::get on the error
  // would throw instead and hide the reader's message.
  if (const auto* error = std::get_if<ReadError>(&read)) {
    ADD_FAILURE() << describe(*error);
    return {};
  }
  return std::get<ReadCalibration>(read);
}

// The report as the tool has it: written and read back, which makes its texts valid UTF-8.
vessa_package::ProfileReport as_read(const vessa_package::ProfileReport& report) {
  // The name "report" is only a label for error places. std::get throws if the written report
  // cannot be read, so a broken round trip stops the test here rather than giving a half-filled
  // report.
  return std::get<ReadReport>(parse_report("report", report_json(report))).report;
}

// Databases as calibration makes them: from the corner-heavy report lists, and from two runs of
// a realistic program.
std::vector<CalibrationDatabase> calibrated_databases() {
  std::vector<CalibrationDatabase> databases;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    auto reports = vessa_test::random_report_list(seed);
    // Calibration has to see the texts as they are after a round trip. Names with invalid bytes
    // would enter the database as they stand, change when it is written, and make the read-back
    // comparison fail for a reason outside the reader.
    for (auto& report : reports) report = as_read(report);
    // The quotes, the accented letter and the line break in the target and build names make the
    // writer escape and the reader unescape, so the equality check covers that too.
    const auto result = vessa_profile::calibrate_profiles(reports, "target \"é\"", "build\n1");
    // Calibration may refuse a report list, and such seeds are skipped. The size check in
    // CalibratedDatabasesReadBackEqual keeps this skipping from quietly emptying the list.
    if (const auto* database = std::get_if<CalibrationDatabase>(&result)) {
      databases.push_back(*database);
    }
  }
  std::vector<vessa_package::ProfileReport> runs;
  for (const std::uint64_t seed : {1U, 2U}) {
    vessa_generator::RealisticShape shape;
    shape.tiles = 8;
    shape.samples_per_tile = 300;
    shape.seed = seed;
    runs.push_back(vessa_generator::realistic_report(shape));
  }
  // This database must stay last: other tests take calibrated_databases().back() as their large
  // example, and one of them requires more than 10 measurements in it.
  databases.push_back(
      std::get<CalibrationDatabase>(vessa_profile::calibrate_profiles(runs, "vessa21", "example")));
  return databases;
}

TEST(CalibrationReader, CalibratedDatabasesReadBackEqual) {
  const auto databases = calibrated_databases();
  // At most 41 databases are possible, 40 from the seeds and one from the realistic runs, so more
  // than half of the seeded lists, or nearly so, must have calibrated.
  ASSERT_GT(databases.size(), 20U);
  EXPECT_GT(databases.back().measurements.size(), 10U);
  for (std::size_t i = 0; i < databases.size(); ++i) {
    SCOPED_TRACE(i);
    const ReadCalibration read =
        read_or_fail(parse_calibration("db", calibration_json(databases[i])));
    EXPECT_EQ(read.database, databases[i]);
    EXPECT_TRUE(read.unknown_members.empty());
  }
}

TEST(CalibrationReader, CompressedFilesReadByNameOrFirstBytesWithErrorsPlacedInTheirText) {
  const ScratchFolder folder("vessa_calibration_test");
  const CalibrationDatabase database = calibrated_databases().back();
  const std::string text = calibration_json(database);
  std::string bad = text;
  // The 11 characters replaced are the quoted name, the colon and the space, so only a minus sign
  // is added: a count of 2 becomes -2. The first match lies in measurements[0], which the two
  // assertions below confirm before the message is reused for each file.
  bad.replace(bad.find("\"samples\": "), 11, "\"samples\": -");
  const std::string bad_error = error_of(parse_calibration("db", bad));
  ASSERT_TRUE(bad_error.starts_with("db:7:")) << bad_error;
  ASSERT_NE(bad_error.find(": measurements[0].samples: -"), std::string::npos) << bad_error;
  // The last two names have no compression suffix, so those files can only be recognised by their
  // first bytes. The first three cover plain text and both suffixes.
  for (const auto& [name, compression] :
       {std::pair{"db.json", Compression::None}, std::pair{"db.json.gz", Compression::Gzip},
        std::pair{"db.json.zst", Compression::Zstd}, std::pair{"gzipped", Compression::Gzip},
        std::pair{"zstd-compressed", Compression::Zstd}}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    write_compressed(path, text, compression);
    EXPECT_EQ(read_or_fail(read_calibration_file(path)).database, database);
    EXPECT_EQ(kind_of(read_document_file(path)), DocumentKind::CalibrationDatabase);
    // The same path is overwritten with the broken text, so the error case goes through the same
    // name and compression as the good one.
    write_compressed(path, bad, compression);
    // substr(2) drops the label "db" and keeps the rest, so "db:7:..." is expected as the path
    // followed by ":7:...". Line and column thus count in the decompressed text, not in the bytes
    // of the file.
    EXPECT_EQ(error_of(read_calibration_file(path)), path + bad_error.substr(2));
  }
  EXPECT_EQ(error_of(read_calibration_file(folder.file("absent.json"))),
            folder.file("absent.json") + ": cannot open: No such file or directory");
}

// A small database in the writer's layout: line 6 opens the measurements, one a line from 7.
std::string small_database() {
  CalibrationDatabase database;
  database.target = "t";
  database.build_id = "b";
  database.clock_hz = 1000;
  // The five numbers are the sample count, minimum, median, 95th percentile and maximum. They all
  // differ and the cycles ascend, so an edit in the table below can break one ordering rule at a
  // time: a median of 4 falls below the minimum of 5.
  database.measurements.push_back({{"add", {{"block", "1"}}}, 2, 5, 6, 7, 8});
  // Block "2" sorts after block "1", as the ascending key order requires. Changing it to "0" puts
  // the keys out of order, and changing it to "1" repeats the first key.
  database.measurements.push_back({{"add", {{"block", "2"}}}, 1, 9, 9, 9, 9});
  return calibration_json(database);
}

TEST(CalibrationReader, ProblemsAreRefusedWithPlaceMemberAndTheReportReadersWords) {
  const std::string good = small_database();
  // The unedited text must read cleanly, otherwise the errors below could not be put down to the
  // edits.
  ASSERT_TRUE(std::holds_alternative<ReadCalibration>(parse_calibration("db", good)));
  // Each case replaces `from` with `to` and expects the whole message. Columns count from 1: in
  // the schema version line two spaces, the 16 characters of the quoted name, a colon and a space
  // come first, so the value is at 2:21. A bad value is placed at the value, a repeated member at
  // its second name, and a missing member at the opening brace of its object. A change to the
  // writer's layout moves these places.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    std::string expected;
  } cases[] = {
      {"another schema version", "\"schema_version\": 1", "\"schema_version\": 2",
       "db:2:21: schema_version: unsupported schema version 2; this build reads version 1"},
      {"wrong type", "\"clock_hz\": 1000", "\"clock_hz\": \"fast\"",
       "db:5:15: clock_hz: expected an unsigned 64-bit integer, found a text"},
      {"cycles above 32 bits", "\"maximum_cycles\": 8", "\"maximum_cycles\": 4294967296",
       "db:7:152: measurements[0].maximum_cycles: 4294967296 is above 4294967295; expected an "
       "unsigned 32-bit integer"},
      {"negative samples", "\"samples\": 2", "\"samples\": -2",
       "db:7:73: measurements[0].samples: -2 is negative; expected an unsigned 64-bit integer"},
      {"no samples", "\"samples\": 2", "\"samples\": 0",
       "db:7:73: measurements[0].samples: 0 is below 1; expected at least one sample"},
      {"missing member", ", \"p95_cycles\": 7", "",
       "db:7:5: measurements[0].p95_cycles: required member is missing"},
      {"missing top-level member", "  \"build_id\": \"b\",\n", "",
       "db:1:1: build_id: required member is missing"},
      {"repeated member", "\"target\": \"t\"", "\"target\": \"t\", \"target\": \"u\"",
       "db:3:18: target: member given twice"},
      {"repeated unknown member", "\"target\": \"t\"", "\"target\": \"t\", \"x\": 1, \"x\": 2",
       "db:3:26: x: member given twice"},
      {"clock beyond a double", "\"clock_hz\": 1000", "\"clock_hz\": 1e400",
       "db:5:15: clock_hz: 1e400 is above 18446744073709551615; expected an unsigned 64-bit "
       "integer"},
      {"repeated dimension", "{\"block\": \"1\"}", "{\"block\": \"1\", \"block\": \"0\"}",
       "db:7:60: measurements[0].key.dimensions.block: member given twice"},
      {"dimension of the wrong type", "{\"block\": \"1\"}", "{\"block\": 1}",
       "db:7:55: measurements[0].key.dimensions.block: expected a text, found a number"},
      {"empty kernel", "\"kernel\": \"add\", \"dimensions\": {\"block\": \"1\"}",
       "\"kernel\": \"\", \"dimensions\": {\"block\": \"1\"}",
       "db:7:24: measurements[0].key.kernel: expected a kernel name, found an empty text"},
      {"keys out of order", "{\"block\": \"2\"}", "{\"block\": \"0\"}",
       "db:8:13: measurements[1].key: out of order: this key sorts before that of "
       "measurements[0]; measurements come in ascending key order (kernel, then dimensions)"},
      {"the same key twice", "{\"block\": \"2\"}", "{\"block\": \"1\"}",
       "db:8:13: measurements[1].key: the same key as measurements[0]; a key has one "
       "measurement only"},
      {"median below minimum", "\"median_cycles\": 6", "\"median_cycles\": 4",
       "db:7:114: measurements[0].median_cycles: 4 is below minimum_cycles (5); expected "
       "minimum_cycles <= median_cycles <= p95_cycles <= maximum_cycles"},
      {"maximum below p95", "\"maximum_cycles\": 8", "\"maximum_cycles\": 6",
       "db:7:152: measurements[0].maximum_cycles: 6 is below p95_cycles (7); expected "
       "minimum_cycles <= median_cycles <= p95_cycles <= maximum_cycles"},
      {"malformed JSON", "\"samples\": 2,", "\"samples\": 2",
       "db:7:75: measurements[0]: malformed JSON: a comma, colon, brace or bracket is missing or "
       "out of place"},
      {"invalid UTF-8", "\"target\": \"t\"", "\"target\": \"t\xC3\"",
       "db:3:15: target: invalid UTF-8 in a text"},
      {"a text cut by a line break", "\"build_id\": \"b\"", "\"build_id\": \"b\n\"",
       "db:4:17: build_id: a text runs past the end of its line: a closing quote is missing, or "
       "a line break is not escaped"},
      {"cut short", "  ]\n}\n", "  ]\n",
       "db:9:3: malformed JSON: the text must end with the '}' that closes the calibration "
       "database object"},
      {"more text after", "  ]\n}\n", "  ]\n}\n{}",
       "db:11:1: malformed JSON: more text follows the calibration database object"},
      {"not an object", good, "[1]",
       "db:1:1: expected the calibration database to be an object, found an array"},
      {"empty", good, " \n", "db:2:1: no JSON found: the input is empty or only white space"},
  };
  for (const auto& [name, from, to, expected] : cases) {
    SCOPED_TRACE(name);
    std::string text = good;
    // The first match is the one edited, so texts that both measurements could share, such as a
    // member name with its value, hit measurements[0].
    const auto at = text.find(from);
    // An edit that no longer matches the writer's output stops the test here, before replace is
    // called with npos, which would throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    EXPECT_EQ(error_of(parse_calibration("db", text)), expected);
    // Read as a document of either kind, the same error.
    if (std::string_view(name) != "not an object" && std::string_view(name) != "empty") {
      // The "not an object" case is excluded because parse_document does not yet know the kind and
      // names both in its message, as ADocumentOfNeitherKindIsRefusedWithAPlace expects.
      EXPECT_EQ(error_of(parse_document("db", text)), expected);
    }
  }
}

TEST(CalibrationReader, UnknownMembersAreNotedOnceByNameOrRefusedWhenStrict) {
  // Three unknown names are planted: "comment" with nested values, "colour" inside a key, and
  // "note" in both measurements. The second key also has no dimensions, which is accepted.
  const std::string text =
      "{\"comment\": [1, {\"a\": null}], \"schema_version\": 1, \"target\": \"t\", "
      "\"build_id\": \"b\", \"clock_hz\": 1,\n"
      "\"measurements\": [{\"key\": {\"kernel\": \"k\", \"colour\": \"red\"}, \"samples\": 1, "
      "\"minimum_cycles\": 1, \"median_cycles\": 1, \"p95_cycles\": 1, \"maximum_cycles\": 1, "
      "\"note\": 1},\n"
      "{\"key\": {\"kernel\": \"l\"}, \"note\": 2, \"samples\": 1, \"minimum_cycles\": 1, "
      "\"median_cycles\": 1, \"p95_cycles\": 1, \"maximum_cycles\": 1}]}";
  const ReadCalibration read = read_or_fail(parse_calibration("db", text));
  EXPECT_EQ(read.database.measurements.size(), 2U);
  // Each entry holds the name, the path of its first occurrence and the number of occurrences, so
  // the two notes give one entry with a count of 2. The "a" inside the unknown "comment" is not
  // listed, since the contents of an unknown member are skipped.
  EXPECT_EQ(read.unknown_members,
            (std::vector<UnknownMember>{{"comment", "comment", 1},
                                        {"colour", "measurements[0].key.colour", 1},
                                        {"note", "measurements[0].note", 2}}));
  ReadOptions strict;
  strict.strict = true;
  // A strict read stops at the first unknown member, so "comment" hides the later ones.
  EXPECT_EQ(error_of(parse_calibration("db", text, strict)), "db:1:2: comment: unknown member");
  // Cutting "comment" out and putting the opening brace back lets the strict read get as far as
  // "colour" on the second line.
  const std::string inner = "{" + text.substr(text.find("\"schema_version\""));
  EXPECT_EQ(error_of(parse_calibration("db", inner, strict)),
            "db:2:42: measurements[0].key.colour: unknown member");
}

TEST(CalibrationReader, AMemoryLimitRefusesADatabaseTextAboveAQuarterOfIt) {
  const std::string text = calibration_json(calibrated_databases().back());
  ReadOptions options;
  // A quarter of the limit is what counts. For a text of 10000 bytes this limit is 44096, whose
  // quarter of 11024 holds the text; the later limit is 20000, whose quarter of 5000 does not. The
  // message gives whole MiB, hence the zeros.
  options.memory_limit = 4 * text.size() + 4096;
  EXPECT_TRUE(std::holds_alternative<ReadCalibration>(parse_calibration("db", text, options)));
  options.memory_limit = 4 * (text.size() / 2);
  EXPECT_EQ(error_of(parse_calibration("db", text, options)),
            "db: the calibration database does not fit in the memory available (0 MiB): reading "
            "stopped after 0 MiB of it");
}

// A report with `prefix` members before its tiles.
std::string small_report(const std::string& prefix) {
  // The prefix is pasted in front of the next member, so it must be empty or end with a comma.
  return "{" + prefix +
         "\"clock_hz\": 5, \"tiles\": [{\"physical_tile\": 3, \"samples\": [{\"start_cycle\": 1, "
         "\"end_cycle\": 4, \"step\": {\"kind\": \"compute\", \"kernel\": \"k\"}}]}]}";
}

TEST(DocumentReader, MemberNamesTellReportsFromDatabases) {
  const std::string database = small_database();
  // 9 MiB of text before "tiles", so the kind only shows after a long stretch of input.
  const std::string far_name = "\"note\": \"" + std::string(std::size_t{9} << 20, 'x') + "\", ";
  // The escaped name decodes to "tiles" and must count as such. In the last case "tiles" sits
  // inside an unknown member and must not count, and "clock_hz" belongs to both kinds, so neither
  // settles the matter.
  const struct {
    const char* name;
    std::string text;
    std::optional<DocumentKind> kind;
  } cases[] = {
      {"report", small_report(""), DocumentKind::Report},
      {"report with an escaped name", "{\"ti\\u006ces\": [], \"clock_hz\": 1}",
       DocumentKind::Report},
      {"report whose tiles come after a long member", small_report(far_name), DocumentKind::Report},
      {"database", database, DocumentKind::CalibrationDatabase},
      {"database with a byte order mark", "\xEF\xBB\xBF" + database,
       DocumentKind::CalibrationDatabase},
      {"database whose kind shows late",
       "{\"x\": {\"tiles\": 1}, \"clock_hz\": 1, \"measurements\": [], \"target\": \"\", "
       "\"build_id\": \"\", \"schema_version\": 1}",
       DocumentKind::CalibrationDatabase},
  };
  for (const auto& [name, text, kind] : cases) {
    SCOPED_TRACE(name);
    const ReadDocument read = parse_document("doc", text);
    EXPECT_EQ(kind_of(read), kind) << error_of(read);
    // What the reader of the kind reads.
    if (const auto* report = std::get_if<ReadReport>(&read)) {
      EXPECT_EQ(report->report, std::get<ReadReport>(parse_report("doc", text)).report);
    }
    if (const auto* calibration = std::get_if<ReadCalibration>(&read)) {
      EXPECT_EQ(calibration->database,
                std::get<ReadCalibration>(parse_calibration("doc", text)).database);
    }
    // The reader of the other kind names the kind it was given.
    if (kind == DocumentKind::Report) {
      // The refusal is placed at the start of the document, wherever the telling member stands.
      EXPECT_EQ(error_of(parse_calibration("doc", text)),
                "doc:1:1: this is a profile report, not a calibration database");
    } else {
      EXPECT_EQ(error_of(parse_report("doc", text)),
                "doc:1:1: this is a calibration database, not a profile report");
    }
  }
}

TEST(DocumentReader, ADocumentOfNeitherKindIsRefusedWithAPlace) {
  const std::string neither =
      "neither a profile report (which has \"tiles\") nor a calibration database (which has "
      "\"schema_version\", \"target\", \"build_id\" and \"measurements\")";
  // "Tiles" with a capital is not "tiles", as names are matched by case, and "clock_hz" is shared
  // by both kinds. The place is that of the opening brace, which is at 2:3 after a line break and
  // two spaces.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"no members", "\n  {}", "doc:2:3: " + neither},
      {"only shared and unknown members", "{\"clock_hz\": 1, \"Tiles\": []}",
       "doc:1:1: " + neither},
      {"not an object", "[{\"tiles\": []}]",
       "doc:1:1: expected the profile report or calibration database to be an object, found an "
       "array"},
      // Malformed before the kind shows: refused as the report reader refuses it.
      {"malformed", "{\"clock_hz\" 1, \"tiles\": []}",
       "doc:1:13: malformed JSON: a comma, colon, brace or bracket is missing or out of place"},
      {"empty", "", "doc:1:1: no JSON found: the input is empty or only white space"},
  };
  for (const auto& [name, text, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(parse_document("doc", text)), expected);
  }
}

TEST(DocumentReader, StandardInputIsReadFromTheBytesKeptAfterTheLook) {
  // 6 MiB is far more than a pipe normally buffers, so the report arrives in many pieces, while
  // the small database can fit in one.
  const std::string padding = "\"note\": \"" + std::string(std::size_t{6} << 20, 'y') + "\", ";
  for (const std::string& text : {small_report(padding), small_database()}) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The real standard input is kept aside and put back after the read, so the next round and
    // later tests find it unchanged.
    const int saved_input = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(pipe_ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(pipe_ends[0]);
    // The writer needs its own thread: with nobody reading, a write of the long report would block
    // once the pipe is full. Closing the write end afterwards is what gives the reader its end of
    // input.
    std::thread writer([&] {
      std::size_t written = 0;
      while (written < text.size()) {
        // A write may take only part of the text, so each one carries on from the bytes already
        // written.
        const auto count = ::write(pipe_ends[1], text.data() + written, text.size() - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
      }
      ::close(pipe_ends[1]);
    });
    const ReadDocument read = read_document_file("-");
    // Joined before standard input is restored, because restoring it closes the last read end, and
    // a write to a pipe without a reader raises SIGPIPE.
    writer.join();
    ::dup2(saved_input, STDIN_FILENO);
    ::close(saved_input);
    const ReadDocument expected = parse_document("<stdin>", text);
    // Must be fatal: the std::get calls on `expected` below rely on both reads holding the same
    // kind.
    ASSERT_EQ(kind_of(read), kind_of(expected)) << error_of(read);
    if (const auto* report = std::get_if<ReadReport>(&read)) {
      EXPECT_EQ(report->report, std::get<ReadReport>(expected).report);
      // The padding "note" is the one unknown member of the report, so it must survive the
      // handover from the look to the full read.
      EXPECT_EQ(report->unknown_members.size(), 1U);
    } else {
      EXPECT_EQ(std::get<ReadCalibration>(read).database,
                std::get<ReadCalibration>(expected).database);
    }
  }
}

TEST(CalibrationReader, TheFuzzCorpusGivesErrorsWithPlacesOrDocumentsThatReadBackEqual) {
  const std::filesystem::path corpus =
      std::filesystem::path(VESSA_FUZZ_CORPUS_DIR) / "report_reader_fuzzer";
  std::size_t databases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = contents(entry.path().string());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The check functions return an empty text when all holds and a description of the problem
    // otherwise.
    EXPECT_EQ(vessa_test::check_calibration_reading(data, bytes.size()), "");
    for (const unsigned threads : {1U, 2U}) {
      EXPECT_EQ(vessa_test::check_document_reading(data, bytes.size(), threads), "");
    }
    if (kind_of(parse_document("seed", bytes)) == DocumentKind::CalibrationDatabase) ++databases;
  }
  // Guards against a corpus that is empty or holds no calibration database, with which the loop
  // would pass without testing one that reads.
  EXPECT_GT(databases, 0U);
}

}  // namespace
}  // namespace vessa_io
