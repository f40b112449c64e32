/*
 * Delivers the bytes of a file, of standard input or of a text in memory as one readable stream,
 * decompressing gzip, zlib and zstd on the way. Opening settles the compression from the first
 * four bytes and the format the caller names, and sets up a decompressor only when one is needed.
 * Reads then pass through the decompressor, which refills its buffer from the raw reader; without
 * one they go straight to the raw reader. The byte count and the total both measure raw, still
 * compressed bytes, so they can be compared with each other. Failures come back as values in
 * variants and optionals.
 */
#include "byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vessa_io::detail {

namespace {

// Compressed input is read this much at a time.
constexpr std::size_t compressed_chunk = std::size_t{1} << 20;

[[nodiscard]] std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// The state of a decompression: the compressed bytes read but not yet taken, and the stream.
struct ByteSource::Decompressor {
  Compression compression = Compression::None;
  std::vector<char> input = std::vector<char>(compressed_chunk);
  // The bytes still to be decompressed are input[input_begin, input_end); the buffer is refilled
  // only once the two are equal.
  std::size_t input_begin = 0;
  std::size_t input_end = 0;
  // Set when a raw read returns 0, after which the raw reader is not asked again.
  bool input_done = false;
  // Whether the stream last read ended a frame (zstd) or a member (gzip): a file may end there.
  bool at_boundary = true;
  z_stream zlib{};
  // Set only after inflateInit2 succeeds, so that the destructor ends only a stream that was
  // started.
  bool zlib_started = false;
  ZSTD_DStream* zstd = nullptr;

  Decompressor() = default;
  // Copying would free the same streams twice. zlib's internal state also points back at its
  // z_stream, so this object must keep its address; ByteSource holds it through a unique_ptr and
  // stays movable.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (zlib_started) inflateEnd(&zlib);
    if (zstd != nullptr) ZSTD_freeDStream(zstd);
  }
};

// Every early return after the descriptor is opened relies on the destructor of `source` to close
// it.
std::variant<ByteSource, std::string> ByteSource::open(const std::string& path,
                                                       Compression compression) {
  ByteSource source;
  if (path == "-") {
    source.descriptor_ = STDIN_FILENO;
  } else {
    source.descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.descriptor_ < 0) return system_error("cannot open", errno);
    source.owns_descriptor_ = true;
  }
  struct stat status {};
  if (::fstat(source.descriptor_, &status) == 0) {
    // Opening a directory read-only succeeds, so it is refused here rather than at the first read.
    if (S_ISDIR(status.st_mode)) return system_error("cannot read", EISDIR);
    // Standard input redirected from a regular file gets a total too; a pipe or a device leaves it
    // unset.
    if (S_ISREG(status.st_mode)) source.total_ = static_cast<std::uint64_t>(status.st_size);
  }
  auto sniffed = source.sniff_compression();
  if (auto* message = std::get_if<std::string>(&sniffed)) return std::move(*message);
  auto settled = settled_compression(compression, std::get<Compression>(sniffed), source.ahead_);
  if (auto* message = std::get_if<std::string>(&settled)) return std::move(*message);
  if (auto error = source.decompress_as(std::get<Compression>(settled))) return *std::move(error);
  return source;
}

namespace {

// The compression that a text's first bytes show: gzip's or zstd's magic number, or a zlib
// header (deflate with a 32 KiB window, its two bytes a multiple of 31), which the gzip
// decompressor reads too. No JSON text starts with any: a report begins with white space or a
// brace.
[[nodiscard]] Compression compression_by_magic(std::string_view first) noexcept {
  if (first.starts_with("\x1f\x8b")) return Compression::Gzip;
  if (first.starts_with("\x28\xb5\x2f\xfd")) return Compression::Zstd;
  // The cast keeps a byte above 0x7f from being sign-extended into the high bits. For example 0x78
  // 0x9c gives 0x789c = 30876 = 31 * 996, a valid header.
  if (first.size() >= 2 && first[0] == '\x78' &&
      (0x7800U | static_cast<unsigned char>(first[1])) % 31 == 0) {
    return Compression::Gzip;
  }
  return Compression::None;
}

[[nodiscard]] std::string_view compression_name(Compression compression) noexcept {
  return compression == Compression::Gzip ? "gzip" : "zstd";
}

}  // namespace

