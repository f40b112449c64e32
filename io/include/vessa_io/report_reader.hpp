// Reading report files: the JSON form of vessa_package::ProfileReport that docs/report-format.md
// describes. The text streams through in chunks, plain or compressed, and its tiles are parsed on
// several threads; only the report model is kept whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa_io/compression.hpp"
#include "vessa_package/report.hpp"

namespace vessa_io {

// Why a report file could not be read, and where.
struct ReadError {
  // The file as the user named it; "<stdin>" for standard input.
  std::string file;
  // 1-based line and column (in characters) of the offending text; 0 when the problem has no
  // place in the text, as for a file that cannot be opened.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // The offending member, e.g. "tiles[3].samples[17].step.kind"; empty for the document as a
  // whole.
  std::string path;
  // What is wrong, e.g. `unknown kind "comp"`.
  std::string message;
  // The 0-based offset of the offending byte in a binary file (in its decompressed content);
  // absent for text files and for problems without a place.
  std::optional<std::uint64_t> byte;
  // Reading stopped because the document does not fit in the memory available: it passed the
  // memory limit, or an allocation failed.
  bool out_of_memory = false;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// "FILE:LINE:COLUMN: PATH: MESSAGE", or "FILE: byte N: PATH: MESSAGE" for a binary file, leaving
// out the parts that are absent; escaped as safe_text escapes it, for a terminal.
[[nodiscard]] std::string describe(const ReadError& error);

// The error for a document named `file` (as ReadError::file) that stopped after `read` bytes of
// it because it does not fit in `memory_limit` bytes (0: an allocation failed without a limit);
// `noun` is what it is, e.g. "report".
[[nodiscard]] ReadError memory_error(std::string file, std::string_view noun,
                                     std::uint64_t memory_limit, std::uint64_t read);

// A member that the format does not define, which reading ignored: a misspelt name is one.
struct UnknownMember {
  std::string name;
  // Where it came first, e.g. "tiles[0].samples[3].step".
  std::string first_path;
  // How often it came.
  std::uint64_t count = 0;

  friend bool operator==(const UnknownMember&, const UnknownMember&) = default;
};

// The processors the calling thread may run on: its CPU affinity, which a container, taskset or
// a batch system may set below the machine's count; the machine's count when the affinity
// cannot be read. At least 1.
[[nodiscard]] unsigned usable_processors() noexcept;

// How many unknown members the warnings of one file name one by one, by the tool and the Python
// package alike; the rest are counted in one more warning.
inline constexpr std::size_t unknown_members_listed = 10;

// How a report is read.
struct ReadOptions {
  // Refuse the first unknown member, in file order, as an error instead of ignoring it.
  bool strict = false;
  // Threads that parse tiles; 0: one per processor the process may run on
  // (usable_processors()). With one, everything runs on the caller's thread. A memory limit
  // allows one thread per 32 MiB of it at most.
  unsigned threads = 0;
  // The most memory the reading may take, in bytes; 0: no limit. Reading stops with an error
  // once the process holds that much more than when it started, or when a single value (a tile
  // or an ignored member) needs more than a quarter of it as text.
  std::uint64_t memory_limit = 0;
  // Called as the reading goes on (every few tiles) with the bytes taken from the file so far
  // (compressed bytes for a compressed file) and the file's size when known (0 otherwise). May
  // be empty.
  std::function<void(std::uint64_t read, std::uint64_t total)> progress;
};

// A report as read, and the unknown members it held, each with its first place, in file order.
struct ReadReport {
  vessa_package::ProfileReport report;
  std::vector<UnknownMember> unknown_members;
};

// Reads the file at `path`, or standard input when `path` is "-". A file whose name ends in ".gz"
// or ".zst" is decompressed as it is read. Fails with the first problem in file order: a file
// that cannot be opened or read, malformed JSON, invalid UTF-8, a member of the wrong type or out
// of range, an unknown kind, a missing or repeated member, and in strict reading an unknown one;
// errors inside a compressed file are placed in the decompressed text. A UTF-8 byte order mark at
// the start is skipped.
[[nodiscard]] std::variant<ReadReport, ReadError> read_report_file(const std::string& path,
                                                                   const ReadOptions& options = {});

// The report that a JSON text held in memory holds, read as read_report_file reads a file;
// `text` may be stored compressed as `compression` says, or when that is None, as its first
// bytes show. `name` only labels errors.
[[nodiscard]] std::variant<ReadReport, ReadError> parse_report(
    std::string_view name, std::string_view text, const ReadOptions& options = {},
    Compression compression = Compression::None);

}  // namespace vessa_io
