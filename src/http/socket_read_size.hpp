#pragma once
// How much of what a socket holds one read takes.

#include <cstddef>

namespace qw::http {

// A large reply then costs few reads, and the kernel sends few window
// updates back, whose handling (the sender's side of a local connection
// included) would be done in this process's time: reads of 2 MiB took a
// tenth less CPU time than reads of 64 KiB on a 64 MiB reply, and from
// 1.5 MiB on more made no difference. Buffers of this size are touched only
// as far as reads fill them, so a small reply costs no more memory.
inline constexpr std::size_t kSocketReadSize = std::size_t{2} << 20;

}  // namespace qw::http
