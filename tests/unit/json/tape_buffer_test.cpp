#include <gtest/gtest.h>

#include <cstddef>

#include "json/tape_buffer.hpp"

#if QW_POISON_TAPE_TAIL
#include <sanitizer/asan_interface.h>
#endif

namespace qw::json {
namespace {

#if QW_POISON_TAPE_TAIL
// Whether exactly the data and the margin after it may be read: a read one
// byte further is reported by the address sanitizer.
void expect_readable_margin(const TapeBuffer& tape) {
  const unsigned char* end = tape.data() + tape.size();
  EXPECT_EQ(__asan_region_is_poisoned(const_cast<unsigned char*>(tape.data()), tape.size() + kReadablePastEnd),
            nullptr)
      << tape.size();
  EXPECT_TRUE(__asan_address_is_poisoned(end + kReadablePastEnd)) << tape.size();
}

TEST(TapeBufferTest, OnlyTheMarginPastTheDataIsReadable) {
  TapeBuffer tape;
  // Sizes on the heap, then past the size where blocks are mapped.
  for (const std::size_t count : {1u, 7u, 30u, 4100u, 200'000u, 3u, 2'500'000u}) {
    tape.extend(count);
    expect_readable_margin(tape);
    tape.shrink_by(count / 2);
    expect_readable_margin(tape);
  }
  TapeBuffer moved(std::move(tape));
  expect_readable_margin(moved);
}
#endif

TEST(TapeBufferTest, KeepsItsBytesAsItGrows) {
  TapeBuffer tape;
  std::size_t written = 0;
  for (const std::size_t count : {5u, 4096u, 131'072u, 1u, 3'000'000u}) {
    unsigned char* at = tape.extend(count);
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<unsigned char>((written + i) * 7);
    written += count;
  }
  ASSERT_EQ(tape.size(), written);
  for (std::size_t i = 0; i < written; ++i) {
    ASSERT_EQ(tape.data()[i], static_cast<unsigned char>(i * 7)) << i;
  }
}

}  // namespace
}  // namespace qw::json
