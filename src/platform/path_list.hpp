#pragma once
// Splitting a list of paths held in one environment variable (PATH style).

#include <string>
#include <string_view>
#include <vector>

namespace qw::platform {

enum class PathListStyle {
  posix,    // parts separated by ':'
  windows,  // parts separated by ';'; a '"' pair may enclose ';' and is dropped
};

// This system's style.
PathListStyle native_path_list_style();

// The parts in order; empty parts stay (as empty texts).
std::vector<std::string> split_path_list(std::string_view list, PathListStyle style);

}  // namespace qw::platform
