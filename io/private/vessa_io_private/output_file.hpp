// Where an output goes, written so that no data is ever destroyed. Every writer of the tool and
// of the Python package goes through OutputFile:
// - a regular file (or the regular file at the end of a chain of symbolic links, which stay
//   links) is replaced atomically, only once the whole output has been written; until then the
//   new contents are readable by the owner alone, and they take the replaced file's permissions
//   (a new file's: 0666 less the umask) at the rename;
// - anything else (standard output, "/dev/stdout" and "/dev/fd/N", a FIFO, a character device)
//   is written directly and never replaced;
// - an output that is one of the inputs, however it is spelt, is refused before anything is
//   written;
// - a file whose name ends in ".gz" or ".zst" is written compressed.
// The temporary file has no name where the file system allows it, so nothing is left behind
// even when the process is killed; where it has one, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove
// it before ending the process (unless the process handles or ignores them itself).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vessa_io {

// A regular file that a command reads, known by device and inode so that "./run.json", a
// symbolic link to it and a hard link all count as the same file.
struct InputIdentity {
  // The path as the user gave it, for messages.
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

// The identities of the regular files among `paths`; "-" stands for standard input. Paths that
// cannot be examined are left out: reading them fails later with a message of its own.
[[nodiscard]] std::vector<InputIdentity> input_identities(std::span<const std::string> paths);

// The input among `inputs` that is the same file as `candidate`, if any.
[[nodiscard]] const InputIdentity* same_input(std::span<const InputIdentity> inputs,
                                              const InputIdentity& candidate);

// Why an output cannot be opened or written, with the exit status it calls for: 2 when the
// output would overwrite an input (a usage error), 1 when the file system refused.
struct OutputError {
  int status = 1;
  std::string message;
  // The errno of the file system's refusal; 0 when the output is refused as an input.
  int system_error = 0;
};

// How the temporary file of a replaced output is made.
enum class TemporaryFile : std::uint8_t {
  // Without a name until commit() where the file system offers it, otherwise Named.
  Anonymous,
  // A hidden name beside the output from the start: the fallback, which tests can force.
  Named,
};

// One output. Writes are buffered; nothing reaches a replaced file's path before commit().
// Destroying an OutputFile that was not committed removes its temporary file and leaves the path
// as it was.
class OutputFile {
 public:
  // The output named `path` ("" or "-": standard output). Fails when `path` is one of `inputs`,
  // a directory, a read-only file, or in a directory where no temporary file can be created.
  [[nodiscard]] static std::variant<OutputFile, OutputError> open(
      const std::string& path, std::span<const InputIdentity> inputs,
      TemporaryFile temporary = TemporaryFile::Anonymous);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Appends `text`. False once a write has failed (nothing more is written); commit() then
  // reports why.
  bool write(std::string_view text);

  // Whether a write has failed, through write() or stream(): a long writer stops there, as a
  // closed pipe (with SIGPIPE ignored) or a full disk takes nothing more.
  [[nodiscard]] bool failed() const noexcept;

  // The stream, for writers that produce their text piece by piece. A failed write shows in
  // ferror(stream()), which commit() checks.
  [[nodiscard]] std::FILE* stream() const noexcept {
    return compressing_ != nullptr ? compressing_ : stream_;
  }

  // The width of the terminal that the output goes to; nullopt when it is not a terminal.
  [[nodiscard]] std::optional<std::size_t> terminal_columns() const;

  // Finishes the output: flushes it and, for a replaced file, syncs the temporary file, gives it
  // the replaced file's owner and permissions (or a new file's) and renames it over the file. On
  // failure the path is left as it was and the error says what failed.
  [[nodiscard]] std::optional<OutputError> commit();

 private:
  OutputFile() = default;
  void discard() noexcept;

  // The path as the user named it; "standard output" for standard output.
  std::string name_;
  // The regular file that commit() replaces; empty when the output is written directly.
  std::string target_;
  // The name of the temporary file beside target_ that holds the output until commit(); empty
  // while the temporary file has no name.
  std::string temporary_;
  // The slot that removes temporary_ on a fatal signal; -1 for none.
  int signal_slot_ = -1;
  std::FILE* stream_ = nullptr;
  // The stream that compresses into stream_, for a compressed file; nullptr otherwise.
  std::FILE* compressing_ = nullptr;
  // Whether commit() closes the stream: not for standard output itself.
  bool owns_stream_ = false;
  // errno of the first failed write, 0 while every write succeeded.
  int write_errno_ = 0;
};

}  // namespace vessa_io
