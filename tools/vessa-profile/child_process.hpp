// Running a program in a child process that hands its result back through a pipe. A command that
// reads many large reports has this tool read each in a child of its own: when the child ends,
// the system takes all of its memory back at once, where freeing a model in this process would
// walk every record and leave the heap fragmented for the next.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vessa_cli {

// A child process started by start_program and not yet waited for.
struct Child {
  pid_t pid = -1;
  // The reading end of the pipe that is the child's standard output.
  int output = -1;
};

// Starts the program at `path` with `arguments` (the first is its name) in a child process whose
// standard output is a pipe to this one; it shares this process's environment, standard input
// and standard error, but no memory. nullopt when no child can be started.
[[nodiscard]] std::optional<Child> start_program(const std::string& path,
                                                 const std::vector<std::string>& arguments);

// How a child ended: what it wrote, and its exit status or the signal that ended it.
struct ChildEnd {
  std::string output;
  int status = 0;
  // 0 unless a signal ended the child.
  int signal = 0;
};

// Reads everything the child writes and waits for it to end.
[[nodiscard]] ChildEnd wait_child(Child child);

}  // namespace vessa_cli
