// How the tool and the Python package name a file in what they say about it.
#pragma once

#include <string>
#include <string_view>

namespace vessa_io {

// The name of the file at `path` in messages and reports: "<stdin>" for "-" (standard input),
// otherwise the path as the user gave it.
[[nodiscard]] inline std::string message_name(std::string_view path) {
  return path == "-" ? std::string("<stdin>") : std::string(path);
}

}  // namespace vessa_io
