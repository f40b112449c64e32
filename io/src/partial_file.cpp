// The stored form of a partial calibration (docs/partial-format.md): a fixed header, the digests,
// the keys with their counts as LEB128 numbers (the counts ascending, so each after the first is
// stored as its difference from the one before, mostly a byte or two), and a CRC-32 of all of it.
//
// Reading takes the whole (decompressed) content into memory and checks the header, the size and
// the checksum before anything else, so that damage is reported as damage rather than as some
// odd value it happens to produce. Every length is then checked against the bytes left before
// anything is allocated for it, so a hostile length cannot make the reader take more memory than
// a few times the file's size.
#include "vessa_io/partial_file.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "byte_source.hpp"
#include "document_text.hpp"
#include "json_space.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_io {

namespace {

using vessa_profile::CalibrationKey;
using vessa_profile::PartialCalibration;
using vessa_profile::PartialKey;
using vessa_profile::ReportDigest;

// "\x89VPC\r\n\x1a\n": a byte above 0x7f and the line ends tell a binary file from text and catch
// a transfer that rewrote line ends, as PNG's signature does.
constexpr std::array<unsigned char, 8> magic = {0x89, 'V', 'P', 'C', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t version_at = 8;
constexpr std::size_t size_at = 12;
constexpr std::size_t report_count_at = 20;
constexpr std::size_t clock_at = 28;
constexpr std::size_t header_size = 36;
constexpr std::size_t digest_size = 16;
constexpr std::size_t checksum_size = 4;
// A header, a key count of 0 and the checksum.
constexpr std::size_t smallest_size = header_size + 1 + checksum_size;
// The fewest bytes a key takes: a kernel of one byte, no dimensions, one count.
constexpr std::size_t smallest_key = 2 + 1 + 1 + 1;
// A LEB128 number of 64 bits takes at most 10 bytes.
constexpr std::size_t longest_number = 10;
// The writer hands the stream this much at a time.
constexpr std::size_t write_chunk = std::size_t{1} << 16;

// CRC-32 (the polynomial of gzip and PNG, zlib's crc32) of `bytes`, after `crc`.
[[nodiscard]] std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
  // zlib takes 32-bit lengths.
  constexpr std::size_t piece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size)));
  }
  return crc;
}

[[nodiscard]] std::size_t number_size(std::uint64_t value) noexcept {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7U) ++size;
  return size;
}

// The bytes of a stored partial, appended to a buffer that goes to a stream (when there is one)
// a chunk at a time, or only counted.
class Encoder {
 public:
  // Counts the bytes without keeping them.
  Encoder() = default;
  // Keeps the bytes, handing them to `stream` (when not null) a chunk at a time.
  explicit Encoder(std::FILE* stream) : keep_(true), stream_(stream) {}

  void fixed(std::uint64_t value, std::size_t bytes) {
    if (!keep_) {
      size_ += bytes;
      return;
    }
    for (std::size_t i = 0; i < bytes; ++i)
      out_.push_back(static_cast<char>(value >> (8 * i) & 0xFFU));
    size_ += bytes;
    spill();
  }

  void number(std::uint64_t value) {
    if (!keep_) {
      size_ += number_size(value);
      return;
    }
    const std::size_t before = out_.size();
    for (; value >= 0x80; value >>= 7U) out_.push_back(static_cast<char>((value & 0x7FU) | 0x80U));
    out_.push_back(static_cast<char>(value));
    size_ += out_.size() - before;
    spill();
  }

  void text(std::string_view text) {
    number(text.size());
    if (keep_) out_.append(text);
    size_ += text.size();
    if (keep_) spill();
  }

  void raw(const unsigned char* bytes, std::size_t size) {
    if (keep_) out_.append(reinterpret_cast<const char*>(bytes), size);
    size_ += size;
    if (keep_) spill();
  }

