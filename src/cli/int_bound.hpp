#pragma once
// The integer grammar of the batch bounds: decimal digits of any script, an
// optional sign, single underscores between digits and surrounding white
// space. No range is imposed.

#include <expected>
#include <string>
#include <string_view>

namespace qw::cli {

// The one rejection message; callers put their own context in front of it.
inline constexpr std::string_view kInvalidIntValue = "invalid int value";

// The canonical text of the integer ("0", or an optional "-" and ASCII digits
// without a leading zero), or kInvalidIntValue (static text).
[[nodiscard]] std::expected<std::string, std::string_view> parse_int_bound(std::string_view text);

}  // namespace qw::cli
