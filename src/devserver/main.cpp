// quorvalin-devserver: a local server of subscriptions for developing and
// testing consumers of quorvalin-wait.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/http_server.hpp"
#include "devserver/options.hpp"
#include "platform/environment.hpp"
#include "platform/standard_stream.hpp"

int main(int argc, char** argv) {
  // The same bytes on every system: a line feed ends each line.
  qw::platform::write_standard_streams_unchanged();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = qw::devserver::parse_options(arguments);
  if (!options) {
    std::cerr << "quorvalin-devserver: " << options.error() << "\n"
              << "try quorvalin-devserver --help\n";
    return 2;
  }
  if (options->show_help) {
    std::cout << qw::devserver::help_text();
    return 0;
  }
  std::string token;
  if (options->token_env) {
    auto read = qw::devserver::read_token(qw::platform::process_environment(), *options->token_env);
    if (!read) {
      std::cerr << "quorvalin-devserver: " << read.error() << "\n";
      return 2;
    }
    token = std::move(*read);
  }
  return qw::devserver::run_server(*options, std::move(token));
}
