#include "app/run_waiter.hpp"

#include "cli/settings.hpp"
#include "receive/receive_request.hpp"
#include "receive/receive_result.hpp"
#include "transport/call_endpoint.hpp"
#include "transport/endpoint.hpp"

namespace qw {

boost::asio::awaitable<std::expected<Outcome, WaiterError>> run_waiter(
    const cli::CommandLine& command_line, const platform::Environment& environment,
    std::vector<std::string>& secrets_in_use) {
  auto settings = cli::resolve_settings(command_line, environment);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  if (settings->authorization) secrets_in_use.push_back(settings->authorization->reveal());
  if (settings->token) secrets_in_use.push_back(settings->token->reveal());

  const std::string* authorization =
      settings->authorization ? &settings->authorization->reveal() : nullptr;
  auto endpoint = transport::parse_endpoint(settings->url, authorization);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));

  auto request = receive::build_receive_request(*settings, *endpoint);
  if (!request) co_return std::unexpected(std::move(request.error()));

  std::optional<std::string> ca_file;
  if (settings->ca_file && !settings->ca_file->empty()) ca_file = settings->ca_file;
  auto response = co_await transport::call_endpoint(*endpoint, ca_file, *request, environment);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // The exchange only hands over objects that answer the request.
  co_return receive::interpret_receive_response(std::move(response->as_object()));
}

}  // namespace qw
