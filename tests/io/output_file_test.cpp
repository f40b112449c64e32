// The output policy's own guarantees, checked while an output is open: the new contents stay
// private until commit, permissions come from the replaced file (or the umask), a fatal signal
// leaves no temporary file, and a failed write stops the writer.
#include "vessa_io_private/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "test_files.hpp"

namespace vessa_io {
namespace {

[[nodiscard]] std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

[[nodiscard]] mode_t permissions_of(int descriptor) {
  struct stat status {};
  EXPECT_EQ(::fstat(descriptor, &status), 0);
  return status.st_mode & 07777;
}

[[nodiscard]] mode_t permissions_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

[[nodiscard]] OutputFile open_output(const std::string& path, TemporaryFile temporary) {
  auto opened = OutputFile::open(path, {}, temporary);
  if (const auto* error = std::get_if<OutputError>(&opened)) ADD_FAILURE() << error->message;
  return std::move(std::get<OutputFile>(opened));
}

TEST(OutputFile, NewContentsArePrivateUntilCommit) {
  const ScratchFolder folder("vessa_output_private");
  struct Case {
    const char* name;
    TemporaryFile temporary;
    // The permissions of the file replaced; nullopt for a new file.
    std::optional<mode_t> existing;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"a new file, anonymous temporary", TemporaryFile::Anonymous, std::nullopt, 022, 0644},
      {"a new file, named temporary", TemporaryFile::Named, std::nullopt, 027, 0640},
      {"a file open to all", TemporaryFile::Anonymous, 0666, 077, 0666},
      {"a file for its owner alone", TemporaryFile::Named, 0600, 0, 0600},
      {"a file for its group", TemporaryFile::Anonymous, 0640, 022, 0640},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = folder.file("out.txt");
    std::filesystem::remove(path);
    if (test.existing) {
      std::ofstream(path) << "old\n";
      ASSERT_EQ(::chmod(path.c_str(), *test.existing), 0);
    }
    const mode_t previous_umask = ::umask(test.umask);
    OutputFile output = open_output(path, test.temporary);
    ASSERT_TRUE(output.write("new\n"));
    ASSERT_EQ(std::fflush(output.stream()), 0);
    EXPECT_EQ(permissions_of(::fileno(output.stream())), 0600);
    // A named temporary file shows beside the output, private too; the output is untouched.
    for (const auto& name : names_in(folder.file(""))) {
      if (name != "out.txt") {
        EXPECT_EQ(permissions_of(folder.file(name)), 0600) << name;
      }
    }
    EXPECT_EQ(names_in(folder.file("")).size(),
              (test.existing ? 1U : 0U) + (test.temporary == TemporaryFile::Named ? 1U : 0U));
    EXPECT_EQ(contents(path), test.existing ? "old\n" : "");
    EXPECT_EQ(output.commit(), std::nullopt);
    ::umask(previous_umask);
    EXPECT_EQ(contents(path), "new\n");
    EXPECT_EQ(permissions_of(path), test.expected);
    EXPECT_EQ(names_in(folder.file("")), std::vector<std::string>{"out.txt"});
  }
}

TEST(OutputFile, AFatalSignalRemovesTheNamedTemporaryFile) {
  const ScratchFolder folder("vessa_output_signal");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(::strsignal(signal));
    std::ofstream(folder.file("out.txt")) << "old\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child is a process as the tool is: every signal at its default action.
      ::signal(signal, SIG_DFL);
      auto opened = OutputFile::open(folder.file("out.txt"), {}, TemporaryFile::Named);
      auto* output = std::get_if<OutputFile>(&opened);
      if (output == nullptr || !output->write("partial") || std::fflush(output->stream()) != 0 ||
          names_in(folder.file("")).size() != 2) {
        ::_exit(3);
      }
      ::raise(signal);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(names_in(folder.file("")), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(contents(folder.file("out.txt")), "old\n");
  }
}

TEST(OutputFile, AWriterStopsAtAClosedPipe) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the C library's fwrite, after the pipe has failed, reads past the
  // caller's block and faults; the test is about one thread, which the other builds run.
  GTEST_SKIP() << "fwrite on a failed pipe faults under ThreadSanitizer";
#endif
  const ScratchFolder folder("vessa_output_pipe");
  // As Python and many shells run their children: a write to a closed pipe fails with EPIPE.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  // Bytes that do not compress, so that they reach the pipe through a compressed stream too.
  std::string block(std::size_t{1} << 16, '\0');
  std::uint32_t state = 1;
  for (char& byte : block) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<char>(state >> 24);
  }
  for (const char* name : {"pipe", "pipe.gz", "pipe.zst"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.file(name);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile output = open_output(path, TemporaryFile::Anonymous);
    ::close(reader);
    EXPECT_FALSE(output.failed());
    int blocks = 0;
    while (!output.failed() && blocks < 100) {
      std::fwrite(block.data(), 1, block.size(), output.stream());
      ++blocks;
    }
    EXPECT_TRUE(output.failed());
    EXPECT_LT(blocks, 100);
    EXPECT_FALSE(output.write("more"));
    const auto error = output.commit();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 1);
    EXPECT_TRUE(error->message.starts_with("cannot write " + path + ": ")) << error->message;
  }
  ::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace vessa_io
