#pragma once

#include <cstdint>
#include <optional>

namespace qw::json {

// The correctly rounded double of ±significand * 10^exponent, by the fast
// paths of DESIGN.md ("Numbers"): nullopt where they cannot decide, which
// includes every result that is not a normal double (zero, subnormal or
// beyond the range), so that the caller reads the text the thorough way.
std::optional<double> quick_nearest_double(bool negative, std::uint64_t significand, int exponent);

}  // namespace qw::json