  // Appends the checksum of everything before it and hands the rest to the stream. False when a
  // write to the stream failed.
  bool finish() {
    crc_ = crc_of(crc_, std::string_view(out_).substr(checked_));
    checked_ = out_.size();
    fixed(crc_, checksum_size);
    return flush();
  }

  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  [[nodiscard]] std::string take() && { return std::move(out_); }

 private:
  void spill() {
    if (stream_ != nullptr && out_.size() >= write_chunk) flush();
  }

  bool flush() {
    if (stream_ == nullptr) return true;
    crc_ = crc_of(crc_, std::string_view(out_).substr(checked_));
    const bool written = std::fwrite(out_.data(), 1, out_.size(), stream_) == out_.size();
    failed_ = failed_ || !written;
    out_.clear();
    checked_ = 0;
    return !failed_;
  }

  bool keep_ = false;
  std::FILE* stream_ = nullptr;
  std::string out_;
  // The bytes of out_ that the checksum has taken in.
  std::size_t checked_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// Writes `partial` after the header's magic number, version and size.
void encode_body(Encoder& out, const PartialCalibration& partial) {
  out.fixed(partial.reports.size(), 8);
  out.fixed(partial.clock_hz.value_or(0), 8);
  for (const auto& digest : partial.reports) {
    out.fixed(digest.first, 8);
    out.fixed(digest.second, 8);
  }
  out.number(partial.keys.size());
  for (const auto& [key, counts] : partial.keys) {
    out.text(key.kernel);
    out.number(key.dimensions.size());
    for (const auto& [name, value] : key.dimensions) {
      out.text(name);
      out.text(value);
    }
    out.number(counts.size());
    std::uint32_t previous = 0;
    // Each count as its difference from the one before. Counts out of order (a partial filled
    // by hand) wrap around and read back as an error.
    for (const std::uint32_t count : counts) {
      out.number(static_cast<std::uint32_t>(count - previous));
      previous = count;
    }
  }
}

// The whole stored form, into `out`; its size is counted first for the header.
bool encode(Encoder& out, const PartialCalibration& partial) {
  Encoder counter;
  encode_body(counter, partial);
  out.raw(magic.data(), magic.size());
  out.fixed(partial_format_version, 4);
  // The body counted holds the report count and the clock, the rest of the header.
  out.fixed(report_count_at + counter.size() + checksum_size, 8);
  encode_body(out, partial);
  return out.finish();
}

// What is wrong with a stored partial and where: the byte's offset and the member.
struct Problem {
  std::uint64_t offset = 0;
  std::string path;
  std::string message;
};

// Reads the fields of a stored partial in order, each checked against the bytes left.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t offset() const noexcept { return at_; }
  [[nodiscard]] std::size_t left() const noexcept { return bytes_.size() - at_; }

