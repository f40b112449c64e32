// Pieces of a command run in child processes: what a child writes and how it ends come back
// whole.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vessa_cli_test {
namespace {

// How `work` ended in a child process; status -1 when no child could be started.
vessa_cli::ChildEnd run_in_child(const std::function<int(std::FILE*)>& work) {
  const auto child = vessa_cli::start_child(work);
  if (!child) return {"", -1, 0};
  return vessa_cli::wait_child(*child);
}

TEST(ChildProcess, GivesBackWhatTheChildWroteAndHowItEnded) {
  // More than a pipe holds, so the parent must read while the child writes.
  const std::string large(std::size_t{1} << 20U, 'x');
  const vessa_cli::ChildEnd end = run_in_child([&](std::FILE* out) {
    std::fwrite(large.data(), 1, large.size(), out);
    return 3;
  });
  EXPECT_EQ(end.output, large);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.signal, 0);

  const vessa_cli::ChildEnd killed = run_in_child([](std::FILE* out) {
    std::fputs("begun", out);
    std::fflush(out);
    std::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(killed.output, "begun");
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.status, EXIT_FAILURE);

  // An exception ends the child, said on standard error, and never returns into the code that
  // started it.
  testing::internal::CaptureStderr();
  const vessa_cli::ChildEnd thrown =
      run_in_child([](std::FILE*) -> int { throw std::runtime_error("out of memory"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vessa-profile: out of memory\n");
  EXPECT_EQ(thrown.output, "");
  EXPECT_EQ(thrown.status, EXIT_FAILURE);
  EXPECT_EQ(thrown.signal, 0);
}

}  // namespace
}  // namespace vessa_cli_test
