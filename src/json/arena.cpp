#include "json/arena.hpp"

#include <cstddef>
#include <new>

#include <boost/json/monotonic_resource.hpp>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qw::json {
namespace {

#ifdef __linux__
// Blocks of 2 MiB and more come straight from the kernel with the huge-page
// hint; smaller ones from the ordinary heap.
class HugePageResource final : public boost::container::pmr::memory_resource {
  static constexpr std::size_t kHugeThreshold = std::size_t{2} << 20;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kHugeThreshold) return ::operator new(bytes, std::align_val_t{alignment});
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (bytes < kHugeThreshold) {
      ::operator delete(block, std::align_val_t{alignment});
    } else {
      ::munmap(block, bytes);
    }
  }

  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

boost::json::storage_ptr freeing_memory() {
  static HugePageResource resource;
  return boost::json::storage_ptr(&resource);
}
#else
}  // namespace

boost::json::storage_ptr freeing_memory() { return {}; }
#endif

boost::json::storage_ptr make_arena() {
  return boost::json::make_shared_resource<boost::json::monotonic_resource>(64 * 1024,
                                                                           freeing_memory());
}

}  // namespace qw::json
