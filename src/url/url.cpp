/*
 * Parses text into a Url in one pass from left to right, and joins a Url back into text. parse_url
 * cleans the input with preprocess, then holds the unread rest in a view that scheme, authority,
 * path, query and fragment shorten in turn, so the order of these steps is fixed. Credentials,
 * path, query and fragment are percent-encoded as they are stored, which lets href join them
 * without encoding again. The first failure ends the parse, and the caller gets an error but no
 * partial Url.
 */
#include "url/url.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "url/url_host.hpp"
#include "url/url_percent.hpp"

namespace qw::url {
namespace {

using detail::append_percent_encoded;
using detail::PercentEncodeSet;

using text::is_ascii_alpha;
using text::is_ascii_digit;

bool is_slash(char32_t c) { return c == U'/' || c == U'\\'; }


// The second argument must already be lower case, as only the first is lowered. Comparing sizes
// first keeps std::equal from reading past its end.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return text::ascii_lower(a) == b; });
}

// The segment is compared as written, not decoded, so an escaped dot is matched as the three
// characters "%2e" in either case.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// wherever they are.
std::u32string preprocess(std::string_view input) {
  std::u32string chars = text::decode_utf8_lossy(input);
  const auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  const auto first = std::find_if_not(chars.begin(), chars.end(), is_c0_or_space);
  // The backward search stops at `first`, so input made up entirely of trimmed characters gives an
  // empty range, not one that ends before it begins.
  const auto last =
      std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), is_c0_or_space).base();
  std::u32string out;
  out.reserve(static_cast<std::size_t>(last - first));
  std::copy_if(first, last, std::back_inserter(out),
               [](char32_t c) { return c != U'\t' && c != U'\n' && c != U'\r'; });
  return out;
}

std::string encode_component(std::u32string_view chars, PercentEncodeSet set) {
  std::string out;
  for (const char32_t c : chars) append_percent_encoded(out, c, set);
  return out;
}

