#include "json/document_builder.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace qw::json {
namespace {

template <class T>
void store(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

void DocumentBuilder::integer(std::int64_t value) {
  if (value >= 0) {
    integer(static_cast<std::uint64_t>(value));
    return;
  }
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kNegative;
  store(at + 1, value);
}

void DocumentBuilder::number(double value) {
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kDouble;
  store(at + 1, value);
}

void DocumentBuilder::number(const Decimal& value) {
  put_unsigned(value.negative ? tape::kNegativeDecimal : tape::kDecimal, value.significand, 1);
  tape_.data()[tape_.size() - 1] = static_cast<unsigned char>(static_cast<signed char>(value.exponent));
}

void DocumentBuilder::long_string(std::string_view text) {
  if (text.size() <= UINT8_MAX) {
    unsigned char* at = tape_.extend(tape::kShortStringHeader + text.size());
    at[0] = tape::kShortString;
    at[1] = static_cast<unsigned char>(text.size());
    std::memcpy(at + tape::kShortStringHeader, text.data(), text.size());
    return;
  }
  // The reader refuses longer texts before they get here.
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  unsigned char* at = tape_.extend(tape::kLongStringHeader + text.size());
  at[0] = tape::kLongString;
  store(at + 1, static_cast<std::uint32_t>(text.size()));
  std::memcpy(at + tape::kLongStringHeader, text.data(), text.size());
}

void DocumentBuilder::string_part(std::string_view part) {
  if (open_string_ == kNone) {
    open_string_ = tape_.size();
    unsigned char* at = tape_.extend(tape::kLongStringHeader);
    at[0] = tape::kLongString;
  }
  // Parts are mostly the few bytes between escapes.
  copy_short(tape_.extend(part.size()), part);
}

void DocumentBuilder::string_end() {
  const std::size_t header = std::exchange(open_string_, kNone);
  const std::size_t length = tape_.size() - header - tape::kLongStringHeader;
  unsigned char* at = tape_.data() + header;
  // Most texts are short: their bytes move up to a shorter header.
  if (length <= tape::kLongestTinyString) {
    at[0] = static_cast<unsigned char>(tape::kTinyString + length);
    std::memmove(at + 1, at + tape::kLongStringHeader, length);
    tape_.shrink_by(tape::kLongStringHeader - 1);
    return;
  }
  if (length <= UINT8_MAX) {
    at[0] = tape::kShortString;
    at[1] = static_cast<unsigned char>(length);
    std::memmove(at + tape::kShortStringHeader, at + tape::kLongStringHeader, length);
    tape_.shrink_by(tape::kLongStringHeader - tape::kShortStringHeader);
    return;
  }
  // The reader refuses longer texts before they get here.
  if (length > UINT32_MAX) throw std::bad_alloc();
  store(at + 1, static_cast<std::uint32_t>(length));
}

void DocumentBuilder::widen_container(std::size_t header, std::size_t length) {
  // The container's contents move, to make room for the longer length.
  tape_.extend(tape::kLargeContainerHeader - tape::kContainerHeader);
  unsigned char* at = tape_.data() + header;
  std::memmove(at + tape::kLargeContainerHeader, at + tape::kContainerHeader, length);
  at[0] = at[0] == tape::kArray ? tape::kLargeArray : tape::kLargeObject;
  store(at + 1, static_cast<std::uint64_t>(length));
}

Document DocumentBuilder::finish() && { return Document(std::move(tape_)); }

}  // namespace qw::json
