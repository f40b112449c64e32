// Where a report's text comes from: a file or standard input, plain or compressed (gzip, zstd),
// or a text already in memory. Read a chunk at a time, so that no source is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vessa_io/compression.hpp"

namespace vessa_io::detail {

using vessa_io::Compression;

// Why reading stopped: a file that cannot be read, or a compressed stream that is damaged or
// ends early, which has a place in the decompressed text.
struct SourceError {
  std::string message;
  bool in_text = false;
};

// The compression to read a text with: the one its first bytes `first` show, `shown`, whatever
// the name says (`named`); a message when the name says compressed and the content shows it is
// not.
[[nodiscard]] std::variant<Compression, std::string> settled_compression(Compression named,
                                                                         Compression shown,
                                                                         std::string_view first);

class ByteSource {
 public:
  // The file at `path`, or standard input for "-", decompressed as `compression` says, or when
  // that is None, as its first bytes show. A message when it cannot be opened.
  [[nodiscard]] static std::variant<ByteSource, std::string> open(const std::string& path,
                                                                  Compression compression);

  // The bytes of `text`, which must outlive the source, decompressed as `compression` says, or
  // when that is None, as its first bytes show.
  [[nodiscard]] static std::variant<ByteSource, std::string> of_text(
      std::string_view text, Compression compression = Compression::None);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Reads the next text into `out`: how many bytes, 0 at the end, or why reading or
  // decompressing failed (a compressed stream that ends early included).
  [[nodiscard]] std::variant<std::size_t, SourceError> read(std::span<char> out);

  // Decompresses the rest of a compressed stream, a bounded amount of it, and gives it up: why
  // it is damaged, if it is. nullopt for a source that is not compressed, or once reading has
  // failed already.
  [[nodiscard]] std::optional<SourceError> check_rest();

  // Bytes taken from the file so far (compressed bytes for a compressed file), and the file's
  // size when it is a regular file (0 otherwise): for showing progress.
  [[nodiscard]] std::uint64_t consumed() const noexcept { return consumed_; }
  [[nodiscard]] std::uint64_t total() const noexcept { return total_; }

 private:
  struct Decompressor;

  ByteSource() = default;

  // The compression that the descriptor's first bytes show (gzip's or zstd's magic number),
  // read ahead and kept for read; a message when they cannot be read.
  [[nodiscard]] std::variant<Compression, std::string> sniff_compression();

  // Sets the source up to decompress what it reads; a message when that cannot be done.
  [[nodiscard]] std::optional<std::string> decompress_as(Compression compression);

  // Raw bytes from the file descriptor, or the text.
  [[nodiscard]] std::variant<std::size_t, SourceError> read_raw(std::span<char> out);

  int descriptor_ = -1;
  bool owns_descriptor_ = false;
  std::string_view text_;
  // Bytes read ahead from the descriptor, which read returns first.
  std::string ahead_;
  std::uint64_t consumed_ = 0;
  std::uint64_t total_ = 0;
  std::unique_ptr<Decompressor> decompressor_;
};

}  // namespace vessa_io::detail
