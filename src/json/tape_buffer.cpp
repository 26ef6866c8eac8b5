#include "json/tape_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#if QW_POISON_TAPE_TAIL
#include <sanitizer/asan_interface.h>
#endif

namespace qw::json {
namespace {

constexpr std::size_t kFirstCapacity = 4096;
#ifdef __linux__
// Past this size the C library would give the block a mapping of its own,
// touched a 4 KiB page at a time, and page faults are dear on virtual
// machines: from here on the block is mapped in huge pages, one fault for
// each 2 MiB.
constexpr std::size_t kMappedFrom = std::size_t{128} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

// The whole block addressable again, before it is moved or given back.
void unpoison(unsigned char* block, std::size_t capacity) noexcept {
#if QW_POISON_TAPE_TAIL
  if (block != nullptr) ASAN_UNPOISON_MEMORY_REGION(block, capacity);
#else
  (void)block;
  (void)capacity;
#endif
}

}  // namespace

#if QW_POISON_TAPE_TAIL
void TapeBuffer::mark_readable(std::size_t offset, std::size_t count) noexcept {
  ASAN_UNPOISON_MEMORY_REGION(data_ + offset, count);
}

void TapeBuffer::mark_unreadable(std::size_t offset, std::size_t count) noexcept {
  ASAN_POISON_MEMORY_REGION(data_ + offset, count);
}
#endif

TapeBuffer::~TapeBuffer() { release(); }

TapeBuffer::TapeBuffer(TapeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

TapeBuffer& TapeBuffer::operator=(TapeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void TapeBuffer::release() noexcept {
  unpoison(data_, capacity_);
#ifdef __linux__
  if (mapped_) {
    ::munmap(data_, capacity_);
    return;
  }
#endif
  std::free(data_);
}

void TapeBuffer::grow(std::size_t count) {
  if (count > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
  while (capacity - size_ < count) capacity *= 2;
  unpoison(data_, capacity_);
#ifdef __linux__
  if (capacity > kMappedFrom) {
    capacity = std::max(capacity, kHugePage);
    void* block = MAP_FAILED;
    if (mapped_) {
      block = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    } else {
      block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (block == MAP_FAILED) throw std::bad_alloc();
    ::madvise(block, capacity, MADV_HUGEPAGE);
    if (!mapped_) {
      if (size_ != 0) std::memcpy(block, data_, size_);
      std::free(data_);
      mapped_ = true;
    }
    data_ = static_cast<unsigned char*>(block);
    capacity_ = capacity;
    mark_unreadable(size_ + kReadablePastEnd, capacity_ - size_ - kReadablePastEnd);
    return;
  }
#endif
  void* block = std::realloc(data_, capacity);
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(block);
  capacity_ = capacity;
  mark_unreadable(size_ + kReadablePastEnd, capacity_ - size_ - kReadablePastEnd);
}

}  // namespace qw::json
