// A report's text as it streams in: a window of it in memory, the place (line and column) of
// every byte in the window, and the extents of JSON values found by a scan that follows only
// strings and nesting. The report reader takes the text apart with it; the parser proper sees
// one value at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.hpp"

namespace vessa_io::detail {

// A place in the text: line and column (in characters), both from 1.
struct Place {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// The ways of taking text apart 64 bytes at a time: one-byte steps anywhere, and the vector
// instructions that every x86-64 processor has.
enum class ScanKernel : std::uint8_t { Portable, Sse2 };

// The kernels this build and processor can run, the portable one first; the last is the fastest.
[[nodiscard]] std::vector<ScanKernel> supported_scan_kernels();
[[nodiscard]] ScanKernel best_scan_kernel() noexcept;

// The place that follows `text` when `text` begins at `start`.
[[nodiscard]] Place place_after(Place start, std::string_view text,
                                ScanKernel kernel = best_scan_kernel()) noexcept;

// How the scan of a value's extent ended.
enum class Extent : std::uint8_t {
  // The value is whole: its last byte has been read.
  Whole,
  // The text ended inside a string of the value.
  EndsInString,
  // The text ended inside an object or array of the value.
  EndsInContainer,
};

class TextStream {
 public:
  // Reads `source` this many bytes at a time, unless told otherwise.
  static constexpr std::size_t default_chunk_size = std::size_t{4} << 20;

  explicit TextStream(ByteSource source, ScanKernel kernel = best_scan_kernel(),
                      std::size_t chunk_size = default_chunk_size) noexcept
      : source_(std::move(source)), kernel_(kernel), chunk_size_(chunk_size) {}

  // The offset of the next byte to scan, counted from the start of the text.
  [[nodiscard]] std::uint64_t offset() const noexcept { return base_offset_ + position_; }

  // Skips white space and returns the next byte without taking it; nullopt at the end of the
  // text (or when reading failed: see error()).
  [[nodiscard]] std::optional<char> peek();

  // Takes the byte that peek returned.
  void take() noexcept { ++position_; }

  // Skips a byte order mark at the very start of the text.
  void skip_byte_order_mark();

  // Scans the JSON value that starts at the current byte and takes it: an object or array to its
  // matching close, a string to its closing quote, anything else up to white space or a
  // structural character. `value()` then views it.
  [[nodiscard]] Extent scan_value();

  // The value that scan_value took last (or, when it ended early, as much as there was). Valid
  // until the next peek or scan.
  [[nodiscard]] std::string_view value() const noexcept {
    return {buffer_.data() + value_begin_, position_ - value_begin_};
  }

  // The bytes in memory from the current one on (at least one after a successful peek).
  [[nodiscard]] std::string_view ahead() const noexcept {
    return {buffer_.data() + position_, end_ - position_};
  }

  // The place of the byte at `offset`, which must not lie before the last byte that is not
  // white space, the start of the value taken last or the byte peek returned last.
  [[nodiscard]] Place place_of(std::uint64_t offset);

  // The offset of the last byte before the current one that is not white space; 0 when there is
  // none.
  [[nodiscard]] std::uint64_t last_non_space() const noexcept { return last_non_space_; }

  // The place of that byte, which the text need not hold any more.
  [[nodiscard]] Place place_of_last_non_space();

  // Why reading stopped before the end, if it did.
  [[nodiscard]] const std::optional<SourceError>& error() const noexcept { return error_; }

  // Why the rest of the source, unread, is damaged, if a compressed one is
  // (ByteSource::check_rest).
  [[nodiscard]] std::optional<SourceError> check_rest() { return source_.check_rest(); }

  // Bytes of the source taken so far, and its size when known, for showing progress.
  [[nodiscard]] std::uint64_t consumed() const noexcept { return source_.consumed(); }
  [[nodiscard]] std::uint64_t total() const noexcept { return source_.total(); }

  // Bytes of text read so far: decompressed ones for a compressed source.
  [[nodiscard]] std::uint64_t text_read() const noexcept { return base_offset_ + end_; }

  // Bytes held in memory for the text.
  [[nodiscard]] std::size_t held() const noexcept { return buffer_.capacity(); }

  // Never holds more than `bytes` of text (0: no limit): a value longer than that ends the
  // reading with an error, and over_limit() is true.
  void limit_held(std::size_t bytes) noexcept { max_held_ = bytes; }
  [[nodiscard]] bool over_limit() const noexcept { return over_limit_; }

  // Keeps every byte from the start of the text in memory until rewind(), so that a first look at
  // a text that cannot be read again (standard input, a decompressor) can be undone.
  void keep_from_start() noexcept { keep_from_start_ = true; }

  // Goes back to the start of the text, as freshly opened, and stops keeping it all; only after
  // keep_from_start() came before any reading. Reading stopped by an error stays stopped.
  void rewind() noexcept;

 private:
  // Reads another chunk after what the buffer holds, first dropping what lies before the value
  // or byte in hand. False at the end of the text or on a failure.
  bool read_more();

  // scan_value for an object, an array or (with `is_string`) a string, 64 bytes at a time.
  template <ScanKernel Kernel>
  [[nodiscard]] Extent scan_blocks(bool is_string);

  ByteSource source_;
  ScanKernel kernel_;
  std::size_t chunk_size_;
  std::string buffer_;
  // buffer_[0, end_) holds text; position_ is the next byte to scan.
  std::size_t end_ = 0;
  std::size_t position_ = 0;
  // Where the value in hand begins; read_more keeps it.
  std::size_t value_begin_ = 0;
  // The offset of buffer_[0], and the place of buffer_[placed_] (placed_ <= value_begin_).
  std::uint64_t base_offset_ = 0;
  std::size_t placed_ = 0;
  Place place_;
  std::uint64_t last_non_space_ = 0;
  // The last byte that is not white space once it has left the buffer, and its place.
  std::uint64_t dropped_last_ = 0;
  Place dropped_last_place_;
  bool ended_ = false;
  bool keep_from_start_ = false;
  std::size_t max_held_ = 0;
  bool over_limit_ = false;
  std::optional<SourceError> error_;
};

}  // namespace vessa_io::detail
