#include "json/document_builder.hpp"

#include <bit>
#include <cstring>
#include <new>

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

void DocumentBuilder::integer(std::uint64_t value) {
  // Only the bytes up to the highest one that is not zero.
  const auto count = static_cast<std::size_t>((64 - std::countl_zero(value) + 7) / 8);
  unsigned char* at = tape_.extend(1 + count);
  at[0] = static_cast<unsigned char>(tape::kUnsigned + count);
  for (std::size_t i = 0; i < count; ++i) at[1 + i] = static_cast<unsigned char>(value >> (8 * i));
}

void DocumentBuilder::number(double value) {
  unsigned char* at = tape_.extend(9);
  at[0] = tape::kDouble;
  store(at + 1, value);
}

void DocumentBuilder::string_part(std::string_view part) {
  if (open_string_ == kNone) {
    open_string_ = tape_.size();
    unsigned char* at = tape_.extend(tape::kStringHeader);
    at[0] = tape::kString;
  }
  if (!part.empty()) std::memcpy(tape_.extend(part.size()), part.data(), part.size());
}

void DocumentBuilder::string_end(std::string_view last_part) {
  string_part(last_part);
  const std::size_t length = tape_.size() - open_string_ - tape::kStringHeader;
  // The reader refuses longer texts before they get here.
  if (length > UINT32_MAX) throw std::bad_alloc();
  store(tape_.data() + open_string_ + 1, static_cast<std::uint32_t>(length));
  open_string_ = kNone;
}

void DocumentBuilder::begin_container(unsigned char tag) {
  open_containers_.push_back(tape_.size());
  unsigned char* at = tape_.extend(tape::kContainerHeader);
  at[0] = tag;
}

void DocumentBuilder::end_container() {
  const std::size_t header = open_containers_.back();
  open_containers_.pop_back();
  store(tape_.data() + header + 1,
        static_cast<std::uint64_t>(tape_.size() - header - tape::kContainerHeader));
}

Document DocumentBuilder::finish() && { return Document(std::move(tape_)); }

}  // namespace qw::json