// What the content shows wins, even when nothing was named. An empty input counts as uncompressed
// whatever its name, so an empty .gz file reads as an empty text; a named compression over
// non-empty plain content is an error.
std::variant<Compression, std::string> settled_compression(Compression named, Compression shown,
                                                           std::string_view first) {
  // The content knows best: a zstd file named .gz is read as zstd.
  if (shown != Compression::None || named == Compression::None || first.empty()) return shown;
  return std::string("the name says ") + std::string(compression_name(named)) +
         ", but the content is not compressed: it starts with neither gzip's nor zstd's magic "
         "number";
}

// Must run before any other read, while ahead_ is still empty. It loops because a pipe may hand
// over fewer than four bytes at a time; an input that ends sooner leaves a shorter ahead_.
std::variant<Compression, std::string> ByteSource::sniff_compression() {
  std::array<char, 4> first{};
  std::size_t have = 0;
  while (have < first.size()) {
    auto read = read_raw(std::span(first).subspan(have));
    if (auto* error = std::get_if<SourceError>(&read)) return std::move(error->message);
    const std::size_t count = std::get<std::size_t>(read);
    if (count == 0) break;
    have += count;
  }
  ahead_.assign(first.data(), have);
  return compression_by_magic(ahead_);
}

std::optional<std::string> ByteSource::decompress_as(Compression compression) {
  if (compression == Compression::None) return std::nullopt;
  decompressor_ = std::make_unique<Decompressor>();
  auto& state = *decompressor_;
  state.compression = compression;
  if (compression == Compression::Gzip) {
    // 15 + 32: the largest window, and a gzip or zlib header recognised by itself.
    if (inflateInit2(&state.zlib, 15 + 32) != Z_OK) return std::string("cannot start zlib");
    state.zlib_started = true;
  } else {
    state.zstd = ZSTD_createDStream();
    if (state.zstd == nullptr) return std::string("cannot start zstd");
  }
  return std::nullopt;
}

// Keeps only a view of `text`, which must outlive the source. The first bytes are looked at
// without being taken, so ahead_ stays empty here.
std::variant<ByteSource, std::string> ByteSource::of_text(std::string_view text,
                                                          Compression compression) {
  ByteSource source;
  source.text_ = text;
  source.total_ = text.size();
  const std::string_view first = text.substr(0, 4);
  auto settled = settled_compression(compression, compression_by_magic(first), first);
  if (auto* message = std::get_if<std::string>(&settled)) return std::move(*message);
  if (auto error = source.decompress_as(std::get<Compression>(settled))) return *std::move(error);
  return source;
}

// The source moved from is left with descriptor -1 and no ownership, so its destructor closes
// nothing.
ByteSource::ByteSource(ByteSource&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      owns_descriptor_(std::exchange(other.owns_descriptor_, false)),
      text_(other.text_),
      ahead_(std::move(other.ahead_)),
      consumed_(other.consumed_),
      total_(other.total_),
      decompressor_(std::move(other.decompressor_)) {}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    if (owns_descriptor_) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    owns_descriptor_ = std::exchange(other.owns_descriptor_, false);
    text_ = other.text_;
    ahead_ = std::move(other.ahead_);
    consumed_ = other.consumed_;
    total_ = other.total_;
    decompressor_ = std::move(other.decompressor_);
  }
  return *this;
}

ByteSource::~ByteSource() {
  if (owns_descriptor_) ::close(descriptor_);
}

// A negative descriptor marks a source over a text in memory. May return fewer bytes than asked
// for; 0 for a non-empty `out` means the end.
std::variant<std::size_t, SourceError> ByteSource::read_raw(std::span<char> out) {
  if (descriptor_ < 0) {
    const std::size_t count = std::min(out.size(), text_.size());
    text_.copy(out.data(), count);
    text_.remove_prefix(count);
    consumed_ += count;
    return count;
  }
  if (!ahead_.empty()) {
    // Bytes read ahead to tell the compression come first; they were counted then.
    const std::size_t count = std::min(out.size(), ahead_.size());
    // Only the held bytes are returned, without topping up from the descriptor: after a four-byte
    // sniff, a request for 1 MiB gets 4 bytes and the next one reads on.
    ahead_.copy(out.data(), count);
    ahead_.erase(0, count);
    return count;
  }
  while (true) {
    const ssize_t count = ::read(descriptor_, out.data(), out.size());
    if (count >= 0) {
      consumed_ += static_cast<std::uint64_t>(count);
      return static_cast<std::size_t>(count);
    }
    // A read interrupted by a signal before any data arrived is simply retried.
    if (errno != EINTR) return SourceError{system_error("cannot read", errno), false};
  }
}

