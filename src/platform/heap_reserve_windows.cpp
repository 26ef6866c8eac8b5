#include "platform/heap_reserve.hpp"

namespace qw::platform {

// The heap is left as the system makes it: the cost of its first touches
// has not been measured there.
void reserve_heap(std::size_t) {}

}  // namespace qw::platform
