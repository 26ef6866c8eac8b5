#include <unicode/uchar.h>

#include <charconv>

#include "config/ini_document.hpp"
#include "text/unicode.hpp"

namespace qw::config {
namespace {

// Characters that would be invisible, ambiguous or would change the layout of
// a message if written as they are.
bool needs_code_point_escape(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    case U_SPACE_SEPARATOR:
      return code_point != U' ';
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

std::string quote_for_message(std::string_view name) {
  std::string quoted = "\"";
  quoted.reserve(name.size() + 2);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(name, pos);
    switch (c) {
      case U'\\':
        quoted += "\\\\";
        break;
      case U'"':
        quoted += "\\\"";
        break;
      case U'\0':
        quoted += "\\0";
        break;
      case U'\t':
        quoted += "\\t";
        break;
      case U'\r':
        quoted += "\\r";
        break;
      case U'\n':
        quoted += "\\n";
        break;
      default:
        if (needs_code_point_escape(c)) {
          char hex[8];
          const auto end =
              std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16).ptr;
          quoted += "\\u{";
          quoted.append(hex, end);
          quoted += '}';
        } else {
          // next_code_point has moved pos past the character, so this range covers all of its
          // bytes.
          quoted += name.substr(start, pos - start);
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace qw::config
