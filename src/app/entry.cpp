#include "app/entry.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/failure_secrets.hpp"
#include "app/output_writer.hpp"
#include "app/race.hpp"
#include "app/run_waiter.hpp"
#include "platform/ctrl_c.hpp"

namespace qw {
namespace {

boost::asio::awaitable<RunResult> interrupt_side() {
  auto interrupted = co_await platform::wait_for_ctrl_c();
  if (!interrupted) co_return std::unexpected(transport_error("cannot listen for Ctrl+C", interrupted.error()));
  co_return std::unexpected(WaiterError::make(FailureCode::interrupted, "waiter interrupted"));
}

boost::asio::awaitable<RunResult> run_side(cli::CommandLine command_line,
                                           std::shared_ptr<std::vector<std::string>> secrets) {
  auto result = co_await run_waiter(command_line, platform::process_environment(), *secrets);
  // Let a Ctrl+C that arrived in the same turn win the tie.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return result;
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  platform::ignore_broken_pipe_signal();
  const OutputStreams streams{platform::standard_output(), platform::standard_error()};
  const auto& environment = platform::process_environment();

  std::optional<boost::asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& error) {
    const std::string diagnostic = std::string("Failed building the Runtime: ") + error.what() + "\n";
    (void)streams.err.write_all(diagnostic);
    return exit_code(ExitStatus::runtime_failed);
  }

  auto parsed = cli::parse_command_line(arguments, environment);
  if (std::holds_alternative<cli::Help>(parsed)) return exit_code(write_help(streams));
  if (const auto* usage = std::get_if<cli::UsageError>(&parsed)) {
    return exit_code(write_usage_error(streams, usage->message));
  }

  auto secrets_in_use = std::make_shared<std::vector<std::string>>();
  // The interrupt side starts first, so Ctrl+C is listened for before the run does anything.
  auto result = race(*runtime, interrupt_side(),
                     run_side(std::get<cli::Parsed>(std::move(parsed)).command_line, secrets_in_use));
  if (result) return exit_code(write_document(streams, result->document.root(), result->exit_status));
  auto secrets = failure_secrets(environment);
  secrets.insert(secrets.end(), secrets_in_use->begin(), secrets_in_use->end());
  return exit_code(report_failure(streams, std::move(result.error()), secrets));
}

}  // namespace qw
