#include "platform/heap_reserve.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qw::platform {

void reserve_heap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // Blocks this small come from the heap itself, never from a mapping of
  // their own; this many use up any free end the heap starts with.
  constexpr std::size_t kBlockSize = 16 * 1024;
  constexpr std::size_t kMaxBlocks = 128;
  // Every growth of the heap from now on takes this much more than asked for
  // (and a shrinking heap keeps as much).
  if (bytes > static_cast<std::size_t>(INT_MAX) || mallopt(M_TOP_PAD, static_cast<int>(bytes)) == 0) return;
  const auto heap_end = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
  const std::uintptr_t start = heap_end();
  // Taking blocks until the heap grows makes it grow once, by `bytes` more.
  std::array<void*, kMaxBlocks> blocks{};
  std::size_t taken = 0;
  while (taken < blocks.size() && heap_end() == start) blocks[taken++] = std::malloc(kBlockSize);
  // The first blocks came from the heap's free end, pages of it maybe not
  // yet touched: they are mapped too.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t first = start;
  for (std::size_t i = 0; i < taken; ++i) {
    if (blocks[i] != nullptr) first = std::min(first, reinterpret_cast<std::uintptr_t>(blocks[i]));
  }
  first = first / page * page;
  const std::uintptr_t end = heap_end();
  // Kernels before 5.14 refuse the advice; the pages are then mapped on
  // first touch, as without it.
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  for (std::size_t i = 0; i < taken; ++i) std::free(blocks[i]);
#else
  (void)bytes;
#endif
}

}  // namespace qw::platform