  [[nodiscard]] std::uint64_t fixed(std::size_t size) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
      value = value << 8U | static_cast<unsigned char>(bytes_[at_ + i - 1]);
    }
    at_ += size;
    return value;
  }

  // A LEB128 number in its shortest form, at most `largest`; the problem's message otherwise,
  // placed at the number's first byte.
  [[nodiscard]] std::optional<std::string> number(std::uint64_t& value, std::uint64_t largest) {
    value = 0;
    const std::size_t start = at_;
    for (std::size_t shift = 0;; shift += 7) {
      if (at_ == bytes_.size()) {
        at_ = start;
        return "a number runs past the end of the content";
      }
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      const std::uint64_t bits = byte & 0x7FU;
      if (shift == 63 && byte > 1) break;
      value |= bits << shift;
      if ((byte & 0x80U) == 0) {
        if (byte == 0 && at_ - start > 1) {
          at_ = start;
          return "a number is not in its shortest form";
        }
        if (value > largest) {
          at_ = start;
          return fmt::format("{} is out of range: at most {}", value, largest);
        }
        return std::nullopt;
      }
      if (at_ - start == longest_number) break;
    }
    at_ = start;
    return "a number does not fit in 64 bits";
  }

  // `size` bytes, which the caller checked are there.
  [[nodiscard]] std::string_view take(std::size_t size) noexcept {
    const std::string_view piece = bytes_.substr(at_, size);
    at_ += size;
    return piece;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Decodes the body of a stored partial whose header, size and checksum were checked: `body`
// holds the content without its checksum.
class PartialDecoder {
 public:
  explicit PartialDecoder(std::string_view body) : in_(body) {}

  [[nodiscard]] std::optional<Problem> run(PartialCalibration& partial) {
    static_cast<void>(in_.take(report_count_at));
    const std::uint64_t report_count = in_.fixed(8);
    const std::uint64_t clock_hz = in_.fixed(8);
    if (report_count == 0 && clock_hz != 0) {
      return Problem{clock_at, "clock_hz", "a partial without reports has no clock; expected 0"};
    }
    if (report_count > in_.left() / digest_size) {
      return Problem{
          report_count_at, "reports",
          fmt::format("{} digests do not fit in the {} bytes left", report_count, in_.left())};
    }
    if (report_count > 0) partial.clock_hz = clock_hz;
    partial.reports.reserve(static_cast<std::size_t>(report_count));
    for (std::size_t r = 0; r < report_count; ++r) {
      const std::size_t start = in_.offset();
      ReportDigest digest;
      digest.first = in_.fixed(8);
      digest.second = in_.fixed(8);
      if (!partial.reports.empty() && !(partial.reports.back() < digest)) {
        return Problem{start, fmt::format("reports[{}]", r),
                       "the digests do not ascend: repeated or out of order"};
      }
      partial.reports.push_back(digest);
    }
    std::uint64_t key_count = 0;
    if (auto problem = number(key_count, in_.left() / smallest_key, "keys")) return problem;
    if (key_count > 0 && report_count == 0) {
      return Problem{report_count_at, "keys", "a partial without reports holds no keys"};
    }
    for (std::size_t k = 0; k < key_count; ++k) {
      PartialKey key;
      if (auto problem = read_key(k, key, partial.keys)) return problem;
      partial.keys.push_back(std::move(key));
    }
    if (in_.left() != 0) {
      return Problem{in_.offset(), "", "content after the last key, where the checksum belongs"};
    }
    return std::nullopt;
  }

 private:
  [[nodiscard]] std::optional<Problem> number(std::uint64_t& value, std::uint64_t largest,
                                              const std::string& path) {
    const std::size_t start = in_.offset();
    if (auto message = in_.number(value, largest)) {
      return Problem{start, path, *std::move(message)};
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<Problem> text(std::string& out, const std::string& path) {
    std::uint64_t size = 0;
    if (auto problem = number(size, std::numeric_limits<std::uint64_t>::max(), path)) {
      return problem;
    }
    if (size > in_.left()) {
      return Problem{in_.offset(), path,
                     fmt::format("a text of {} bytes runs past the end of the content", size)};
    }
    const std::size_t start = in_.offset();
    out = in_.take(static_cast<std::size_t>(size));
    // The JSON writer would turn each bad byte into U+FFFD, merging keys that differ here.
    if (const std::size_t bad = invalid_utf8_at(out); bad != std::string_view::npos) {
      return Problem{start + bad, path, "invalid UTF-8 in a text"};
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<Problem> read_key(std::size_t k, PartialKey& key,
                                                const std::vector<PartialKey>& before) {
    const std::size_t start = in_.offset();
    const std::string path = fmt::format("keys[{}]", k);
    if (auto problem = text(key.key.kernel, path + ".kernel")) return problem;
    if (key.key.kernel.empty()) return Problem{start, path + ".kernel", "the kernel is empty"};
    std::uint64_t dimension_count = 0;
    if (auto problem = number(dimension_count, in_.left() / 2, path + ".dimensions")) {
      return problem;
    }
    for (std::size_t d = 0; d < dimension_count; ++d) {
      const std::size_t entry_start = in_.offset();
      const std::string entry_path = fmt::format("{}.dimensions[{}]", path, d);
      std::string name;
      std::string value;
      if (auto problem = text(name, entry_path + ".name")) return problem;
      if (auto problem = text(value, entry_path + ".value")) return problem;
      if (!key.key.dimensions.empty() && !(key.key.dimensions.rbegin()->first < name)) {
        return Problem{entry_start, entry_path,
                       "the dimension names do not ascend: repeated or out of order"};
      }
      key.key.dimensions.emplace_hint(key.key.dimensions.end(), std::move(name), std::move(value));
    }
    if (!before.empty() && !(before.back().key < key.key)) {
      return Problem{start, path, "the keys do not ascend: repeated or out of order"};
    }
    return read_counts(path + ".counts", key.counts);
  }

  [[nodiscard]] std::optional<Problem> read_counts(const std::string& path,
                                                   std::vector<std::uint32_t>& counts) {
    std::uint64_t count = 0;
    const std::size_t start = in_.offset();
    // Every count takes a byte at least.
    if (auto problem = number(count, in_.left(), path)) return problem;
    if (count == 0) return Problem{start, path, "a key without counts"};
    counts.reserve(static_cast<std::size_t>(count));
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t at = in_.offset();
      std::uint64_t step = 0;
      if (auto message = in_.number(step, largest)) {
        return Problem{at, fmt::format("{}[{}]", path, c), *std::move(message)};
      }
      value += step;
      if (value > largest) {
        return Problem{at, fmt::format("{}[{}]", path, c),
                       fmt::format("the count {} does not fit in 32 bits: the counts must ascend "
                                   "and fit",
                                   value)};
      }
      counts.push_back(static_cast<std::uint32_t>(value));
    }
    return std::nullopt;
  }

  Decoder in_;
};

[[nodiscard]] ReadError error_at(std::string_view name, std::uint64_t offset, std::string path,
                                 std::string message) {
  ReadError error{std::string(name), 0, 0, std::move(path), std::move(message), {}};
  error.byte = offset;
  return error;
}

[[nodiscard]] std::string hex(std::uint32_t value) { return fmt::format("0x{:08x}", value); }

// The partial that the whole content `bytes` holds.
[[nodiscard]] std::variant<PartialCalibration, ReadError> decode(std::string_view name,
                                                                 std::string_view bytes) {
  const auto ends_early = [&](std::size_t needed) {
    return error_at(name, bytes.size(), "",
                    fmt::format("the content ends after {} bytes, inside the {}-byte header",
                                bytes.size(), needed));
  };
  const std::size_t compared = std::min(bytes.size(), magic.size());
  if (std::memcmp(bytes.data(), magic.data(), compared) != 0 || bytes.empty()) {
    // A report or database handed over where a partial belongs is the likely mistake.
    const auto first = std::ranges::find_if_not(bytes, detail::is_json_space);
    if (first != bytes.end() && *first == '{') {
      return error_at(name, 0, "",
                      "not a partial calibration but JSON, as a report or a calibration database "
                      "is; partials are the binary files that 'calibrate --partial' writes");
    }
    return error_at(name, 0, "",
                    "not a partial calibration: the content does not start with its magic "
                    "number (89 56 50 43 0d 0a 1a 0a)");
  }
  if (bytes.size() < size_at) return ends_early(header_size);
  Decoder header(bytes);
  static_cast<void>(header.take(version_at));
  const std::uint64_t version = header.fixed(4);
  if (version != partial_format_version) {
    return error_at(name, version_at, "",
                    fmt::format("format version {}; this reader reads version {}", version,
                                partial_format_version));
  }
  if (bytes.size() < header_size) return ends_early(header_size);
  const std::uint64_t size = header.fixed(8);
  if (size < smallest_size) {
    return error_at(name, size_at, "",
                    fmt::format("the header gives a size of {} bytes, less than the smallest "
                                "partial calibration ({})",
                                size, smallest_size));
  }
  if (bytes.size() < size) {
    return error_at(name, bytes.size(), "",
                    fmt::format("the content ends early: {} bytes of the {} its header gives "
                                "(truncated?)",
                                bytes.size(), size));
  }
  if (bytes.size() > size) {
    return error_at(name, size, "",
                    fmt::format("the content goes on past the {} bytes its header gives, to {}",
                                size, bytes.size()));
  }
  const std::size_t body_size = static_cast<std::size_t>(size) - checksum_size;
  const std::string_view body = bytes.substr(0, body_size);
  Decoder trailer(bytes.substr(body_size));
  const auto stored = static_cast<std::uint32_t>(trailer.fixed(checksum_size));
  if (const std::uint32_t computed = crc_of(0, body); computed != stored) {
    return error_at(name, body_size, "",
                    fmt::format("the checksum does not match: the content is damaged (stored {}, "
                                "computed {})",
                                hex(stored), hex(computed)));
  }
  PartialCalibration partial;
  if (auto problem = PartialDecoder(body).run(partial)) {
    return error_at(name, problem->offset, std::move(problem->path), std::move(problem->message));
  }
  return partial;
}

// The whole content of `source`, stopping at the text share of `memory_limit` (0: none); the
// error otherwise.
[[nodiscard]] std::variant<std::string, ReadError> content_of(detail::ByteSource& source,
                                                              std::string_view name,
                                                              std::uint64_t memory_limit) {
  const std::uint64_t limit = memory_limit / detail::text_share_of_limit;
  std::string bytes;
  constexpr std::size_t chunk = std::size_t{1} << 20;
  while (true) {
    const std::size_t held = bytes.size();
    bytes.resize(held + chunk);
    auto read = source.read(std::span(bytes.data() + held, chunk));
    if (auto* error = std::get_if<detail::SourceError>(&read)) {
      ReadError failure{std::string(name), 0, 0, {}, error->message, {}};
      if (error->in_text) failure.byte = held;
      return failure;
    }
    const std::size_t got = std::get<std::size_t>(read);
    bytes.resize(held + got);
    if (got == 0) return bytes;
    if (limit != 0 && bytes.size() > limit) {
      return memory_error(std::string(name), "partial calibration", memory_limit, bytes.size());
    }
  }
}

[[nodiscard]] std::variant<PartialCalibration, ReadError> read_source(
    std::variant<detail::ByteSource, std::string> opened, std::string_view name,
    const ReadOptions& options) {
  if (auto* message = std::get_if<std::string>(&opened)) {
    return ReadError{std::string(name), 0, 0, {}, std::move(*message), {}};
  }
  auto& source = std::get<detail::ByteSource>(opened);
  try {
    auto content = content_of(source, name, options.memory_limit);
    if (auto* error = std::get_if<ReadError>(&content)) return std::move(*error);
    return decode(name, std::get<std::string>(content));
  } catch (const std::bad_alloc&) {
    return memory_error(std::string(name), "partial calibration", options.memory_limit,
                        source.consumed());
  }
}

}  // namespace

std::string partial_bytes(const PartialCalibration& partial) {
  Encoder out(nullptr);
  static_cast<void>(encode(out, partial));
  return std::move(out).take();
}

bool write_partial(std::FILE* stream, const PartialCalibration& partial) {
  Encoder out(stream);
  return encode(out, partial);
}

std::variant<PartialCalibration, ReadError> read_partial_file(const std::string& path,
                                                              const ReadOptions& options) {
  const std::string name = message_name(path);
  return read_source(detail::ByteSource::open(path, compression_of(path)), name, options);
}

std::variant<PartialCalibration, ReadError> parse_partial(std::string_view name,
                                                          std::string_view bytes,
                                                          const ReadOptions& options,
                                                          Compression compression) {
  return read_source(detail::ByteSource::of_text(bytes, compression), name, options);
}

}  // namespace vessa_io
