// Numbers both ways against the C++ library. The first 8 bytes are a
// double's bits: the writer's text of it must have the library's shortest
// digits and read back to it. The next 10 are a significand and an
// exponent, and the rest a text: each read as a JSON number must give the
// library's correctly rounded double, or for a magnitude beyond the range
// fail (too large) or give zero of its sign (too small).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/shortest_decimal.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"

namespace {

void check_written(double number) {
  if (!std::isfinite(number)) return;
  std::string text;
  qw::json::append_number(text, number);
  double back = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
  if (error != std::errc{} || end != text.data() + text.size()) std::abort();
  if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(number)) std::abort();
  if (number == 0) return;
  // The library's shortest digits, without the point and the exponent.
  char library[32];
  const auto library_end =
      std::to_chars(library, library + sizeof library, std::fabs(number), std::chars_format::scientific).ptr;
  std::string expected;
  for (const char* at = library; at != library_end && *at != 'e'; ++at) {
    if (*at != '.') expected += *at;
  }
  const auto shortest = qw::json::shortest_decimal(std::fabs(number));
  if (std::to_string(shortest.digits) != expected) std::abort();
}

void check_read(std::string_view text) {
  const auto document = qw::json::read_document(text);
  if (!document || document->root().kind() != qw::json::Kind::number) return;
  const double read = document->root().as_double();
  const auto first = text.find_first_not_of(" \t\n\r");
  text = text.substr(first, text.find_last_not_of(" \t\n\r") + 1 - first);
  double expected = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (error == std::errc::result_out_of_range) {
    // Too small: zero of the number's sign (too large is refused).
    if (read != 0 || std::signbit(read) != (text.front() == '-')) std::abort();
    return;
  }
  if (error != std::errc{} || end != text.data() + text.size()) std::abort();
  if (std::bit_cast<std::uint64_t>(read) != std::bit_cast<std::uint64_t>(expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8) {
    std::uint64_t bits;
    std::memcpy(&bits, data, sizeof bits);
    check_written(std::bit_cast<double>(bits));
    data += 8;
    size -= 8;
  }
  if (size >= 10) {
    std::uint64_t significand;
    std::int16_t exponent;
    std::memcpy(&significand, data, sizeof significand);
    std::memcpy(&exponent, data + 8, sizeof exponent);
    check_read(std::to_string(significand) + "e" + std::to_string(exponent % 400));
    check_read(std::to_string(significand % 10'000'000'000'000'000) + "." +
               std::to_string(significand) + "e-" + std::to_string(std::abs(exponent % 400)));
    data += 10;
    size -= 10;
  }
  check_read(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
