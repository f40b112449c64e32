// -o never destroys data: an input is never overwritten, links are written through, FIFOs and
// devices are written in place, and a file that cannot be replaced stays as it was. Everything
// happens in a scratch folder; no system file is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

namespace fs = std::filesystem;

// The names in `directory`, sorted.
[[nodiscard]] std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

[[nodiscard]] mode_t type_of(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & S_IFMT;
}

// What `query` prints for the example report on standard output.
[[nodiscard]] std::string expected_table() {
  const ToolRun run = run_tool({"query", example_report()});
  EXPECT_EQ(run.status, 0);
  return run.out;
}

TEST(Output, AnInputIsNeverOverwritten) {
  const std::string directory = scratch_directory();
  const std::string report = directory + "/run.json";
  const std::string original = read_file(example_report());
  write_file(report, original);
  fs::create_symlink("run.json", directory + "/link.json");
  fs::create_hard_link(report, directory + "/hard.json");
  fs::create_directory(directory + "/sub");

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case cases[] = {
      {"the same name", {"query", "--format", "json", report}, report},
      {"another spelling", {"query", report}, directory + "/sub/../run.json"},
      {"a symbolic link to it", {"query", report}, directory + "/link.json"},
      {"a hard link to it", {"query", report}, directory + "/hard.json"},
      {"one of several calibration inputs",
       {"calibrate", "--target", "t", "--build-id", "b", example_report(), report},
       directory + "/link.json"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> arguments = test.arguments;
    arguments.insert(arguments.end(), {"-o", test.output});
    const ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::string input = test.arguments.back();
    EXPECT_EQ(run.err, "vessa-profile: the output " + test.output + " is the input " + input +
                           "; nothing was written\n");
    EXPECT_EQ(read_file(report), original);
    EXPECT_EQ(type_of(directory + "/link.json"), S_IFLNK);
  }
  EXPECT_EQ(names_in(directory),
            (std::vector<std::string>{"hard.json", "link.json", "run.json", "sub"}));
}

TEST(Output, SymbolicLinksAreWrittenThrough) {
  const std::string directory = scratch_directory();
  fs::create_directory(directory + "/results");
  write_file(directory + "/results/table.txt", "old\n");
  fs::create_symlink("results/table.txt", directory + "/latest");
  // A chain of two links, and a link whose target does not exist yet.
  fs::create_symlink("latest", directory + "/chain");
  fs::create_symlink("results/new.txt", directory + "/dangling");
  const std::string table = expected_table();

  for (const char* link : {"latest", "chain", "dangling"}) {
    SCOPED_TRACE(link);
    const ToolRun run = run_tool({"query", "-o", directory + "/" + link, example_report()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(type_of(directory + "/" + link), S_IFLNK);
    EXPECT_EQ(read_file(directory + "/" + link), table);
  }
  EXPECT_EQ(names_in(directory + "/results"), (std::vector<std::string>{"new.txt", "table.txt"}));
}

TEST(Output, FifosDevicesAndDescriptorsAreWrittenInPlace) {
  const std::string directory = scratch_directory();
  const std::string table = expected_table();

  // A FIFO with a reader: the table is small enough to wait in the pipe until it is read.
  const std::string fifo = directory + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ToolRun run = run_tool({"query", "-o", fifo, example_report()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string received(table.size() + 1, '\0');
  const ssize_t length = ::read(reader, received.data(), received.size());
  ::close(reader);
  ASSERT_GE(length, 0);
  received.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(received, table);
  EXPECT_EQ(type_of(fifo), S_IFIFO);

  // A link in the scratch folder to the process's own standard output, and the descriptor's
  // name itself: both write to the stream the tool was given.
  fs::create_symlink("/proc/self/fd/1", directory + "/to-stdout");
  for (const std::string& output : {directory + "/to-stdout", std::string("/dev/fd/1")}) {
    SCOPED_TRACE(output);
    run = run_tool({"query", "-o", output, example_report()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, table);
  }
  EXPECT_EQ(type_of(directory + "/to-stdout"), S_IFLNK);

  // A character device of its own, the null device's numbers: it takes the output and stays a
  // device. Needs the right to make devices and a file system that lets them be opened.
  const std::string device = directory + "/null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  const int probe = ::open(device.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened on this file system";
  ::close(probe);
  run = run_tool({"query", "-o", device, example_report()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(type_of(device), S_IFCHR);
  EXPECT_EQ(names_in(directory), (std::vector<std::string>{"fifo", "null", "to-stdout"}));
}

TEST(Output, AFileThatCannotBeReplacedStaysAsItWas) {
  const std::string directory = scratch_directory();
  // A folder that nobody but root may write to, holding a file; and a folder anyone may write to,
  // holding a read-only file.
  const std::string locked = directory + "/locked";
  const std::string open = directory + "/open";
  fs::create_directory(locked);
  fs::create_directory(open);
  write_file(locked + "/kept.txt", "kept\n");
  write_file(open + "/read-only.txt", "kept\n");
  // Writable by anyone, so that only the folder stands in the way.
  ASSERT_EQ(::chmod((locked + "/kept.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((open + "/read-only.txt").c_str(), 0444), 0);

  struct Case {
    const char* name;
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {"a new file in a read-only folder", locked + "/new.txt",
       "cannot create a temporary file for " + locked + "/new.txt: Permission denied"},
      {"a file in a read-only folder", locked + "/kept.txt",
       "cannot create a temporary file for " + locked + "/kept.txt: Permission denied"},
      {"a read-only file", open + "/read-only.txt",
       "cannot write " + open + "/read-only.txt: Permission denied"},
      {"a folder", open, "cannot write " + open + ": Is a directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool_unprivileged({"query", "-o", test.output, example_report()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vessa-profile: " + test.message + "\n");
  }
  EXPECT_EQ(read_file(locked + "/kept.txt"), "kept\n");
  EXPECT_EQ(read_file(open + "/read-only.txt"), "kept\n");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(names_in(open), std::vector<std::string>{"read-only.txt"});
  ::chmod(locked.c_str(), 0755);
}

TEST(Output, AFailedWriteLeavesTheFileAsItWas) {
  const std::string directory = scratch_directory();
  const std::string report = directory + "/report.json";
  write_file(report, "old\n");
  // The report is some hundred kilobytes; the file may not grow beyond 16.
  const ToolRun run = run_tool_with_file_limit(
      {"generate", "--tiles", "8", "--samples", "100", "-o", report}, std::size_t{16} * 1024);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vessa-profile: cannot write " + report + ": File too large\n");
  EXPECT_EQ(read_file(report), "old\n");
  EXPECT_EQ(names_in(directory), std::vector<std::string>{"report.json"});
}

// The descriptor of process `pid` open on a file in `directory` that already holds bytes, as
// "/proc/<pid>/fd/<n>"; nullopt while there is none.
[[nodiscard]] std::optional<std::string> file_being_written(pid_t pid,
                                                            const std::string& directory) {
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with(directory + "/")) continue;
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_size > 0) {
      return entry.path().string();
    }
  }
  return std::nullopt;
}

TEST(Output, AToolEndedBySignalLeavesNoTemporaryFile) {
  const std::string directory = scratch_directory();
  const std::string report = directory + "/big.json";
  write_file(report, "old\n");
  ASSERT_EQ(::chmod(report.c_str(), 0644), 0);
  // About a hundred megabytes: still being written when the signal comes, a moment after the
  // first bytes.
  std::vector<std::string> arguments = {VESSA_PROFILE_TOOL, "generate", "--tiles", "16",
                                        "--samples",        "20000",    "-o",      report};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);

  std::optional<std::string> written;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(written = file_being_written(child, directory)) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // What is written so far is the owner's alone, whatever the replaced file allows.
  struct stat status {};
  const bool seen = written && ::stat(written->c_str(), &status) == 0;
  ::kill(child, SIGTERM);
  int end = 0;
  ASSERT_EQ(::waitpid(child, &end, 0), child);
  ASSERT_TRUE(seen) << "the output was never seen being written";
  EXPECT_EQ(status.st_mode & 07777, 0600);
  ASSERT_TRUE(WIFSIGNALED(end)) << "the tool ended with status " << WEXITSTATUS(end);
  EXPECT_EQ(WTERMSIG(end), SIGTERM);
  EXPECT_EQ(names_in(directory), std::vector<std::string>{"big.json"});
  EXPECT_EQ(read_file(report), "old\n");
  fs::remove_all(directory);
}

}  // namespace
}  // namespace vessa_cli_test
