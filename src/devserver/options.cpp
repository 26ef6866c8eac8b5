/*
 * Turns command-line words into a ServerOptions value, fetches the bearer token from an
 * environment variable and holds the help text. Parsing walks the words once from left to right
 * and stops at the first mistake, whose message it returns; printing and exit codes are left to
 * main. Main calls parse_options first, answers a help request next, and calls read_token only
 * when --token-env was given. A repeated option replaces its earlier value, except --subscription,
 * which adds one handle each time.
 */
#include "devserver/options.hpp"

#include <charconv>

#include "devserver/admin_api.hpp"

namespace qw::devserver {
namespace {

// Empty unless the whole text is one number that fits Integer. std::from_chars takes no leading
// space or plus sign and reports overflow as an error, so for std::uint16_t "65535" is read and
// "65536" is not.
template <class Integer>
std::optional<Integer> read_decimal(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Without the test of the end, "80x" would pass as 80.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<ServerOptions, std::string> parse_options(std::span<const std::string_view> arguments) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    if (name == "-h" || name == "--help") {
      // Parsing goes on after this, so --help followed by an unknown option still ends in an
      // error; main looks at show_help only once parsing has succeeded.
      options.show_help = true;
      continue;
    }
    if (name == "--json") {
      options.json_replies = true;
      continue;
    }
    // Flags match only as whole words: "--json=1" passes them by, is split below into "--json" and
    // "1", and is then refused as unknown.
    if (name == "--auto-create") {
      options.auto_create = true;
      continue;
    }
    // Every other option takes a value, as "--name value" or "--name=value".
    std::optional<std::string_view> value;
    // Splits at the first equals sign, so "--path=/a=b" gives the value "/a=b", and "--state="
    // gives an empty value, not a missing one.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (i + 1 < arguments.size()) {
      // The next word is taken whatever it looks like, and the index moves past it: "--port
      // --json" reads "--json" as the port and fails.
      value = arguments[++i];
    }
    const bool known = name == "--listen" || name == "--port" || name == "--path" ||
                       name == "--token-env" || name == "--tls-cert" || name == "--tls-key" ||
                       name == "--keepalive" || name == "--subscription" || name == "--state" ||
                       name == "--head-timeout" || name == "--idle-timeout";
    // Tested before the value, so that a misspelt last option is reported as unknown, not as
    // lacking a value.
    if (!known) return std::unexpected("unknown option " + std::string{name});
    if (!value) return std::unexpected(std::string{name} + " needs a value");

    if (name == "--listen") {
      options.listen_address = std::string{*value};
    } else if (name == "--port") {
      const auto port = read_decimal<std::uint16_t>(*value);
      if (!port) return std::unexpected("--port must be a number from 0 to 65535");
      options.port = *port;
    } else if (name == "--path") {
      if (!value->starts_with('/') || value->starts_with(admin_prefix)) {
        return std::unexpected("--path must start with \"/\" and lie outside /admin/");
      }
      options.mcp_path = std::string{*value};
    } else if (name == "--token-env") {
      options.token_env = std::string{*value};
    } else if (name == "--tls-cert") {
      options.tls_certificate_file = std::string{*value};
    } else if (name == "--tls-key") {
      options.tls_key_file = std::string{*value};
    } else if (name == "--state") {
      if (value->empty()) return std::unexpected("--state needs a file name");
      options.state_file = std::string{*value};
    } else if (name == "--keepalive") {
      const auto seconds = read_decimal<std::uint32_t>(*value);
      if (!seconds) return std::unexpected("--keepalive must be a whole number of seconds");
      options.keepalive = std::chrono::seconds{*seconds};
    } else if (name == "--head-timeout" || name == "--idle-timeout") {
      const auto seconds = read_decimal<std::uint32_t>(*value);
      // Zero is refused for both timeouts, while --keepalive accepts it to mean none.
      if (!seconds || *seconds == 0) {
        return std::unexpected(std::string{name} + " must be a whole number of seconds, at least 1");
      }
      (name == "--head-timeout" ? options.head_timeout : options.idle_timeout) = std::chrono::seconds{*seconds};
    } else {
      // Only --subscription is left here. A name added to the list of known options needs a branch
      // of its own above, or its value would be taken for a handle.
      if (value->empty()) return std::unexpected("--subscription needs a non-empty handle");
      options.subscriptions.emplace_back(*value);
    }
  }
  // Checked after the loop because the two options may come in either order, with others between
  // them.
  if (options.tls_certificate_file.has_value() != options.tls_key_file.has_value()) {
    return std::unexpected("--tls-cert and --tls-key go together");
  }
  return options;
}

std::expected<std::string, std::string> read_token(const platform::Environment& environment,
                                                   std::string_view variable) {
  const auto value = environment.get(variable);
  // An empty value must not get through: main passes an empty string to run_server when no
  // variable was named, and the two cases would look the same.
  if (!value || value->bytes.empty()) {
    return std::unexpected("the variable " + std::string{variable} + " named by --token-env is not set or empty");
  }
  return value->bytes;
}

// The defaults quoted in the text are typed by hand and have to be kept equal to the initializers
// in ServerOptions.
std::string_view help_text() {
  return R"(usage: quorvalin-devserver [options]

A local server of subscriptions for developing and testing consumers of
quorvalin-wait. It answers the MCP "tools/call" of "receive" on one path and
offers an administrative interface under /admin/ on the same port.

options:
  -h, --help             show this help and exit
  --listen ADDRESS       address to listen on (default 127.0.0.1)
  --port PORT            port to listen on, 0 for any free one (default 8765)
  --path PATH            path of the MCP endpoint (default /mcp)
  --json                 answer with a JSON body instead of an event stream
  --token-env NAME       require "Authorization: Bearer <token>" on every
                         request, the token taken from the variable NAME
  --tls-cert FILE        serve HTTPS with this PEM certificate chain ...
  --tls-key FILE         ... and this PEM private key
  --keepalive SECONDS    comment lines on a held event stream every SECONDS,
                         0 for none (default 15)
  --head-timeout SECONDS drop a request whose head is not complete SECONDS
                         after its first byte (default 30)
  --idle-timeout SECONDS close a connection on which nothing moves for
                         SECONDS, held receive calls apart (default 60)
  --subscription HANDLE  create this subscription at start (repeatable)
  --auto-create          create a subscription on its first receive call
  --state FILE           keep subscriptions, queued events, pending batches
                         and counters in FILE across restarts

The first line on standard output is "listening on ADDRESS:PORT". Each
request is logged on standard error: time, client, method, path, status,
duration and subscription handle. Batch ids are "bat_EPOCH_N", EPOCH being
random for each start of the server, so no id is ever handed out twice.

administration (JSON in and out):
  GET    /admin/subscriptions            list the handles
  POST   /admin/subscriptions            create one: {} or {"handle": "sub_x"}
  GET    /admin/subscriptions/HANDLE     show its state
  DELETE /admin/subscriptions/HANDLE     delete it
  POST   /admin/publish                  {"handle": "sub_x", "events": [...]}
  GET    /admin/fail-next                list the queued faults
  POST   /admin/fail-next                queue a fault for the next MCP POST:
                                         {"delay_ms": N, "disconnect": true,
                                          "status": N, "body": "...",
                                          "content_type": "..."}, and
                                         "handle": "sub_x" to aim it at the
                                         next receive call on sub_x only
  DELETE /admin/fail-next                drop the queued faults
  POST   /admin/reset                    delete every subscription and fault
)";
}

}  // namespace qw::devserver
