#include "http/endpoint.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "url/url.hpp"

namespace qw::http {
namespace {

using url::parse_form_urlencoded;
using url::parse_url;
using url::Url;

constexpr std::string_view kNotHttpUrl = "MCP endpoint must be an absolute HTTP or HTTPS URL";
constexpr std::string_view kBearerPrefix = "Bearer ";

// Decided on the text as written, before parsing normalizes it: a "/" between
// the "://" and the query or fragment means the user chose a path, even "/".
bool has_written_path(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == text.npos) return false;
  const std::string_view after = text.substr(separator + 3);
  return after.substr(0, after.find_first_of("?#")).find('/') != std::string_view::npos;
}

// Only a header value that can go on the wire as it is can show up in a
// failure message as it is.
bool is_header_safe(std::string_view value) {
  return std::ranges::all_of(value, text::is_visible_field_byte);
}

std::vector<std::string> collect_sensitive_values(std::string_view url_text, const Url& url,
                                                  const std::string* authorization) {
  std::vector<std::string> values{std::string(url_text), url.username, url.password,
                                  url.query.value_or("")};
  if (url.query) {
    for (auto& field : parse_form_urlencoded(*url.query)) values.push_back(std::move(field.value));
  }
  if (authorization != nullptr && is_header_safe(*authorization)) {
    values.push_back(*authorization);
    if (authorization->starts_with(kBearerPrefix)) {
      values.push_back(authorization->substr(kBearerPrefix.size()));
    }
  }
  return values;
}

}  // namespace

std::expected<Endpoint, WaiterError> parse_endpoint(std::string_view url_text,
                                                    const std::string* authorization) {
  const bool has_path = has_written_path(url_text);
  auto parsed = parse_url(url_text);
  if (!parsed) return std::unexpected(WaiterError::make(FailureCode::protocol_failed, kNotHttpUrl));
  Url& url = *parsed;
  if (!has_path) url.path = "/mcp";

  std::vector<std::string> sensitive_values =
      collect_sensitive_values(url_text, url, authorization);

  // http and https URLs always have a host; this guards the invariant that
  // an endpoint never goes on without one.
  if (url.host.empty()) {
    return std::unexpected(WaiterError::make(FailureCode::protocol_failed, "invalid MCP endpoint"));
  }
  url.username.clear();
  url.password.clear();

  Endpoint endpoint;
  endpoint.url = url.href();
  endpoint.scheme = url.scheme;
  endpoint.host = url.host;
  endpoint.port = url.port;
  endpoint.target = url.query ? url.path + "?" + *url.query : url.path;
  endpoint.sensitive_values = std::move(sensitive_values);
  return endpoint;
}

std::string Endpoint::authority() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Endpoint::connect_host() const {
  std::string_view name = host;
  while (name.starts_with('[')) name.remove_prefix(1);
  while (name.ends_with(']')) name.remove_suffix(1);
  return std::string(name);
}

std::uint16_t Endpoint::effective_port() const {
  if (port) return *port;
  return scheme == "https" ? 443 : 80;
}

}  // namespace qw::http
