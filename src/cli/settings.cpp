/*
 * Resolves each setting from the command line, then the environment, then the INI file, with
 * built-in defaults for the two bounds. resolve_settings() settles the configuration file first,
 * because SettingSources needs the loaded document for its lookups. The settings then follow in a
 * fixed order from the handle to the token, and the first failure ends the work, so that order
 * decides which of several defects is reported. Both the token and the Authorization value made
 * from it end up in Settings.
 */
#include "cli/settings.hpp"

#include <utility>

#include "base/return_if_error.hpp"
#include "cli/int_bound.hpp"
#include "config/ini_document.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace qw::cli {
namespace {

// Kept with a found value because resolve_bound() skips parsing for command-line text and words
// its message by source.
enum class Origin { command_line, environment, config_file };

struct FoundValue {
  std::string value;
  Origin origin;
};

// The sources of every setting below the command line, in the order they are
// consulted. A setting's lower sources are consulted only when the higher ones
// yield nothing, so a defect there cannot fail a run that does not need them.
class SettingSources {
 public:
  // Keeps a reference and a pointer, not copies, so the environment and the document must both
  // outlive this object.
  SettingSources(const platform::Environment& environment,
                 const std::optional<config::IniDocument>& document)
      : environment_(environment), document_(document ? &*document : nullptr) {}

  std::expected<std::optional<FoundValue>, WaiterError> find(
      const std::optional<std::string>& command_line_value, std::string_view variable,
      std::string_view key) const {
    // Presence alone decides here, so an empty command-line value such as --ack "" is taken and
    // hides the lower sources. An empty variable, by contrast, is passed over below.
    if (command_line_value) return FoundValue{*command_line_value, Origin::command_line};

    auto variable_value = read_env_text(environment_, variable);
    QW_RETURN_IF_ERROR(variable_value);
    if (*variable_value && !(*variable_value)->empty()) {
      return FoundValue{std::move(**variable_value), Origin::environment};
    }

    // `document_` is null when no file was named; config_setting() then yields nullopt.
    auto config_value = config::config_setting(document_, key);
    QW_RETURN_IF_ERROR(config_value);
    if (*config_value) return FoundValue{std::move(**config_value), Origin::config_file};
    return std::nullopt;
  }

  // The configuration path as supplied; only meaningful when a file was loaded.
  std::string_view config_path() const {
    return document_ ? std::string_view(document_->path) : std::string_view();
  }

 private:
  const platform::Environment& environment_;
  const config::IniDocument* document_;
};

WaiterError config_failed(std::string_view message) {
  return WaiterError::make(FailureCode::config_failed, message);
}

std::expected<std::string, WaiterError> resolve_bound(const SettingSources& sources,
                                                      const std::optional<std::string>& argument,
                                                      std::string_view variable,
                                                      std::string_view key,
                                                      std::string_view default_value) {
  auto found = sources.find(argument, variable, key);
  QW_RETURN_IF_ERROR(found);
  // The default is returned without parsing, so it has to be written in canonical form already.
  if (!*found) return std::string(default_value);
  // Command-line bounds were made canonical by the parser.
  if ((*found)->origin == Origin::command_line) return std::move((*found)->value);

  auto bound = parse_int_bound((*found)->value);
  if (bound) return std::move(*bound);
  // A bad variable gives "invalid QUORVALIN_MAX_EVENTS: invalid int value". A bad file entry names
  // the key instead and adds the path: "invalid max_events: invalid int value in my.ini".
  std::string message = "invalid ";
  if ((*found)->origin == Origin::environment) {
    message.append(variable).append(": ").append(bound.error());
  } else {
    message.append(key)
        .append(": ")
        .append(bound.error())
        .append(" in ")
        .append(sources.config_path());
  }
  return std::unexpected(config_failed(message));
}

// The bearer token: from the variable that token_env names (then mandatory),
// or else from QUORVALIN_TOKEN when it is set.
std::expected<std::optional<std::string>, WaiterError> find_token(
    const SettingSources& sources, const CommandLine& command_line,
    const platform::Environment& environment) {
  auto token_env = sources.find(command_line.token_env, "QUORVALIN_TOKEN_ENV", "token_env");
  QW_RETURN_IF_ERROR(token_env);

  // White space around the name is dropped, so " MY_TOKEN " reads MY_TOKEN. A name that is empty
  // after that is an error and does not fall back to QUORVALIN_TOKEN.
  const std::string_view variable =
      *token_env ? text::trim_white_space((*token_env)->value) : "QUORVALIN_TOKEN";
  if (*token_env && variable.empty()) {
    return std::unexpected(config_failed("token_env cannot be empty"));
  }

  auto token = read_env_text(environment, variable);
  QW_RETURN_IF_ERROR(token);
  if (*token && !(*token)->empty()) return std::move(*token);
  // Once a variable has been named, its absence is an error, so a run meant to carry a token
  // cannot go out without one. Only the unnamed default may be missing.
  if (*token_env) {
    return std::unexpected(config_failed("environment variable " + std::string(variable) +
                                         " specified by token_env is not set or is empty"));
  }
  return std::nullopt;
}

std::expected<SensitiveValue, WaiterError> authorization_value(const std::string& token) {
  // "abc" becomes "Bearer abc"; a token that already starts with "Bearer " is used as it stands.
  std::string value = token.starts_with("Bearer ") ? token : "Bearer " + token;
  // Header values may hold tab, visible ASCII and any non-ASCII byte; other
  // control bytes would break the request head.
  if (!text::is_header_value(value)) {
    // The message leaves the value out. At this point the caller has not yet received the settings
    // and so cannot have listed the token among its secrets.
    return std::unexpected(WaiterError::make(FailureCode::protocol_failed, "invalid Authorization header"));
  }
  return SensitiveValue(std::move(value));
}

}  // namespace

