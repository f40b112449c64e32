// Compressed report files: which compression a file's name asks for, and a stream that
// compresses what is written to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vessa_io {

// How a file's bytes are stored.
enum class Compression : std::uint8_t { None, Gzip, Zstd };

// The compression a file's name says: ".gz" (gzip) or ".zst" (zstd) at its end.
[[nodiscard]] Compression compression_of(std::string_view path) noexcept;

// A stream whose writes reach `sink` compressed as `compression` says, a frame of gzip or zstd
// that fclose finishes. fclose reports a failure to write to `sink`, which stays open and is not
// flushed. nullptr when the stream cannot be made (errno says why); `sink` itself for None.
[[nodiscard]] std::FILE* compressing_stream(std::FILE* sink, Compression compression);

}  // namespace vessa_io
