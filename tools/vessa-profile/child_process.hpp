// Running a piece of a command in a child process that hands its result back through a pipe. A
// command that reads many large reports reads each in a child: when the child ends, the system
// takes all of its memory back at once, where freeing a model in this process would walk every
// record and leave the heap fragmented for the next.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace vessa_cli {

// A child process started by start_child and not yet waited for.
struct Child {
  pid_t pid = -1;
  // The reading end of the pipe the child writes its result to.
  int output = -1;
};

// Starts `work` in a child process, which writes its result to the stream it is given and
// returns its exit status; it shares standard input and error with this process. An exception
// out of `work` is said on standard error and ends the child with EXIT_FAILURE. Only for a
// process with no other thread running. nullopt when no child can be started.
[[nodiscard]] std::optional<Child> start_child(const std::function<int(std::FILE*)>& work);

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
