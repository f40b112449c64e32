#include "child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>

namespace vessa_cli {

std::optional<Child> start_child(const std::function<int(std::FILE*)>& work) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return std::nullopt;
  // Output still buffered here would otherwise be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ends[0]);
    int status = EXIT_FAILURE;
    if (std::FILE* stream = ::fdopen(ends[1], "wb")) {
      // An exception must not carry the child back into the parent's code.
      try {
        status = work(stream);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "vessa-profile: %s\n", error.what());
      } catch (...) {
        std::fputs("vessa-profile: an unknown error ended a child process\n", stderr);
      }
      if (std::fclose(stream) != 0 && status == 0) status = EXIT_FAILURE;
    }
    std::fflush(stderr);
    // Ends at once: the memory goes back with the process, and the parent's exit handlers and
    // destructors are not the child's to run.
    std::_Exit(status);
  }
  ::close(ends[1]);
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