std::expected<std::optional<std::string>, WaiterError> read_env_text(
    const platform::Environment& environment, std::string_view name) {
  auto value = environment.get(name);
  // A variable that does not exist gives nullopt, while one that exists but is empty gives an
  // empty text; the callers here decide what empty means.
  if (!value) return std::nullopt;
  if (!value->valid_unicode) {
    return std::unexpected(config_failed(std::string(name) + " is not valid Unicode"));
  }
  return std::move(value->bytes);
}

std::expected<Settings, WaiterError> resolve_settings(const CommandLine& command_line,
                                                      const platform::Environment& environment) {
  // An empty --config still counts as a named file and is handed to the loader, whereas an empty
  // QUORVALIN_CONFIG counts as not set.
  std::optional<std::string> config_path = command_line.config;
  if (!config_path) {
    auto from_environment = read_env_text(environment, "QUORVALIN_CONFIG");
    QW_RETURN_IF_ERROR(from_environment);
    if (*from_environment && !(*from_environment)->empty())
      config_path = std::move(*from_environment);
  }

  // A file that is named is always loaded, so a broken one fails every run.
  std::optional<config::IniDocument> document;
  if (config_path) {
    auto loaded = config::load_ini_config(*config_path);
    QW_RETURN_IF_ERROR(loaded);
    document = std::move(*loaded);
  }
  // Built only after `document` has its final value, because the constructor checks at once
  // whether there is one and stores its address.
  const SettingSources sources(environment, document);
  Settings settings;

  auto handle = sources.find(command_line.handle, "QUORVALIN_HANDLE", "handle");
  QW_RETURN_IF_ERROR(handle);
  // The command-line parser checks only that some source could supply a handle. With
  // QUORVALIN_HANDLE set but empty and no file, the parser lets the run through and it fails here.
  if (!*handle) {
    return std::unexpected(WaiterError::make(FailureCode::usage_error,
                                             "the following arguments are required: --handle"));
  }
  settings.handle = std::move((*handle)->value);

  auto ack = sources.find(command_line.ack, "QUORVALIN_ACK", "ack");
  QW_RETURN_IF_ERROR(ack);
  // Without a value from any source the ack stays nullopt; there is no default and no error.
  if (*ack) settings.ack = std::move((*ack)->value);

  auto max_events =
      resolve_bound(sources, command_line.max_events, "QUORVALIN_MAX_EVENTS", "max_events", "10");
  QW_RETURN_IF_ERROR(max_events);
  settings.max_events = std::move(*max_events);

  auto max_bytes =
      resolve_bound(sources, command_line.max_bytes, "QUORVALIN_MAX_BYTES", "max_bytes", "16384");
  QW_RETURN_IF_ERROR(max_bytes);
  settings.max_bytes = std::move(*max_bytes);

  auto ca_file = sources.find(command_line.ca_file, "QUORVALIN_CA_FILE", "ca_file");
  QW_RETURN_IF_ERROR(ca_file);
  if (*ca_file) settings.ca_file = std::move((*ca_file)->value);

  // An empty --url is no URL at all; the lower sources still apply.
  const std::optional<std::string> url_argument =
      command_line.url && !command_line.url->empty() ? command_line.url : std::nullopt;
  auto url = sources.find(url_argument, "QUORVALIN_URL", "url");
  QW_RETURN_IF_ERROR(url);
  if (!*url) {
    // With a file loaded the message names its path; otherwise it names the ways to supply one.
    return std::unexpected(config_failed(
        document ? "missing endpoint URL: specify --url, QUORVALIN_URL, or url in " + document->path
                 : "missing endpoint URL: specify --url, QUORVALIN_URL, or url in --config / "
                   "QUORVALIN_CONFIG"));
  }
  settings.url = std::move((*url)->value);

  auto token = find_token(sources, command_line, environment);
  QW_RETURN_IF_ERROR(token);
  if (*token) {
    // Must come before the token is moved into `settings` below, since it reads the same string.
    // Without a token both fields stay nullopt.
    auto authorization = authorization_value(**token);
    QW_RETURN_IF_ERROR(authorization);
    settings.authorization = std::move(*authorization);
    settings.token = SensitiveValue(std::move(**token));
  }
  return settings;
}

}  // namespace qw::cli
