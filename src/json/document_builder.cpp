#include "json/document_builder.hpp"

#include <bit>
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

void DocumentBuilder::put_unsigned(unsigned char tag, std::uint64_t value, std::size_t extra) {
  // Only the bytes up to the highest one that is not zero.
  const auto count = static_cast<std::size_t>((64 - std::countl_zero(value) + 7) / 8);
  unsigned char* at = tape_.extend(1 + count + extra);
  at[0] = static_cast<unsigned char>(tag + count);
  for (std::size_t i = 0; i < count; ++i) at[1 + i] = static_cast<unsigned char>(value >> (8 * i));
}

void DocumentBuilder::integer(std::int64_t value) {
  if (value >= 0) {
    integer(static_cast<std::uint64_t>(value));
    return;
  }
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kNegative;
  store(at + 1, value);
}

void DocumentBuilder::integer(std::uint64_t value) { put_unsigned(tape::kUnsigned, value, 0); }

void DocumentBuilder::number(double value) {
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kDouble;
  store(at + 1, value);
}

void DocumentBuilder::number(const Decimal& value) {
  put_unsigned(value.negative ? tape::kNegativeDecimal : tape::kDecimal, value.significand, 1);
  tape_.data()[tape_.size() - 1] = static_cast<unsigned char>(static_cast<signed char>(value.exponent));
}

void DocumentBuilder::string_part(std::string_view part) {
  if (open_string_ == kNone) {
    open_string_ = tape_.size();
    unsigned char* at = tape_.extend(tape::kLongStringHeader);
    at[0] = tape::kLongString;
  }
  if (!part.empty()) std::memcpy(tape_.extend(part.size()), part.data(), part.size());
}

void DocumentBuilder::string_end(std::string_view last_part) {
  string_part(last_part);
  const std::size_t header = std::exchange(open_string_, kNone);
  const std::size_t length = tape_.size() - header - tape::kLongStringHeader;
  unsigned char* at = tape_.data() + header;
  if (length <= UINT8_MAX) {
    // Most texts are short: their bytes move up to a shorter header.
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

void DocumentBuilder::begin_container(unsigned char tag) {
  open_containers_.push_back(tape_.size());
  unsigned char* at = tape_.extend(tape::kLargeContainerHeader);
  at[0] = tag;
}

void DocumentBuilder::end_container() {
  const std::size_t header = open_containers_.back();
  open_containers_.pop_back();
  const std::size_t length = tape_.size() - header - tape::kLargeContainerHeader;
  unsigned char* at = tape_.data() + header;
  if (length <= UINT16_MAX) {
    // A small container moves up to a shorter header; a large one, which
    // would be costly to move, keeps the long one.
    at[0] = at[0] == tape::kLargeArray ? tape::kSmallArray : tape::kSmallObject;
    store(at + 1, static_cast<std::uint16_t>(length));
    std::memmove(at + tape::kSmallContainerHeader, at + tape::kLargeContainerHeader, length);
    tape_.shrink_by(tape::kLargeContainerHeader - tape::kSmallContainerHeader);
    return;
  }
  store(at + 1, static_cast<std::uint64_t>(length));
}

Document DocumentBuilder::finish() && { return Document(std::move(tape_)); }

}  // namespace qw::json
