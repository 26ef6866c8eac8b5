#pragma once

#include <cstddef>

// Sanitizer builds mark the bytes beyond the readable-past-the-end margin
// as unaddressable, so a read that strays further is caught where it is made.
#if defined(__SANITIZE_ADDRESS__)
#define QW_POISON_TAPE_TAIL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QW_POISON_TAPE_TAIL 1
#endif
#endif

namespace qw::json {

// How many bytes past the end of its data a tape, and a shape table past its
// last key, can always be read: short values, keys and texts are read and
// copied in whole words and 16-byte blocks without testing their length
// first. The bytes there are unspecified (whatever was written or nothing).
inline constexpr std::size_t kReadablePastEnd = 16;

// The bytes of one document, in one block that grows at its end. A document
// is written once and then only read, so the block is never shrunk. Large
// blocks come straight from the system, on huge pages where it has them, and
// grow by remapping their pages instead of copying them: a large reply then
// costs little more than the pages it fills. The block always reaches
// kReadablePastEnd bytes past the end of the data.
class TapeBuffer {
 public:
  TapeBuffer() = default;
  ~TapeBuffer();
  TapeBuffer(TapeBuffer&& other) noexcept;
  TapeBuffer& operator=(TapeBuffer&& other) noexcept;
  TapeBuffer(const TapeBuffer&) = delete;
  TapeBuffer& operator=(const TapeBuffer&) = delete;

  const unsigned char* data() const { return data_; }
  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }

  // Drops the last `count` bytes.
  void shrink_by(std::size_t count) {
    size_ -= count;
    mark_unreadable(size_ + kReadablePastEnd, count);
  }

  // `count` more bytes at the end, to be filled by the caller; earlier
  // pointers into the buffer are no longer valid. Throws std::bad_alloc.
  unsigned char* extend(std::size_t count) {
    if (capacity_ - size_ < count + kReadablePastEnd) grow(count + kReadablePastEnd);
    unsigned char* added = data_ + size_;
    size_ += count;
    mark_readable(size_ - count, count + kReadablePastEnd);
    return added;
  }

 private:
  void grow(std::size_t count);
  void release() noexcept;
  // The `count` bytes from `offset` on become addressable, or not, to the
  // address sanitizer: beyond the margin the block is kept unaddressable.
#if QW_POISON_TAPE_TAIL
  void mark_readable(std::size_t offset, std::size_t count) noexcept;
  void mark_unreadable(std::size_t offset, std::size_t count) noexcept;
#else
  void mark_readable(std::size_t, std::size_t) noexcept {}
  void mark_unreadable(std::size_t, std::size_t) noexcept {}
#endif

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // taken from the system rather than the heap
};

}  // namespace qw::json
