#include "text/utf8_validator.hpp"

#include <cstring>

namespace qw::text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

}  // namespace

bool Utf8Validator::feed(std::string_view bytes) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = at + bytes.size();
  while (at != end && !failed_) {
    // Runs of ASCII, the common case, are passed eight bytes at a time.
    if (pending_ == 0) {
      std::uint64_t word = 0;
      while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & kHighBits) == 0)) at += 8;
      while (at != end && *at < 0x80) ++at;
      if (at == end) break;
    }
    failed_ = !take(*at++);
  }
  return !failed_;
}

bool Utf8Validator::take(std::uint8_t byte) {
  if (pending_ > 0) {
    if (byte < low_ || byte > high_) return false;
    --pending_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  if (byte < 0x80) return true;
  // The second byte's range is what rules out overlong forms, surrogates and
  // code points beyond U+10FFFF.
  if (byte >= 0xC2 && byte <= 0xDF) {
    pending_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    pending_ = 2;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    pending_ = 3;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace qw::text
