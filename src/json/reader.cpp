#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include <boost/json/basic_parser_impl.hpp>

#include "json/document_builder.hpp"
#include "json/exponent_trimmer.hpp"
#include "json/json.hpp"

namespace qw::json {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Whether a number's magnitude is at least one, read from its text alone
// (the decimal position of its first significant digit plus its exponent).
// For a number beyond the double's range this tells too large from too small.
bool at_least_one(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  const auto exponent_at = std::min(number.find_first_of("eE"), number.size());
  const auto mantissa = number.substr(0, exponent_at);
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  const auto first_significant = mantissa.find_first_of("123456789");
  if (first_significant == std::string_view::npos) return false;
  // 10^position is the place value of the first significant digit.
  std::int64_t position = first_significant < point
                              ? static_cast<std::int64_t>(point - first_significant - 1)
                              : -static_cast<std::int64_t>(first_significant - point);
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  for (char c : number.substr(std::min(exponent_at + 1, number.size()))) {
    if (c == '-') negative_exponent = true;
    // Saturates far beyond any mantissa length a reply can carry.
    if (c >= '0' && c <= '9' && exponent < 1'000'000'000'000) exponent = exponent * 10 + (c - '0');
  }
  position += negative_exponent ? -exponent : exponent;
  return position >= 0;
}

// The text of a number with a fraction or an exponent as a decimal, when its
// significand has at most 15 digits (then it is exactly the shortest text of
// the nearest double) and its exponent fits a byte (then it is well inside
// the double's range).
std::optional<Decimal> short_decimal(std::string_view number) {
  constexpr int kMaxDigits = 15;
  Decimal decimal;
  if (number.front() == '-') {
    decimal.negative = true;
    number.remove_prefix(1);
  }
  std::int64_t exponent = 0;
  int digits = 0;
  std::int64_t held_zeros = 0;  // zeros after the last digit that is not zero
  bool after_point = false;
  std::size_t at = 0;
  for (; at < number.size(); ++at) {
    const char c = number[at];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (after_point) --exponent;
    if (c == '0') {
      if (digits != 0) ++held_zeros;
      continue;
    }
    if (digits + held_zeros >= kMaxDigits) return std::nullopt;
    for (; held_zeros != 0; --held_zeros, ++digits) decimal.significand *= 10;
    decimal.significand = decimal.significand * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  exponent += held_zeros;
  if (at < number.size()) {
    std::int64_t written = 0;
    bool negative = false;
    for (const char c : number.substr(at + 1)) {
      if (c == '-') negative = true;
      // Saturates far beyond a byte's range.
      if (c >= '0' && c <= '9' && written < 1'000'000) written = written * 10 + (c - '0');
    }
    exponent += negative ? -written : written;
  }
  if (decimal.significand == 0) return decimal;
  if (exponent < INT8_MIN || exponent > INT8_MAX) return std::nullopt;
  decimal.exponent = static_cast<int>(exponent);
  return decimal;
}

// Puts each value on a tape as the parser reports it, except numbers with a
// fraction or an exponent: those are read from their text, as a decimal or
// with a correctly rounded conversion, and a number beyond the double range
// fails the read instead of becoming infinity.
struct TapeHandler {
  // The limits of Boost.JSON's own values, which the reader has always kept.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  DocumentBuilder builder;
  std::string number_text;  // parts of a number split across input chunks

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) {
    builder.begin_object();
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    builder.end_container();
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    builder.begin_array();
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    builder.end_container();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    builder.string_part(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    builder.string_end(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    builder.string_part(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    builder.string_end(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    number_text.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    number_text.clear();
    builder.integer(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    number_text.clear();
    builder.integer(u);
    return true;
  }
  bool on_double(double, boost::json::string_view s, boost::json::error_code& ec) {
    // The whole text of the number: this last part, after any earlier ones.
    std::string_view text(s.data(), s.size());
    if (!number_text.empty()) {
      number_text.append(s.data(), s.size());
      text = number_text;
    }
    const bool taken = read_number(text);
    number_text.clear();
    if (!taken) ec = boost::json::error::exception;
    return taken;
  }
  bool read_number(std::string_view text) {
    if (const auto decimal = short_decimal(text)) {
      builder.number(*decimal);
      return true;
    }
    double exact = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (error == std::errc::result_out_of_range) {
      // Too large is a failure; too small rounds to zero.
      if (at_least_one(text)) return false;
      exact = text.front() == '-' ? -0.0 : 0.0;
    } else if (error != std::errc{} || end != text.data() + text.size()) {
      return false;
    }
    builder.number(exact);
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    builder.boolean(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    builder.null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

}  // namespace

struct StreamReader::State {
  State() : parser(options()) {}

  static boost::json::parse_options options() {
    boost::json::parse_options result;
    result.max_depth = kMaxDepth;
    return result;
  }

  boost::json::basic_parser<TapeHandler> parser;
  ExponentTrimmer trimmer;
  bool failed = false;
};

StreamReader::StreamReader() : state_(std::make_unique<State>()) {}

StreamReader::~StreamReader() = default;

bool StreamReader::write(std::string_view piece) {
  if (state_->failed) return false;
  while (!piece.empty()) {
    const auto step = state_->trimmer.next(piece);
    boost::json::error_code ec;
    // A complete value followed by more than whitespace stops short of the
    // end of what it is given: that is as much a failure as a syntax error.
    const std::size_t used =
        step.keep == 0 ? 0 : state_->parser.write_some(true, piece.data(), step.keep, ec);
    if (ec || used != step.keep || step.refuse) {
      state_->failed = true;
      return false;
    }
    piece.remove_prefix(step.keep + step.drop);
  }
  return true;
}

std::optional<Document> StreamReader::finish() {
  if (state_->failed) return std::nullopt;
  boost::json::error_code ec;
  state_->parser.write_some(false, nullptr, 0, ec);
  if (ec || !state_->parser.done()) return std::nullopt;
  return std::move(state_->parser.handler().builder).finish();
}

std::optional<Document> read_document(std::string_view text) {
  StreamReader reader;
  if (!reader.write(text)) return std::nullopt;
  return reader.finish();
}

std::optional<value> read(std::string_view text) {
  auto document = read_document(text);
  if (!document) return std::nullopt;
  return document->root().to_value();
}

}  // namespace qw::json
