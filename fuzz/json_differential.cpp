// The JSON reader against Boost.JSON's parser, an independent reader of the
// same grammar, with the program's own rules applied around it: nesting to
// 128 levels, no number beyond the double range. Both must accept the same
// texts and read the same values. Boost.JSON rounds some decimal texts to a
// neighbouring double and refuses exponents of many digits that the reader
// takes, so doubles are compared within a few steps, and texts with such an
// exponent only where Boost.JSON reads them; it reads a zero with an exponent
// beyond 308 as NaN, which stands for that zero here.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>

#include "json/json.hpp"

namespace {

namespace json = boost::json;

// The doubles between two finite doubles of the same sign, plus one.
std::uint64_t steps_between(double a, double b) {
  const auto x = std::bit_cast<std::int64_t>(a);
  const auto y = std::bit_cast<std::int64_t>(b);
  return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

constexpr std::uint64_t kRoundingSteps = 4;

bool near_the_double_limit(double number) {
  return std::isinf(number) ||
         steps_between(std::fabs(number), std::numeric_limits<double>::max()) <= kRoundingSteps;
}

// What Boost.JSON's own pass over the text makes of its numbers, repeated
// keys included (its values keep only the last member of a key): whether
// one is beyond the double range, and whether one lies at its edge, where
// its rounding and the reader's may fall on either side.
struct NumberScan {
  bool infinite = false;
  bool at_the_edge = false;
};

class NumberScanner {
 public:
  using error_code = boost::system::error_code;
  using string_view = json::string_view;
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  NumberScan scan;

  bool on_double(double number, string_view, error_code&) {
    scan.infinite = scan.infinite || std::isinf(number);
    scan.at_the_edge = scan.at_the_edge || near_the_double_limit(number);
    return true;
  }
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

NumberScan scan_numbers(std::string_view text, const json::parse_options& options) {
  json::basic_parser<NumberScanner> parser(options);
  boost::system::error_code error;
  parser.write_some(false, text.data(), text.size(), error);
  return parser.handler().scan;
}

bool same_number(const json::value& ours, const json::value& theirs) {
  if (ours.is_double() != theirs.is_double()) return false;
  if (ours.is_double()) {
    const double a = ours.get_double();
    const double b = theirs.get_double();
    // Boost.JSON reads a zero with an exponent beyond 308 as NaN.
    if (std::isnan(b)) return a == 0;
    if (a == 0 || b == 0) return a == b && std::signbit(a) == std::signbit(b);
    return std::signbit(a) == std::signbit(b) && steps_between(a, b) <= kRoundingSteps;
  }
  // Integers: an unsigned one and a signed one can hold the same value.
  const auto negative = [](const json::value& v) { return v.is_int64() && v.get_int64() < 0; };
  if (negative(ours) != negative(theirs)) return false;
  if (negative(ours)) return ours.get_int64() == theirs.get_int64();
  const auto magnitude = [](const json::value& v) {
    return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
  };
  return magnitude(ours) == magnitude(theirs);
}

bool same_value(const json::value& ours, const json::value& theirs) {
  if (ours.is_number() || theirs.is_number()) return ours.is_number() && theirs.is_number() && same_number(ours, theirs);
  if (ours.kind() != theirs.kind()) return false;
  switch (ours.kind()) {
    case json::kind::array: {
      const auto& a = ours.get_array();
      const auto& b = theirs.get_array();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case json::kind::object: {
      const auto& a = ours.get_object();
      const auto& b = theirs.get_object();
      if (a.size() != b.size()) return false;
      for (const auto& member : a) {
        const auto* other = b.if_contains(member.key());
        if (other == nullptr || !same_value(member.value(), *other)) return false;
      }
      return true;
    }
    default: return ours == theirs;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = qw::json::read(text);

  json::parse_options options;
  options.max_depth = 128;
  boost::system::error_code error;
  const json::value theirs = json::parse(text, error, {}, options);
  if (error == json::error::exponent_overflow) return 0;
  const NumberScan numbers = scan_numbers(text, options);
  const bool they_accept = !error && !numbers.infinite;
  if (ours.has_value() != they_accept && !numbers.at_the_edge) std::abort();
  if (ours && they_accept && !same_value(*ours, theirs)) std::abort();
  return 0;
}
