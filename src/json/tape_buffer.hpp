#pragma once

#include <cstddef>

namespace qw::json {

// The bytes of one document, in one block that grows at its end. A document
// is written once and then only read, so the block is never shrunk. Large
// blocks come straight from the system, on huge pages where it has them, and
// grow by remapping their pages instead of copying them: a large reply then
// costs little more than the pages it fills.
class TapeBuffer {
 public:
  // The block always reaches this many bytes past the end of the data, so
  // short values can be read whole words at a time.
  static constexpr std::size_t kReadablePastEnd = 16;

  TapeBuffer() = default;
  ~TapeBuffer();
  TapeBuffer(TapeBuffer&& other) noexcept;
  TapeBuffer& operator=(TapeBuffer&& other) noexcept;
  TapeBuffer(const TapeBuffer&) = delete;
  TapeBuffer& operator=(const TapeBuffer&) = delete;

  const unsigned char* data() const { return data_; }
  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }

  // `count` more bytes at the end, to be filled by the caller; earlier
  // pointers into the buffer are no longer valid. Throws std::bad_alloc.
  // Drops the last `count` bytes.
  void shrink_by(std::size_t count) { size_ -= count; }

  unsigned char* extend(std::size_t count) {
    if (capacity_ - size_ < count + kReadablePastEnd) grow(count + kReadablePastEnd);
    unsigned char* added = data_ + size_;
    size_ += count;
    return added;
  }

 private:
  void grow(std::size_t count);
  void release() noexcept;

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // taken from the system rather than the heap
};

}  // namespace qw::json
