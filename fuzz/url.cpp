// The URL parser: the serialization of a parsed URL parses to itself.
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = qw::url::parse_url(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  const auto href = url->href();
  const auto again = qw::url::parse_url(href);
  if (!again || again->href() != href) std::abort();
  (void)qw::url::parse_form_urlencoded(url->query.value_or(""));
  return 0;
}
