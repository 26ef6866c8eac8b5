// The integer bounds: an accepted text gives a canonical text that is
// accepted again as itself.
#include <cstdlib>
#include <string_view>

#include "cli/int_bound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qw::cli::parse_int_bound(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const auto again = qw::cli::parse_int_bound(*parsed);
  if (!again || *again != *parsed) std::abort();
  return 0;
}
