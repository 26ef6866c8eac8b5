// The lookup of one option of the section "quorvalin" (DEFAULT behind it),
// with "%%" and "%(name)s" expanded afresh on every call.

#include "base/return_if_error.hpp"
#include "config/config_failure.hpp"
#include "config/ini_document.hpp"
#include "text/unicode.hpp"

namespace qw::config {
namespace {

constexpr std::string_view kSection = "quorvalin";
// Nested values deeper than this are refused, which also ends reference cycles.
constexpr int kMaxDepth = 10;

// Everything one lookup needs while it expands: where names resolve, and what
// every message names (the option asked for, whatever the nesting).
class Expansion {
 public:
  Expansion(const IniDocument& document, const OptionMap& section, std::string option)
      : document_(document), section_(section), option_(std::move(option)) {}

  // Appends the expansion of `value` to `result`; `depth` is 1 for the value
  // asked for and one more for every nested value.
  std::expected<void, WaiterError> expand(std::string_view value, int depth,
                                          std::string& result) const {
    if (depth > kMaxDepth) {
      return fail(
          "InterpolationDepthError: recursion limit exceeded in value substitution for option " +
          in_section());
    }
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t percent = rest.find('%');
      if (percent == std::string_view::npos) {
        result += rest;
        break;
      }
      result += rest.substr(0, percent);
      rest.remove_prefix(percent);
      if (rest.size() < 2 || (rest[1] != '%' && rest[1] != '(')) {
        return fail("InterpolationSyntaxError: '%' must be followed by '%' or '(' in option " +
                    of_section());
      }
      if (rest[1] == '%') {
        result += '%';
        rest.remove_prefix(2);
        continue;
      }
      const std::size_t close = rest.find(')', 2);
      if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != 's') {
        return fail("InterpolationSyntaxError: bad interpolation variable reference " +
                    quote_for_message(rest) + " in option " + of_section());
      }
      const std::string_view written_name = rest.substr(2, close - 2);
      if (written_name.empty()) {
        return fail("InterpolationSyntaxError: empty interpolation variable reference in option " +
                    of_section());
      }
      const std::string name = text::to_lower(written_name);
      rest.remove_prefix(close + 2);
      const std::string* referenced = find(name);
      if (referenced == nullptr) {
        return fail("InterpolationMissingOptionError: option " + in_section() +
                    " references missing option " + quote_for_message(name));
      }
      if (referenced->find('%') == std::string::npos) {
        result += *referenced;
      } else if (auto nested = expand(*referenced, depth + 1, result); !nested) {
        return nested;
      }
    }
    return {};
  }

  // The raw value of `name`: the section's own option, else the DEFAULT one.
  const std::string* find(const std::string& name) const {
    if (const auto option = section_.find(name); option != section_.end()) return &option->second;
    if (const auto option = document_.defaults.find(name); option != document_.defaults.end()) {
      return &option->second;
    }
    return nullptr;
  }

 private:
  std::string of_section() const {
    return quote_for_message(option_) + " of section " + quote_for_message(kSection);
  }
  std::string in_section() const {
    return quote_for_message(option_) + " in section " + quote_for_message(kSection);
  }
  std::unexpected<WaiterError> fail(const std::string& defect) const {
    return std::unexpected(config_failure(defect, document_.path));
  }

  const IniDocument& document_;
  const OptionMap& section_;
  std::string option_;
};

}  // namespace

std::expected<std::optional<std::string>, WaiterError> config_setting(const IniDocument* document,
                                                                      std::string_view key) {
  if (document == nullptr) return std::nullopt;
  const auto section = document->sections.find(std::string(kSection));
  if (section == document->sections.end()) return std::nullopt;

  std::string option = text::to_lower(key);
  const Expansion expansion(*document, section->second, option);
  const std::string* raw = expansion.find(option);
  if (raw == nullptr) return std::nullopt;

  std::string result;
  auto expanded = expansion.expand(*raw, 1, result);
  QW_RETURN_IF_ERROR(expanded);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace qw::config
