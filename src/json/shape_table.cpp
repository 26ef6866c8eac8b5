#include "json/shape_table.hpp"

#include <cstring>

#include "json/document.hpp"
#include "json/tape_buffer.hpp"

namespace qw::json {

std::size_t ShapeTable::slot_of(std::string_view key) {
  std::uint64_t hash = key.size();
  for (const char byte : key) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3u;
  // Short keys change only the low bits much: they are mixed into the high.
  hash = (hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(hash >> 56);
}

std::optional<std::uint16_t> ShapeTable::add(std::span<const std::string_view> keys) {
  if (size() == kMaxShapes) return std::nullopt;
  if (bytes_.empty()) bytes_.resize(kReadablePastEnd);
  const std::size_t start = bytes_.size() - kReadablePastEnd;
  std::size_t length = 1;
  for (const std::string_view key : keys) length += key.size();
  bytes_.resize(bytes_.size() + length);
  unsigned char* at = bytes_.data() + start;
  *at++ = static_cast<unsigned char>(keys.size());
  for (const std::string_view key : keys) {
    std::memcpy(at, key.data(), key.size());
    at += key.size();
  }
  std::memset(at, 0, kReadablePastEnd);
  latest_by_first_key_[slot_of(keys.front())] = static_cast<std::uint16_t>(size() + 1);
  starts_.push_back(static_cast<std::uint32_t>(start));
  return static_cast<std::uint16_t>(size() - 1);
}

std::optional<std::uint16_t> ShapeTable::starting_with(std::string_view key) const {
  const std::uint16_t latest = latest_by_first_key_[slot_of(key)];
  if (latest == 0) return std::nullopt;
  const auto shape = static_cast<std::uint16_t>(latest - 1);
  const unsigned char* first = first_key(shape);
  if (key.size() != 1 + (first[0] & tape::kLongestTinyString) || std::memcmp(first, key.data(), key.size()) != 0) return std::nullopt;
  return shape;
}

}  // namespace qw::json
