// Programs run in child processes: what a child writes and how it ends come back whole.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace vessa_cli_test {
namespace {

// How the shell script `script` ended in a child process; status -1 when none could be started.
vessa_cli::ChildEnd run_script(const std::string& script) {
  const auto child = vessa_cli::start_program("/bin/sh", {"sh", "-c", script});
  if (!child) return {"", -1, 0};
  return vessa_cli::wait_child(*child);
}

TEST(ChildProcess, GivesBackWhatTheChildWroteAndHowItEnded) {
  // More than a pipe holds, so the parent must read while the child writes.
  const vessa_cli::ChildEnd end =
      run_script("head -c 1048576 /dev/zero | tr '\\0' x; printf end; exit 3");
  EXPECT_EQ(end.output, std::string(std::size_t{1} << 20U, 'x') + "end");
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.signal, 0);

  const vessa_cli::ChildEnd killed = run_script("printf begun; kill -KILL $$");
  EXPECT_EQ(killed.output, "begun");
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.status, EXIT_FAILURE);

  // The child's environment is this process's.
  ASSERT_EQ(::setenv("VESSA_CHILD_TEST", "shared", 1), 0);
  EXPECT_EQ(run_script("printf %s \"$VESSA_CHILD_TEST\"").output, "shared");
  ::unsetenv("VESSA_CHILD_TEST");

  EXPECT_FALSE(vessa_cli::start_program("/nonexistent/program", {"program"}));
}

}  // namespace
}  // namespace vessa_cli_test
