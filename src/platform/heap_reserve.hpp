#pragma once
// Fresh heap mapped ahead of need. A part of a run that allocates a lot of
// small blocks (the TLS library's start, the trust store: about 850 KiB for
// a short https run) touches each page of fresh heap for the first time one
// at a time, and on virtual machines each such page fault can cost ten
// microseconds: more than all the run's parsing.

#include <cstddef>

namespace qw::platform {

// Grows the heap by `bytes` and has the system map all of it in one call.
// Where the system offers no such call, does nothing.
void reserve_heap(std::size_t bytes);

}  // namespace qw::platform
