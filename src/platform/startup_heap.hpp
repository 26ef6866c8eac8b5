#pragma once
// The heap a run starts with. A short run touches about a megabyte of fresh
// heap, one page at a time, and on virtual machines each first touch of a
// page (a page fault) can cost ten microseconds: more than all its parsing.

namespace qw::platform {

// Grows the heap by about that megabyte and has the system map all of it in
// one call, before the run allocates anything of its own. Where the system
// offers no such call, does nothing.
void reserve_startup_heap();

}  // namespace qw::platform
