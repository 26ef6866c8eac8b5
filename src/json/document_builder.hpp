#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/tape_buffer.hpp"

namespace qw::json {

// Writes one value onto a tape, in the order of the text it comes from: a
// key is a string written inside an object before its value. Throws
// std::bad_alloc when the tape cannot grow.
class DocumentBuilder {
 public:
  void null() { put_tag(tape::kNull); }
  void boolean(bool value) { put_tag(value ? tape::kTrue : tape::kFalse); }
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void number(double value);
  // A decimal whose significand has at most 15 digits and whose exponent
  // fits a signed byte.
  void number(const Decimal& value);

  // A string may arrive in parts: each part but the last, then the last.
  void string_part(std::string_view part);
  void string_end(std::string_view last_part);
  void string(std::string_view text) { string_end(text); }

  void begin_array() { begin_container(tape::kLargeArray); }
  void begin_object() { begin_container(tape::kLargeObject); }
  void end_container();

  Document finish() &&;

 private:
  void put_tag(unsigned char tag) { *tape_.extend(1) = tag; }
  void put_unsigned(unsigned char tag, std::uint64_t value, std::size_t extra);
  void begin_container(unsigned char tag);

  TapeBuffer tape_;
  std::vector<std::size_t> open_containers_;  // where their headers are
  std::size_t open_string_ = kNone;           // where the string in parts is
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};

}  // namespace qw::json
