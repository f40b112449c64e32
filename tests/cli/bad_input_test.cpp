// Report files the reader must refuse: the tool exits with status 2, prints nothing on standard
// output and names the file, the line and column, and the offending member on standard error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

// A report of two tiles, one sample per line, whose last sample (line 5, tiles[1].samples[1])
// has `step` as its step. The step's text starts in column 48.
std::string with_step(std::string_view step) {
  return std::string(
             "{\"clock_hz\": 1000, \"tiles\": [\n"
             "  {\"physical_tile\": 0, \"samples\": []},\n"
             "  {\"physical_tile\": 3, \"samples\": [\n"
             "    {\"start_cycle\": 1, \"end_cycle\": 2, \"step\": {\"kind\": \"idle\"}},\n"
             "    {\"start_cycle\": 2, \"end_cycle\": 3, \"step\": ") +
         std::string(step) + "}\n  ]}\n]}\n";
}

// The tool's whole standard error is compared, so a change to the wording of a message or to the
// place it reports needs the same change here. For the step {"kind": "Compute"} the wrong value
// opens at its 10th character, which gives the expected 5:57.
TEST(BadInput, NamesFilePlaceAndMember) {
  struct Case {
    const char* name;
    std::string text;
    // Standard error after "vessa-profile: FILE:".
    std::string message;
  };
  // The column depends on the kind of error. A value of the wrong type or range is placed at its
  // first character, a missing member at the brace that opens its object (5:48 for a step without
  // a kind), and a repeated member at its second name (47 + 18 = 65). A bad escape is placed at
  // the quote that opens the text, but invalid UTF-8 at the byte itself. In the line break case
  // the closing brace added by with_step becomes part of the text, so the break is found one
  // column later, at 47 + 37 = 84.
  const Case cases[] = {
      // Malformed JSON.
      {"missing comma", R"({"clock_hz": 1 "tiles": []})",
       "1:16: malformed JSON: a comma, colon, brace or bracket is missing or out of place"},
      {"truncated", "{\"clock_hz\": 1, \"tiles\": [\n",
       "1:26: malformed JSON: the text must end with the '}' that closes the report object"},
      {"text after the report", R"({"clock_hz": 1, "tiles": []} {})",
       "1:30: malformed JSON: more text follows the report object"},
      {"unclosed text", R"({"clock_hz": 1, "tiles": [], "note": "abc)",
       "1:38: malformed JSON: a text is opened but never closed"},
      {"line break in a text", with_step(R"({"kind": "idle", "operation": "sync)"),
       "5:84: a text runs past the end of its line: a closing quote is missing, or a line "
       "break is not escaped"},
      {"bad escape", with_step(R"({"kind": "idle", "operation": "a\qb"})"),
       "5:78: tiles[1].samples[1].step.operation: malformed string: an escape sequence is "
       "invalid"},
      {"value left out", with_step(R"({"kind": "idle", "phase": , "epoch": 1})"),
       "5:74: tiles[1].samples[1].step.phase: expected an unsigned 32-bit integer, found ',', "
       "which starts no JSON value"},
      {"byte outside a text", "{\"clock_hz\": 1,\xff \"tiles\": []}",
       "1:16: malformed JSON: byte 0xff outside a text"},
      {"empty file", "", "1:1: no JSON found: the input is empty or only white space"},
      {"not an object", "[]\n", "1:1: expected the report to be an object, found an array"},
      {"malformed inside an ignored member",
       R"({"clock_hz": 1, "tiles": [], "notes": {"by": [1, tru]}})",
       "1:50: notes.by[1]: malformed literal: expected true, false or null"},
      // Wrong types.
      {"text for a cycle reading",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": "1", )"
       R"("end_cycle": 2, "step": {"kind": "idle"}}]}]})",
       "1:76: tiles[0].samples[0].start_cycle: expected an unsigned 32-bit integer, found a "
       "text"},
      {"number for a text", with_step(R"({"kind": "idle", "kernel": 7})"),
       "5:75: tiles[1].samples[1].step.kernel: expected a text, found a number"},
      {"object for a list", R"({"clock_hz": 1, "tiles": {}})",
       "1:26: tiles: expected an array, found an object"},
      {"null for a number", with_step(R"({"kind": "idle", "phase": null})"),
       "5:74: tiles[1].samples[1].step.phase: expected an unsigned 32-bit integer, found null"},
      // Numbers out of range.
      {"negative", with_step(R"({"kind": "idle", "epoch": -1})"),
       "5:74: tiles[1].samples[1].step.epoch: -1 is negative; expected an unsigned 32-bit "
       "integer"},
      {"fractional", with_step(R"({"kind": "idle", "phase": 2.5})"),
       "5:74: tiles[1].samples[1].step.phase: 2.5 is not a whole number; expected an unsigned "
       "32-bit integer"},
      {"exponent", with_step(R"({"kind": "idle", "phase": 1e3})"),
       "5:74: tiles[1].samples[1].step.phase: 1e3 is not a whole number; expected an unsigned "
       "32-bit integer"},
      {"above 32 bits", with_step(R"({"kind": "idle", "local_index": 4294967296})"),
       "5:80: tiles[1].samples[1].step.local_index: 4294967296 is above 4294967295; expected "
       "an unsigned 32-bit integer"},
      {"above 64 bits", R"({"clock_hz": 18446744073709551616, "tiles": []})",
       "1:14: clock_hz: 18446744073709551616 is above 18446744073709551615; expected an "
       "unsigned 64-bit integer"},
      // Unknown kinds.
      {"unknown step kind", with_step(R"({"kind": "Compute"})"),
       "5:57: tiles[1].samples[1].step.kind: unknown kind \"Compute\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
      {"unknown activity kind",
       with_step(R"({"kind": "exchange", "exchange_activities": [{"kind": "recv", )"
                 R"("start_cycle": 1, "end_cycle": 2}]})"),
       "5:102: tiles[1].samples[1].step.exchange_activities[0].kind: unknown kind \"recv\"; "
       "expected \"send\" or \"receive\""},
      // Bytes that are not text.
      {"invalid UTF-8", with_step("{\"kind\": \"idle\", \"operation\": \"caf\xE9\"}"),
       "5:82: tiles[1].samples[1].step.operation: invalid UTF-8 in a text"},
      {"invalid UTF-8 in a metadata value",
       with_step(
           "{\"kind\": \"idle\", \"metadata\": [{\"name\": \"a\", \"value\": \"\xC0\xAF\"}]}"),
       "5:102: tiles[1].samples[1].step.metadata[0].value: invalid UTF-8 in a text"},
      {"unescaped control character", with_step("{\"kind\": \"idle\", \"kernel\": \"a\tb\"}"),
       "5:77: tiles[1].samples[1].step.kernel: a control character in a text must be escaped"},
      // Members missing or repeated.
      {"missing kind", with_step(R"({"phase": 1})"),
       "5:48: tiles[1].samples[1].step.kind: required member is missing"},
      {"missing clock", R"({"tiles": []})", "1:1: clock_hz: required member is missing"},
      {"a calibration database",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 1, )"
       R"("measurements": []})",
       "1:1: this is a calibration database, not a profile report"},
      {"missing metadata value", with_step(R"({"kind": "idle", "metadata": [{"name": "a"}]})"),
       "5:78: tiles[1].samples[1].step.metadata[0].value: required member is missing"},
      {"repeated member", with_step(R"({"kind": "idle", "kind": "idle"})"),
       "5:65: tiles[1].samples[1].step.kind: member given twice"},
  };
  // One directory serves the whole table. The cases run one after another and overwrite the same
  // report.json, so nothing of an earlier case is left when the next one is read.
  const std::string directory = scratch_directory();
  for (const auto& test : cases) {
    // The expectations below don't end the test when they fail, so the remaining cases still run.
    // The trace adds the case's name to a failure, which would otherwise show just the shared
    // loop.
    SCOPED_TRACE(test.name);
    const std::string path = directory + "/report.json";
    write_file(path, test.text);
    const ToolRun run = run_tool({"query", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Equality, and not a search, also proves that the tool stops after one message: a second
    // error or a warning would add text. The message starts with the line and column, so an empty
    // file gives PATH:1:1: and then the reason.
    EXPECT_EQ(run.err, "vessa-profile: " + path + ":" + test.message + "\n");
  }
}

// These inputs fail before there is any text to parse, so the messages carry no line or column.
// Both commands are tried because each has to report an unreadable report in the same words,
// without its own name in front.
TEST(BadInput, UnreadableFilesAreNamed) {
  const std::string directory = scratch_directory();
  struct Case {
    const char* name;
    std::string path;
    // Unlike the message in the test above, this one includes the path, because what follows the
    // path differs from case to case.
    std::string message;
  };
  // On Linux a directory can be opened for reading and fails only at the first read, which is why
  // its message says "cannot read" where the absent file's says "cannot open". The endings are the
  // system's own error texts.
  const Case cases[] = {
      {"missing file", directory + "/absent.json",
       directory + "/absent.json: cannot open: No such file or directory"},
      {"directory", directory, directory + ": cannot read: Is a directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    for (const char* command : {"query", "calibrate"}) {
      std::vector<std::string> arguments{command};
      // The conversion to std::string makes this compare characters; two const char pointers would
      // be compared by address.
      if (std::string(command) == "calibrate") {
        // calibrate refuses to run without a target and a build, also with status 2, so leaving
        // these out would test that refusal and not the unreadable file.
        arguments.insert(arguments.end(), {"--target", "t", "--build-id", "b"});
      }
      arguments.push_back(test.path);
      const ToolRun run = run_tool(arguments);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vessa-profile: " + test.message + "\n");
    }
  }
  // Standard input is named as such.
  const ToolRun run = run_tool({"query", "-"}, "{\"clock_hz\": -5, \"tiles\": []}");
  EXPECT_EQ(run.status, 2);
  // The "-" given as the report doesn't appear in the message; <stdin> stands in the place of the
  // path. Column 14 is the minus sign, after the 13 characters of {"clock_hz": and a space.
  EXPECT_EQ(run.err,
            "vessa-profile: <stdin>:1:14: clock_hz: -5 is negative; expected an unsigned 64-bit "
            "integer\n");
}

}  // namespace
}  // namespace vessa_cli_test
