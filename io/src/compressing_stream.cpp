#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "vessa_io/compression.hpp"

// The compressing stream is a stdio stream with its own write and close functions, so that every
// writer of FILE* streams writes compressed files without knowing it.

namespace vessa_io {

namespace {

// Compressed bytes are handed to the sink this much at a time.
constexpr std::size_t output_chunk = std::size_t{1} << 18;

struct Compressor {
  std::FILE* sink = nullptr;
  Compression compression = Compression::None;
  z_stream zlib{};
  ZSTD_CCtx* zstd = nullptr;
  std::array<char, output_chunk> output{};

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (compression == Compression::Gzip) deflateEnd(&zlib);
    if (zstd != nullptr) ZSTD_freeCCtx(zstd);
  }

  [[nodiscard]] bool hand_over(std::size_t size) const {
    return std::fwrite(output.data(), 1, size, sink) == size;
  }

  // Compresses `input`, or with `finish` ends the frame; false when the sink refused.
  [[nodiscard]] bool compress(const char* input, std::size_t size, bool finish) {
    if (compression == Compression::Gzip) {
      zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
      zlib.avail_in = static_cast<uInt>(size);
      while (true) {
        zlib.next_out = reinterpret_cast<Bytef*>(output.data());
        zlib.avail_out = static_cast<uInt>(output.size());
        const int status = deflate(&zlib, finish ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) return false;
        if (!hand_over(output.size() - zlib.avail_out)) return false;
        if (finish ? status == Z_STREAM_END : zlib.avail_in == 0 && zlib.avail_out != 0) {
          return true;
        }
      }
    }
    ZSTD_inBuffer in{input, size, 0};
    while (true) {
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(zstd, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left) != 0U) return false;
      if (!hand_over(out.pos)) return false;
      if (finish ? left == 0 : in.pos == in.size) return true;
    }
  }
};

// zlib takes at most this much input in one call.
constexpr std::size_t max_zlib_input = std::size_t{1} << 30;

ssize_t write_compressed(void* cookie, const char* data, std::size_t size) {
  auto& compressor = *static_cast<Compressor*>(cookie);
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(size - done, max_zlib_input);
    if (!compressor.compress(data + done, piece, false)) {
      errno = errno != 0 ? errno : EIO;
      return -1;
    }
    done += piece;
  }
  return static_cast<ssize_t>(size);
}

int close_compressed(void* cookie) {
  const std::unique_ptr<Compressor> compressor(static_cast<Compressor*>(cookie));
  if (compressor->compress(nullptr, 0, true)) return 0;
  errno = errno != 0 ? errno : EIO;
  return EOF;
}

}  // namespace

Compression compression_of(std::string_view path) noexcept {
  if (path.ends_with(".gz")) return Compression::Gzip;
  if (path.ends_with(".zst")) return Compression::Zstd;
  return Compression::None;
}

std::FILE* compressing_stream(std::FILE* sink, Compression compression) {
  if (compression == Compression::None) return sink;
  auto compressor = std::make_unique<Compressor>();
  compressor->sink = sink;
  if (compression == Compression::Gzip) {
    // Window bits above 15 ask for the gzip wrapper rather than zlib's own.
    constexpr int gzip_window_bits = 15 + 16;
    if (deflateInit2(&compressor->zlib, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip_window_bits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      errno = ENOMEM;
      return nullptr;
    }
    compressor->compression = Compression::Gzip;
  } else {
    compressor->zstd = ZSTD_createCCtx();
    if (compressor->zstd == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    compressor->compression = Compression::Zstd;
  }
  const cookie_io_functions_t functions{nullptr, write_compressed, nullptr, close_compressed};
  std::FILE* stream = fopencookie(compressor.get(), "w", functions);
  if (stream == nullptr) return nullptr;
  static_cast<void>(compressor.release());
  return stream;
}

}  // namespace vessa_io
