#include "text_stream.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_space.hpp"

namespace vessa_io::detail {

namespace {

// What the extent scan needs of one 64-byte block of text, as bit masks: bit i stands for byte i.
struct StructureMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  // '{' and '[', '}' and ']'.
  std::uint64_t open = 0;
  std::uint64_t close = 0;
};

// What placing needs of a block: line breaks, and the bytes that continue a UTF-8 sequence rather
// than begin a character.
struct LineMasks {
  std::uint64_t newline = 0;
  std::uint64_t continuation = 0;
};

constexpr std::size_t block_size = 64;

// The first read of a text takes at most this much.
constexpr std::size_t first_chunk_size = std::size_t{64} << 10;

// The masks of the block at `block`, which holds 64 readable bytes, by the kernel's means.
template <ScanKernel Kernel>
[[nodiscard]] StructureMasks structure_masks(const char* block) noexcept;
template <ScanKernel Kernel>
[[nodiscard]] LineMasks line_masks(const char* block) noexcept;

template <>
StructureMasks structure_masks<ScanKernel::Portable>(const char* block) noexcept {
  StructureMasks masks;
  for (std::size_t i = 0; i < block_size; ++i) {
    const auto byte = static_cast<unsigned char>(block[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (byte == '"') masks.quote |= bit;
    if (byte == '\\') masks.backslash |= bit;
    if (byte == '{' || byte == '[') masks.open |= bit;
    if (byte == '}' || byte == ']') masks.close |= bit;
  }
  return masks;
}

template <>
LineMasks line_masks<ScanKernel::Portable>(const char* block) noexcept {
  LineMasks masks;
  for (std::size_t i = 0; i < block_size; ++i) {
    const auto byte = static_cast<unsigned char>(block[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (byte == '\n') masks.newline |= bit;
    if ((byte & 0xC0U) == 0x80U) masks.continuation |= bit;
  }
  return masks;
}

#if defined(__SSE2__)
// The bits of the comparisons of the block's four 16-byte parts, as one mask.
template <typename Compare>
[[nodiscard]] std::uint64_t sse2_bits(const char* block, Compare compare) noexcept {
  std::uint64_t bits = 0;
  for (unsigned part = 0; part < 4; ++part) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + std::size_t{16} * part));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(compare(bytes))))
            << (16 * part);
  }
  return bits;
}

template <>
StructureMasks structure_masks<ScanKernel::Sse2>(const char* block) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' is 0x5B and ']' 0x5D, '{' 0x7B and '}' 0x7D: setting bit 5 makes brackets braces.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  StructureMasks masks;
  masks.quote = sse2_bits(block, [&](__m128i bytes) { return _mm_cmpeq_epi8(bytes, quote); });
  masks.backslash =
      sse2_bits(block, [&](__m128i bytes) { return _mm_cmpeq_epi8(bytes, backslash); });
  masks.open = sse2_bits(
      block, [&](__m128i bytes) { return _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), open); });
  masks.close = sse2_bits(
      block, [&](__m128i bytes) { return _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), close); });
  return masks;
}

template <>
LineMasks line_masks<ScanKernel::Sse2>(const char* block) noexcept {
  const __m128i newline = _mm_set1_epi8('\n');
  LineMasks masks;
  masks.newline = sse2_bits(block, [&](__m128i bytes) { return _mm_cmpeq_epi8(bytes, newline); });
  // Reports are mostly ASCII: the continuation bytes are only looked for where there are any.
  if (sse2_bits(block, [](__m128i bytes) { return bytes; }) != 0) {
    const __m128i top_bits = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
    masks.continuation = sse2_bits(block, [&](__m128i bytes) {
      return _mm_cmpeq_epi8(_mm_and_si128(bytes, top_bits), continuation);
    });
  }
  return masks;
}
#endif

// The bytes that a backslash escapes: the one after each run of an odd number of backslashes.
// `carry` is 1 when the previous block ended in such a run, and is updated for the next one.
[[nodiscard]] std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) noexcept {
  constexpr std::uint64_t even_bits = 0x5555555555555555U;
  // A backslash that is itself escaped escapes nothing.
  backslash &= ~carry;
  const std::uint64_t follows_backslash = (backslash << 1U) | carry;
  // Runs that start on an odd bit: adding the run to its start carries past its end, and whether
  // the end lands on an even or odd bit tells the run's parity.
  const std::uint64_t odd_starts = backslash & ~even_bits & ~follows_backslash;
  std::uint64_t even_start_runs = 0;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_start_runs) ? 1 : 0;
  const std::uint64_t invert = even_start_runs << 1U;
  return (even_bits ^ invert) & follows_backslash;
}

