#include "allocation_counter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace vessa_bench {
namespace {

// Every block carries its size in a header in front of it, so that the unsized operator delete
// knows what it frees. The header keeps the block aligned for any fundamental type.
constexpr std::size_t header_size = alignof(std::max_align_t);

// The replaced global operator new counts into these, so they are global; the benchmark
// executable is their only user.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::size_t> current_bytes{0};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::size_t> highest_bytes{0};

void* counted_allocate(std::size_t size) {
  void* const block = std::malloc(size + header_size);  // NOLINT(cppcoreguidelines-no-malloc)
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = current_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = highest_bytes.load(std::memory_order_relaxed);
  while (now > peak && !highest_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + header_size;
}

void counted_free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* const block = static_cast<char*>(pointer) - header_size;
  current_bytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace

std::size_t allocated_bytes() noexcept { return current_bytes.load(std::memory_order_relaxed); }

std::size_t peak_bytes() noexcept { return highest_bytes.load(std::memory_order_relaxed); }

void reset_peak() noexcept { highest_bytes.store(allocated_bytes(), std::memory_order_relaxed); }

}  // namespace vessa_bench

// The replaceable global allocation functions. The array and nothrow forms of the standard
// library call these; the over-aligned forms keep their own allocation, which nothing measured
// here uses.
void* operator new(std::size_t size) { return vessa_bench::counted_allocate(size); }
void* operator new[](std::size_t size) { return vessa_bench::counted_allocate(size); }
void operator delete(void* pointer) noexcept { vessa_bench::counted_free(pointer); }
void operator delete[](void* pointer) noexcept { vessa_bench::counted_free(pointer); }
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
  vessa_bench::counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
  vessa_bench::counted_free(pointer);
}
