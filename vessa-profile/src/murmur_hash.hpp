// MurmurHash3_x64_128 (Austin Appleby, public domain; SMHasher's reference, verification value
// 0x6384BA69) over a byte stream fed in pieces of any size: the hash of report digests. Blocks
// are read as little-endian words whatever the machine, so a stream hashes alike everywhere.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vessa_profile {

class MurmurHash128 {
 public:
  // The hash of the bytes put so far, as the reference writes it: its first and second words.
  struct Value {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };

  explicit MurmurHash128(std::uint32_t seed = 0) noexcept : h1_(seed), h2_(seed) {}

  // Appends bytes. They gather in a staging buffer, hashed a buffer at a time, so that a small
  // field costs a copy, not a call into the block loop.
  void put(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const std::size_t piece = std::min(size, staging_.size() - staged_);
      std::memcpy(staging_.data() + staged_, bytes, piece);
      staged_ += piece;
      bytes += piece;
      size -= piece;
      if (staged_ == staging_.size()) drain();
    }
  }

  void put_text(std::string_view text) noexcept { put(text.data(), text.size()); }

  // Appends an unsigned integer as its little-endian bytes.
  template <typename Unsigned>
  void put_le(Unsigned value) noexcept {
    std::array<unsigned char, sizeof(Unsigned)> bytes{};
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      bytes[i] = static_cast<unsigned char>(std::uint64_t{value} >> (8 * i) & 0xFFU);
    }
    put(bytes.data(), bytes.size());
  }

  // Appends a number as LEB128: 7 bits a byte, lowest first, the top bit set on all but the
  // last. Lengths and list sizes are mostly below 128, one byte instead of eight.
  void put_number(std::uint64_t value) noexcept {
    std::array<unsigned char, 10> bytes{};
    std::size_t size = 0;
    for (; value >= 0x80; value >>= 7U) bytes[size++] = static_cast<unsigned char>(value | 0x80U);
    bytes[size++] = static_cast<unsigned char>(value);
    put(bytes.data(), size);
  }

  // Appends a text as its length (put_number), then its bytes, so that neighbouring texts
  // cannot run into each other: "ab" then "c" hashes apart from "a" then "bc".
  void put_prefixed_text(std::string_view text) noexcept {
    put_number(text.size());
    put_text(text);
  }

  // The hash of everything put; the stream must not be used afterwards.
  [[nodiscard]] Value finish() noexcept {
    const std::size_t whole = staged_ - staged_ % block;
    blocks(staging_.data(), whole);
    const unsigned char* tail = staging_.data() + whole;
    const std::size_t rest = staged_ - whole;
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    for (std::size_t i = rest; i > 8; --i) k2 = k2 << 8U | tail[i - 1];
    for (std::size_t i = std::min<std::size_t>(rest, 8); i > 0; --i) k1 = k1 << 8U | tail[i - 1];
    if (rest > 8) h2_ ^= std::rotl(k2 * c2, 33) * c1;
    if (rest > 0) h1_ ^= std::rotl(k1 * c1, 31) * c2;
    const std::uint64_t length = length_ + rest;
    h1_ ^= length;
    h2_ ^= length;
    h1_ += h2_;
    h2_ += h1_;
    h1_ = mix(h1_);
    h2_ = mix(h2_);
    h1_ += h2_;
    h2_ += h1_;
    return {h1_, h2_};
  }

 private:
  static constexpr std::size_t block = 16;
  static constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
  static constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;

  static std::uint64_t load(const unsigned char* bytes) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 8; i > 0; --i) word = word << 8U | bytes[i - 1];
    return word;
  }

  static std::uint64_t mix(std::uint64_t k) noexcept {
    k ^= k >> 33U;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33U;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33U;
    return k;
  }

  // Hashes `size` bytes, a multiple of the block size.
  void blocks(const unsigned char* bytes, std::size_t size) noexcept {
    for (std::size_t at = 0; at < size; at += block) {
      h1_ ^= std::rotl(load(bytes + at) * c1, 31) * c2;
      h1_ = (std::rotl(h1_, 27) + h2_) * 5 + 0x52dce729;
      h2_ ^= std::rotl(load(bytes + at + 8) * c2, 33) * c1;
      h2_ = (std::rotl(h2_, 31) + h1_) * 5 + 0x38495ab5;
    }
    length_ += size;
  }

  // Hashes the staged whole blocks and keeps the rest.
  void drain() noexcept {
    const std::size_t whole = staged_ - staged_ % block;
    blocks(staging_.data(), whole);
    std::memmove(staging_.data(), staging_.data() + whole, staged_ - whole);
    staged_ -= whole;
  }

  std::uint64_t h1_;
  std::uint64_t h2_;
  // Bytes hashed in whole blocks so far.
  std::uint64_t length_ = 0;
  std::array<unsigned char, 1024> staging_{};
  std::size_t staged_ = 0;
};

}  // namespace vessa_profile