// Bit i is the parity of the bits 0 to i: set from an opening quote up to its closing one.
[[nodiscard]] std::uint64_t prefix_xor(std::uint64_t bits) noexcept {
  for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

// The bits below bit `count`; all of them for 64.
[[nodiscard]] std::uint64_t low_bits(std::size_t count) noexcept {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The number of set bits. Baseline x86-64 has no instruction for it, and the compiler's library
// call costs more than counting in the register.
[[nodiscard]] std::uint64_t count_bits(std::uint64_t bits) noexcept {
#if defined(__POPCNT__) || !defined(__x86_64__)
  return static_cast<std::uint64_t>(std::popcount(bits));
#else
  bits -= (bits >> 1U) & 0x5555555555555555U;
  bits = (bits & 0x3333333333333333U) + ((bits >> 2U) & 0x3333333333333333U);
  bits = (bits + (bits >> 4U)) & 0x0F0F0F0F0F0F0F0FU;
  return (bits * 0x0101010101010101U) >> 56U;
#endif
}

}  // namespace

std::vector<ScanKernel> supported_scan_kernels() {
#if defined(__SSE2__)
  return {ScanKernel::Portable, ScanKernel::Sse2};
#else
  return {ScanKernel::Portable};
#endif
}

ScanKernel best_scan_kernel() noexcept {
#if defined(__SSE2__)
  return ScanKernel::Sse2;
#else
  return ScanKernel::Portable;
#endif
}

namespace {

template <ScanKernel Kernel>
[[nodiscard]] Place place_after_by(Place start, std::string_view text) noexcept {
  // Characters, not bytes: the column counts the bytes that begin a UTF-8 sequence.
  const auto count_block = [&](const LineMasks& masks, std::uint64_t valid) {
    const std::uint64_t newlines = masks.newline & valid;
    const std::uint64_t characters = ~masks.continuation & valid;
    if (newlines == 0) {
      start.column += count_bits(characters);
      return;
    }
    start.line += count_bits(newlines);
    const auto last_newline = static_cast<std::size_t>(63 - std::countl_zero(newlines));
    start.column = 1 + count_bits(characters & ~low_bits(last_newline + 1));
  };
  std::size_t at = 0;
  for (; text.size() - at >= block_size; at += block_size) {
    count_block(line_masks<Kernel>(text.data() + at), ~std::uint64_t{0});
  }
  if (at < text.size()) {
    std::array<char, block_size> tail{};
    std::memcpy(tail.data(), text.data() + at, text.size() - at);
    count_block(line_masks<Kernel>(tail.data()), low_bits(text.size() - at));
  }
  return start;
}

}  // namespace

Place place_after(Place start, std::string_view text, ScanKernel kernel) noexcept {
#if defined(__SSE2__)
  if (kernel == ScanKernel::Sse2) return place_after_by<ScanKernel::Sse2>(start, text);
#endif
  return place_after_by<ScanKernel::Portable>(start, text);
}

bool TextStream::read_more() {
  if (ended_ || error_) return false;
  const std::size_t keep = keep_from_start_ ? 0 : std::min(value_begin_, position_);
  if (keep > 0) {
    // The end of the text may have to be placed at the last byte that is not white space: its
    // place is kept rather than the byte and the white space after it, however long that runs.
    if (last_non_space_ >= base_offset_ + placed_ && last_non_space_ < base_offset_ + keep) {
      dropped_last_ = last_non_space_;
      dropped_last_place_ = place_of(last_non_space_);
    }
    if (placed_ < keep) {
      place_ = place_after(place_, {buffer_.data() + placed_, keep - placed_}, kernel_);
      placed_ = keep;
    }
    std::memmove(buffer_.data(), buffer_.data() + keep, end_ - keep);
    base_offset_ += keep;
    end_ -= keep;
    position_ -= keep;
    value_begin_ -= keep;
    placed_ -= keep;
  }
  // Small texts take small buffers: the chunks grow with the buffer up to their full size.
  std::size_t chunk = std::min(chunk_size_, std::max(first_chunk_size, buffer_.size()));
  if (max_held_ != 0) {
    if (end_ >= max_held_) {
      over_limit_ = true;
      error_ = SourceError{"the text held in memory would pass its limit", false};
      return false;
    }
    chunk = std::min(chunk, max_held_ - end_);
  }
  if (buffer_.size() - end_ < chunk) buffer_.resize(end_ + chunk);
  auto read = source_.read({buffer_.data() + end_, chunk});
  if (auto* error = std::get_if<SourceError>(&read)) {
    error_ = std::move(*error);
    return false;
  }
  const std::size_t count = std::get<std::size_t>(read);
  if (count == 0) {
    ended_ = true;
    return false;
  }
  end_ += count;
  return true;
}

std::optional<char> TextStream::peek() {
  while (true) {
    while (position_ < end_ && is_json_space(buffer_[position_])) ++position_;
    if (position_ < end_) break;
    // Nothing before the end is needed any more.
    value_begin_ = position_;
    if (!read_more()) return std::nullopt;
  }
  value_begin_ = position_;
  last_non_space_ = offset();
  return buffer_[position_];
}

void TextStream::skip_byte_order_mark() {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  while (end_ < mark.size() && read_more()) {
  }
  if (base_offset_ == 0 && position_ == 0 &&
      std::string_view(buffer_.data(), end_).starts_with(mark)) {
    position_ = mark.size();
    // The mark is no character of the text: columns count from after it.
    placed_ = position_;
    value_begin_ = position_;
  }
}

void TextStream::rewind() noexcept {
  assert(base_offset_ == 0);
  keep_from_start_ = false;
  position_ = 0;
  value_begin_ = 0;
  placed_ = 0;
  place_ = Place{};
  last_non_space_ = 0;
  dropped_last_ = 0;
  dropped_last_place_ = Place{};
}

Extent TextStream::scan_value() {
  value_begin_ = position_;
  const char first = buffer_[position_];
  if (first != '{' && first != '[' && first != '"') {
    // A number, a literal or a stray byte: up to white space or a structural character.
    while (true) {
      while (position_ < end_) {
        const char c = buffer_[position_];
        if (is_json_space(c) || c == ',' || c == '}' || c == ']' || c == ':') break;
        ++position_;
      }
      if (position_ < end_ || !read_more()) break;
    }
    last_non_space_ = offset() - 1;
    return Extent::Whole;
  }
#if defined(__SSE2__)
  if (kernel_ == ScanKernel::Sse2) return scan_blocks<ScanKernel::Sse2>(first == '"');
#endif
  return scan_blocks<ScanKernel::Portable>(first == '"');
}

template <ScanKernel Kernel>
Extent TextStream::scan_blocks(bool is_string) {
  // Whole blocks of 64 bytes at a time: strings are found from their unescaped quotes, and
  // brackets outside them counted until the value's opening one is closed.
  std::uint64_t depth = 0;
  std::uint64_t escape_carry = 0;
  std::uint64_t in_string_carry = 0;
  bool in_string = false;
  // The last bytes of the text, padded to a whole block.
  std::array<char, block_size> tail;
  while (true) {
    const std::size_t left = end_ - position_;
    if (left < block_size && !ended_ && read_more()) continue;
    if (left == 0) break;
    const char* block = buffer_.data() + position_;
    std::uint64_t valid = ~std::uint64_t{0};
    if (left < block_size) {
      tail.fill(' ');
      std::memcpy(tail.data(), block, left);
      block = tail.data();
      valid = low_bits(left);
    }
    const StructureMasks masks = structure_masks<Kernel>(block);
    const std::uint64_t quotes = masks.quote & ~escaped_bytes(masks.backslash, escape_carry);
    // Set from each opening quote up to, not including, its closing one.
    const std::uint64_t strings = prefix_xor(quotes) ^ in_string_carry;
    in_string_carry = (strings >> 63U) == 0 ? 0 : ~std::uint64_t{0};
    // The value's last byte in the block, if it ends there.
    std::size_t last = block_size;
    if (is_string) {
      if (const std::uint64_t closing = quotes & ~strings & valid; closing != 0) {
        last = static_cast<std::size_t>(std::countr_zero(closing));
      }
    } else {
      const std::uint64_t opens = masks.open & ~strings & valid;
      const std::uint64_t closes = masks.close & ~strings & valid;
      if (count_bits(closes) < depth) {
        // The value cannot end in this block.
        depth = depth + count_bits(opens) - count_bits(closes);
      } else {
        for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
          const std::uint64_t bit = brackets & (~brackets + 1);
          if ((opens & bit) != 0) {
            ++depth;
          } else if (--depth == 0) {
            last = static_cast<std::size_t>(std::countr_zero(bit));
            break;
          }
        }
      }
    }
    if (last != block_size) {
      position_ += last + 1;
      last_non_space_ = offset() - 1;
      return Extent::Whole;
    }
    in_string = (strings & valid & ~(valid >> 1U)) != 0;
    position_ += std::min(left, block_size);
  }
  // The text ended inside the value: its last byte that is not white space.
  const std::size_t kept =
      without_trailing_space({buffer_.data() + value_begin_, end_ - value_begin_}).size();
  if (kept != 0) last_non_space_ = base_offset_ + value_begin_ + kept - 1;
  return in_string || is_string ? Extent::EndsInString : Extent::EndsInContainer;
}

Place TextStream::place_of_last_non_space() {
  if (last_non_space_ >= base_offset_ + placed_) return place_of(last_non_space_);
  // The byte has left the buffer, and read_more kept its place.
  assert(last_non_space_ == dropped_last_);
  return dropped_last_place_;
}

Place TextStream::place_of(std::uint64_t offset) {
  assert(offset >= base_offset_ + placed_);
  const auto at = static_cast<std::size_t>(offset - base_offset_);
  if (at > placed_) {
    place_ = place_after(place_, {buffer_.data() + placed_, at - placed_}, kernel_);
    placed_ = at;
  }
  return place_;
}

}  // namespace vessa_io::detail
