#include "arrival_log.hpp"

#include <algorithm>

namespace vessa_profile {

// Blocks double from a few pages up to a megabyte, so a narrow query keeps little spare room and a
// wide one allocates a block per 65,536 samples.
template <typename Offset>
void BasicArrivalLog<Offset>::add_block() {
  constexpr std::size_t first_block = 256;
  constexpr std::size_t largest_block = 65536;
  const std::size_t capacity =
      blocks_.empty() ? first_block : std::min(2 * blocks_.back().capacity, largest_block);
  blocks_.push_back({std::make_unique_for_overwrite<Entry[]>(capacity), capacity});
  next_ = blocks_.back().items.get();
  block_end_ = next_ + capacity;
}

template class BasicArrivalLog<std::uint32_t>;
template class BasicArrivalLog<std::uint64_t>;

}  // namespace vessa_profile
