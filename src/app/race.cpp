#include "app/race.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>

namespace qw {
namespace {

struct Decision {
  boost::asio::io_context& runtime;
  std::optional<RunResult> result;

  void decide(RunResult side_result) {
    if (result) return;
    result = std::move(side_result);
    runtime.stop();
  }

  auto side_handler() {
    return [this](std::exception_ptr exception, RunResult side_result) {
      decide(exception ? std::unexpected(exception_failure(exception)) : std::move(side_result));
    };
  }
};

}  // namespace

WaiterError exception_failure(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return transport_error("waiter run failed", {"out of memory", {}});
  } catch (const std::exception& error) {
    return transport_error("waiter run failed", {error.what(), {}});
  } catch (...) {
    return transport_error("waiter run failed", {"unknown exception", {}});
  }
}

RunResult race(boost::asio::io_context& runtime, boost::asio::awaitable<RunResult> interrupt,
               boost::asio::awaitable<RunResult> run) {
  Decision decision{runtime, std::nullopt};
  boost::asio::co_spawn(runtime, std::move(interrupt), decision.side_handler());
  boost::asio::co_spawn(runtime, std::move(run), decision.side_handler());
  try {
    runtime.run();
  } catch (...) {
    // The handler that threw is gone with the side it served; nothing is run
    // again, so the other side is abandoned like any loser of the race.
    decision.decide(std::unexpected(exception_failure(std::current_exception())));
  }
  if (!decision.result) {
    return std::unexpected(WaiterError::make(FailureCode::transport_failed, "run ended without a result"));
  }
  return std::move(*decision.result);
}

}  // namespace qw