// Any number of leading zeros; every value past 65535 is refused. The
// scheme's default port counts as no port.
std::expected<std::optional<std::uint16_t>, UrlParseError> parse_port(std::u32string_view digits,
                                                                      std::uint16_t default_port) {
  std::uint32_t value = 0;
  for (const char32_t c : digits) {
    if (!is_ascii_digit(c)) return std::unexpected(UrlParseError::invalid);
    value = value * 10 + (c - U'0');
    // Checking after each digit keeps the value at or below 65535 * 10 + 9 = 655359, so a long run
    // of digits cannot overflow.
    if (value > 65535) return std::unexpected(UrlParseError::invalid);
  }
  // No digits, as in "host:", is valid and means no port. With default port 80, "0080" comes to 80
  // and also gives none.
  if (digits.empty() || value == default_port) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits the path into segments at "/" and "\", resolving "." and ".."
// (also spelled with "%2e"), and returns what follows it ("?..." or "#...").
std::u32string_view parse_path(std::u32string_view rest, std::string& path) {
  std::vector<std::string> segments;
  // Only one slash is dropped. A second one closes an empty segment, so "//a" stays "//a".
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  std::string buffer;
  std::size_t pointer = 0;
  while (true) {
    const bool at_end = pointer == rest.size();
    // at_end is tested before this placeholder matters, so a real U+0000 in the path is treated as
    // an ordinary character.
    const char32_t c = at_end ? U'\0' : rest[pointer];
    if (at_end || is_slash(c) || c == U'?' || c == U'#') {
      const bool slash_follows = !at_end && is_slash(c);
      // A dot segment that ends the path leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." collects a and b, drops b, adds an empty one and gives "/a/". With no segments
      // left ".." removes nothing, so it cannot climb above the root.
      if (is_double_dot_segment(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash_follows) segments.emplace_back();
      } else if (is_single_dot_segment(buffer)) {
        if (!slash_follows) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // The buffer may have been moved from; clearing it gives it a known state before reuse.
      buffer.clear();
      if (!slash_follows) break;
    } else {
      append_percent_encoded(buffer, c, PercentEncodeSet::path);
    }
    ++pointer;
  }
  path.clear();
  for (const auto& segment : segments) {
    path.push_back('/');
    path += segment;
  }
  return rest.substr(pointer);
}

}  // namespace

std::expected<Url, UrlParseError> parse_url(std::string_view input) {
  const std::u32string chars = preprocess(input);
  // `rest` and the views cut from it point into `chars`, which must outlive them.
  std::u32string_view rest = chars;

  // Scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
  if (rest.empty() || !is_ascii_alpha(rest.front())) return std::unexpected(UrlParseError::invalid);
  const auto scheme_end = std::find_if_not(rest.begin(), rest.end(), [](char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.';
  });
  if (scheme_end == rest.end() || *scheme_end != U':')
    return std::unexpected(UrlParseError::invalid);
  Url url;
  // Narrowing to char is lossless, as the search above let only ASCII through.
  std::transform(rest.begin(), scheme_end, std::back_inserter(url.scheme),
                 [](char32_t c) { return text::ascii_lower(static_cast<char>(c)); });
  if (url.scheme != "http" && url.scheme != "https") {
    return std::unexpected(UrlParseError::not_http_or_https);
  }
  const std::uint16_t default_port = url.scheme == "http" ? 80 : 443;
  rest.remove_prefix(static_cast<std::size_t>(scheme_end - rest.begin()) + 1);

  // Any run of slashes and backslashes may stand before the authority.
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  // A failed search returns npos, which min turns into the whole remaining length.
  const auto authority_size = std::min(rest.size(), rest.find_first_of(U"/\\?#"));
  std::u32string_view authority = rest.substr(0, authority_size);
  rest.remove_prefix(authority_size);

  // The last "@" ends the credentials; the first ":" before it separates the
  // user name from the password. Earlier "@" belong to the credentials.
  if (const auto at = authority.rfind(U'@'); at != authority.npos) {
    // In "a@b:c@host" the credentials are "a@b:c", which give the user name "a@b" and the password
    // "c" before encoding.
    const std::u32string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(UrlParseError::invalid);
    const auto colon = userinfo.find(U':');
    url.username = encode_component(userinfo.substr(0, colon), PercentEncodeSet::userinfo);
    if (colon != userinfo.npos) {
      url.password = encode_component(userinfo.substr(colon + 1), PercentEncodeSet::userinfo);
    }
  }

  // A ":" inside brackets belongs to an IPv6 address, not to the port.
  std::size_t host_size = authority.size();
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == U'[') inside_brackets = true;
    if (authority[i] == U']') inside_brackets = false;
    // For "[::1]:8080" the colons at 1 and 2 are skipped, the host takes 5 characters and the port
    // is read from "8080".
    if (authority[i] == U':' && !inside_brackets) {
      host_size = i;
      break;
    }
  }
  if (host_size == 0) return std::unexpected(UrlParseError::invalid);
  auto host = detail::parse_host(authority.substr(0, host_size));
  if (!host) return std::unexpected(UrlParseError::invalid);
  url.host = std::move(*host);
  if (host_size < authority.size()) {
    const auto port = parse_port(authority.substr(host_size + 1), default_port);
    if (!port) return std::unexpected(port.error());
    url.port = *port;
  }

  rest = parse_path(rest, url.path);
  if (rest.starts_with(U'?')) {
    // The size includes the "?": for "?a=b#f" it is 4, and the 3 characters after the mark are
    // stored. A lone "?" stores an empty query, which differs from none.
    const auto query_size = std::min(rest.size(), rest.find(U'#'));
    url.query = encode_component(rest.substr(1, query_size - 1), PercentEncodeSet::special_query);
    rest.remove_prefix(query_size);
  }
  if (rest.starts_with(U'#')) {
    url.fragment = encode_component(rest.substr(1), PercentEncodeSet::fragment);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  // A password without a user name is written as ":password@". Query and fragment are tested for
  // presence, not content, so an empty one still gets its mark.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out.push_back('@');
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace qw::url
