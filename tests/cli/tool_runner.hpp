// Runs the built vessa-profile executable as a child process and collects what it printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vessa_cli_test {

// What one run of the tool did.
struct ToolRun {
  // The exit status; -1 when the tool did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with `arguments` (no shell involved), feeding `input` on standard input.
[[nodiscard]] ToolRun run_tool(const std::vector<std::string>& arguments,
                               const std::string& input = {});

// As run_tool, but as the unprivileged user "nobody" when the tests run as root, so that file
// permissions bind the tool as they bind a user.
[[nodiscard]] ToolRun run_tool_unprivileged(const std::vector<std::string>& arguments);

// As run_tool, but no file the tool writes may grow beyond `bytes`: a larger write fails as on a
// full disk.
[[nodiscard]] ToolRun run_tool_with_file_limit(const std::vector<std::string>& arguments,
                                               std::size_t bytes);

// As run_tool, but with standard output on a terminal of `columns` columns (a pseudo-terminal,
// in raw mode so that lines end as the tool ends them).
[[nodiscard]] ToolRun run_tool_on_terminal(const std::vector<std::string>& arguments,
                                           unsigned short columns = 100);

// As run_tool, but the tool's address space may not grow beyond `bytes` (RLIMIT_AS), so that its
// allocations fail once it is used up.
[[nodiscard]] ToolRun run_tool_with_memory_limit(const std::vector<std::string>& arguments,
                                                 std::size_t bytes);

// A fresh, empty directory for one test's files.
[[nodiscard]] std::string scratch_directory();

// Writes `bytes` to `path`, replacing it.
void write_file(const std::string& path, const std::string& bytes);

// The contents of `path`, or an empty text when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);

// `err` without its warning lines ("vessa-profile: warning: ..."), for tests of fixtures whose
// odd timelines warn by design.
[[nodiscard]] std::string without_warnings(const std::string& err);

// The example report shipped in examples/.
[[nodiscard]] std::string example_report();

}  // namespace vessa_cli_test
