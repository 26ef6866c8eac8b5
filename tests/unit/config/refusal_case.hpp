#pragma once
// The refused configurations of the reader's and the lookup's tables.

#include <ostream>
#include <string>
#include <string_view>

#include "support/failure_matcher.hpp"

namespace qw::config {

// The path the tables' configurations are read as.
inline constexpr std::string_view kPath = "cfg.ini";

// A configuration that must be refused: the row's name, the INI text, the
// message of the refusal without its " in cfg.ini" suffix and, for a lookup,
// the option asked for.
struct RefusalCase {
  std::string_view name;
  std::string ini;
  std::string message;
  std::string_view key = "url";
};

inline void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

// The failure that refuses cfg.ini for the row's reason.
inline auto is_refusal(const RefusalCase& row) {
  return test::IsFailure("config_failed", ExitStatus::failure, row.message + " in " + std::string(kPath));
}

}  // namespace qw::config