std::variant<std::size_t, SourceError> ByteSource::read(std::span<char> out) {
  if (!decompressor_) return read_raw(out);
  auto& state = *decompressor_;
  std::size_t produced = 0;
  // Input such as a bare header yields no output, so the loop goes on until there is some;
  // returning 0 then means only the end of the text.
  while (produced == 0) {
    if (state.input_begin == state.input_end && !state.input_done) {
      auto raw = read_raw(state.input);
      if (auto* error = std::get_if<SourceError>(&raw)) return std::move(*error);
      state.input_begin = 0;
      state.input_end = std::get<std::size_t>(raw);
      state.input_done = state.input_end == 0;
    }
    if (state.input_begin == state.input_end) {
      if (!state.at_boundary) return SourceError{"the compressed stream ends early", true};
      return std::size_t{0};
    }
    const char* in = state.input.data() + state.input_begin;
    const std::size_t available = state.input_end - state.input_begin;
    if (state.compression == Compression::Gzip) {
      auto& z = state.zlib;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      // zlib counts in uInt, so larger spans are clamped and the remainder is left for a later
      // call.
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(available, UINT32_MAX));
      z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT32_MAX));
      const uInt in_before = z.avail_in;
      const uInt out_before = z.avail_out;
      const int status = inflate(&z, Z_NO_FLUSH);
      state.input_begin += in_before - z.avail_in;
      produced += out_before - z.avail_out;
      if (status == Z_STREAM_END) {
        // Concatenated gzip members make one text.
        state.at_boundary = true;
        // Readies the stream for another member. Bytes that follow must form one, otherwise a
        // later read reports an error.
        if (inflateReset(&z) != Z_OK) return SourceError{"cannot restart zlib", true};
      } else if (status == Z_OK || status == Z_BUF_ERROR) {
        // Z_BUF_ERROR means only that no progress was possible this time, not damage. Input that
        // runs out in this state is reported as ending early.
        state.at_boundary = false;
      } else {
        return SourceError{
            std::string("the gzip stream is damaged: ") + (z.msg != nullptr ? z.msg : ""), true};
      }
    } else {
      ZSTD_inBuffer input{in, available, 0};
      ZSTD_outBuffer output{out.data() + produced, out.size() - produced, 0};
      const std::size_t status = ZSTD_decompressStream(state.zstd, &output, &input);
      if (ZSTD_isError(status) != 0) {
        return SourceError{std::string("the zstd stream is damaged: ") + ZSTD_getErrorName(status),
                           true};
      }
      state.input_begin += input.pos;
      produced += output.pos;
      // 0: a frame is complete and flushed.
      state.at_boundary = status == 0;
    }
  }
  return produced;
}

// Decompresses and discards what is left, so it comes after the last read whose bytes are wanted.
// Truncation or a checksum mismatch shows up as an error from read(). With full 64 KiB reads, the
// 64 MiB bound is reached after 1024 rounds.
std::optional<SourceError> ByteSource::check_rest() {
  if (!decompressor_) return std::nullopt;
  // Enough for the end of the stream, where its checksum is, to lie within reach in most damaged
  // files, and little time: a stream that would go on longer is taken as it is.
  constexpr std::uint64_t checked_bytes = std::uint64_t{64} << 20;
  std::vector<char> scratch(std::size_t{64} << 10);
  for (std::uint64_t produced = 0; produced < checked_bytes;) {
    auto read_now = read(scratch);
    if (auto* error = std::get_if<SourceError>(&read_now)) return std::move(*error);
    const std::size_t count = std::get<std::size_t>(read_now);
    if (count == 0) break;
    produced += count;
  }
  return std::nullopt;
}

}  // namespace vessa_io::detail
