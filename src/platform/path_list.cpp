/*
 * Splits PATH-style lists in one pass over the characters.
 */
#include "platform/path_list.hpp"

namespace qw::platform {

PathListStyle native_path_list_style() {
#ifdef _WIN32
  return PathListStyle::windows;
#else
  return PathListStyle::posix;
#endif
}

std::vector<std::string> split_path_list(std::string_view list, PathListStyle style) {
  const char separator = style == PathListStyle::windows ? ';' : ':';
  // Starting with one part makes an empty list give one empty text; "a::b" gives "a", "" and "b"
  // in posix style.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char c : list) {
    if (style == PathListStyle::windows && c == '"') {
      // An unclosed quote keeps the rest in one part.
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace qw::platform
