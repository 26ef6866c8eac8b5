/*
 * Carries one run from its settings to its result as a chain of steps. An intermediate result is
 * dereferenced only after QW_CO_RETURN_IF_ERROR has let it pass, so the first failure ends the
 * coroutine and becomes its result. Everything before the single co_await runs without suspending.
 */
#include "app/run_waiter.hpp"

#include "base/return_if_error.hpp"
#include "cli/settings.hpp"
#include "http/call_endpoint.hpp"
#include "http/endpoint.hpp"
#include "receive/receive_request.hpp"
#include "receive/receive_result.hpp"

namespace qw {

boost::asio::awaitable<std::expected<Outcome, WaiterError>> run_waiter(
    const cli::CommandLine& command_line, const platform::Environment& environment,
    std::vector<std::string>& secrets_in_use) {
  auto settings = cli::resolve_settings(command_line, environment);
  QW_CO_RETURN_IF_ERROR(settings);
  // For the token "abc" these two lines list "Bearer abc" and "abc". They stand before the later
  // steps so that a failure there finds both listed.
  if (settings->authorization) secrets_in_use.push_back(settings->authorization->reveal());
  if (settings->token) secrets_in_use.push_back(settings->token->reveal());

  // Points into `settings`, which lives in the coroutine frame and so outlasts every use below.
  const std::string* authorization =
      settings->authorization ? &settings->authorization->reveal() : nullptr;
  auto endpoint = http::parse_endpoint(settings->url, authorization);
  QW_CO_RETURN_IF_ERROR(endpoint);

  const receive::ReceiveArguments arguments{
      settings->handle, settings->ack, settings->max_events, settings->max_bytes,
      authorization ? std::optional<std::string>(*authorization) : std::nullopt};
  auto request = receive::build_receive_request(arguments, *endpoint);
  QW_CO_RETURN_IF_ERROR(request);

  std::optional<std::string> ca_file;
  if (settings->ca_file && !settings->ca_file->empty()) ca_file = settings->ca_file;
  auto response = co_await http::call_endpoint(*endpoint, ca_file, *request, environment);
  QW_CO_RETURN_IF_ERROR(response);
  // The exchange only hands over objects that answer the request.
  co_return receive::interpret_receive_response(std::move(*response));
}

}  // namespace qw
