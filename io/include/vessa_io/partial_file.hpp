// Stored partial calibrations: the compact, versioned binary form of
// vessa_profile::PartialCalibration that docs/partial-format.md describes, so that calibrations
// made on separate machines or at separate times can be merged later.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "vessa_io/compression.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_io {

// The version of the stored form that partial_bytes writes and the reader reads.
inline constexpr std::uint32_t partial_format_version = 1;

// The stored form of `partial`. Equal partials give equal bytes. A partial that breaks the
// invariants of PartialCalibration is written, but reading it back fails.
[[nodiscard]] std::string partial_bytes(const vessa_profile::PartialCalibration& partial);

// Writes the stored form of `partial` to `stream` a piece at a time, as partial_bytes gives it.
// False when a write failed (ferror(stream) is then set).
[[nodiscard]] bool write_partial(std::FILE* stream,
                                 const vessa_profile::PartialCalibration& partial);

// Reads the stored partial at `path`, or standard input for "-"; a file whose name ends in ".gz"
// or ".zst", or whose first bytes say so, is decompressed as it is read. Fails with the first
// problem: a file that cannot be read, a foreign file (no magic number), another format version,
// a size other than the header's, a checksum that does not match (damage), and then anything the
// writer never writes, each with its byte offset in the (decompressed) content and its member,
// e.g. "part.vcal: byte 1234: keys[17].counts: ...". A file that passes a quarter of
// options.memory_limit is refused; threads and progress are not used.
[[nodiscard]] std::variant<vessa_profile::PartialCalibration, ReadError> read_partial_file(
    const std::string& path, const ReadOptions& options = {});

// The partial that bytes held in memory hold, read as read_partial_file reads a file; `bytes` may
// be stored compressed as `compression` says, or when that is None, as their first bytes show.
// `name` only labels errors.
[[nodiscard]] std::variant<vessa_profile::PartialCalibration, ReadError> parse_partial(
    std::string_view name, std::string_view bytes, const ReadOptions& options = {},
    Compression compression = Compression::None);

}  // namespace vessa_io
