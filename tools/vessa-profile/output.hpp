// Where a command's output goes: standard output, or a file that is replaced only once the
// whole output has been written, so an interrupted run never leaves half a file behind.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vessa_cli {

struct Output {
  // The file to replace; empty for standard output.
  std::string path;
  // The temporary file beside it that receives the output until commit_output renames it.
  std::string temporary;
  std::FILE* stream = nullptr;
};

// Standard output for an empty path or "-"; otherwise a new temporary file in the directory of
// `path`. Fails with a message when the temporary file cannot be created.
[[nodiscard]] std::variant<Output, std::string> open_output(const std::string& path);

// Writes `text`. False when the write failed; errno tells why.
[[nodiscard]] bool write_text(Output& output, std::string_view text);

// Flushes the output; for a file also syncs it, closes it and renames it over `path`, giving it
// the permissions of the file it replaces (or the usual ones for a new file). On failure the
// temporary file is removed and the message says what failed.
[[nodiscard]] std::optional<std::string> commit_output(Output& output);

// Closes and removes the temporary file, leaving `path` as it was. Does nothing for standard
// output.
void discard_output(Output& output);

}  // namespace vessa_cli
