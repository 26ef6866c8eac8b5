/*
 * Splits form-encoded text into decoded name and value pairs, in order and with duplicates kept.
 */
#include <algorithm>

#include "text/utf8.hpp"
#include "url/url.hpp"
#include "url/url_percent.hpp"

namespace qw::url {
namespace {

std::string decode_form_component(std::string_view text) {
  std::string spaced(text);
  // Must come before percent-decoding, so that a plus written as "%2B" survives.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::utf8_lossy(detail::percent_decode(spaced));
}

}  // namespace

std::vector<FormField> parse_form_urlencoded(std::string_view text) {
  std::vector<FormField> fields;
  while (true) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      // Only the first "=" separates: "k=a=b" has value "a=b", and "k" alone has an empty one.
      const auto equals = pair.find('=');
      FormField field{decode_form_component(pair.substr(0, equals)), {}};
      if (equals != pair.npos) field.value = decode_form_component(pair.substr(equals + 1));
      fields.push_back(std::move(field));
    }
    if (amp == text.npos) return fields;
    text.remove_prefix(amp + 1);
  }
}

}  // namespace qw::url
