/*
 * Spawns a program with its standard output redirected into a pipe, then drains that pipe and
 * reaps the process. The Child from start_program carries the pid and the pipe's read end, which
 * wait_child closes, so each Child is to be passed to wait_child once. Reading runs to end of file
 * before waitpid, since a child blocked on a full pipe would not exit.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace vessa_cli {

std::optional<Child> start_program(const std::string& path,
                                   const std::vector<std::string>& arguments) {
  // Both ends close on exec: the child keeps only the copy made its standard output.
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  pid_t pid = -1;
  int error = ::posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (error == 0) {
      error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ::close(ends[1]);
  // This process's copy of the write end is closed by now on success and failure alike; left open,
  // it would keep wait_child's read from ever seeing end of file.
  if (error != 0) {
    ::close(ends[0]);
    return std::nullopt;
  }
  return Child{pid, ends[0]};
}

ChildEnd wait_child(Child child) {
  ChildEnd end;
  std::array<char, 1 << 16> buffer{};
  while (true) {
    const ssize_t got = ::read(child.output, buffer.data(), buffer.size());
    if (got > 0) {
      end.output.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(child.output);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    end.status = EXIT_FAILURE;
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.status = EXIT_FAILURE;
  } else {
    end.status = WEXITSTATUS(status);
  }
  return end;
}

}  // namespace vessa_cli
