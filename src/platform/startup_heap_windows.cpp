#include "platform/startup_heap.hpp"

namespace qw::platform {

// The heap is left as the system makes it: the cost of its first touches
// has not been measured there.
void reserve_startup_heap() {}

}  // namespace qw::platform
