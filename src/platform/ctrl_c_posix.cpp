/*
 * Turns SIGINT into the completion of a coroutine, using a signal set that runs on the awaiting
 * coroutine's own executor and is registered only until that coroutine ends.
 */
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ctrl_c.hpp"

namespace qw::platform {

boost::asio::awaitable<std::expected<void, ErrorChain>> wait_for_ctrl_c() {
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::signal_set signals(executor);
  boost::system::error_code error;
  signals.add(SIGINT, error);
  if (error) co_return std::unexpected(ErrorChain{error.message(), {}});
  // as_tuple returns a failed wait as an error code instead of throwing it.
  const auto [wait_error, signal] =
      co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (wait_error) co_return std::unexpected(ErrorChain{wait_error.message(), {}});
  co_return std::expected<void, ErrorChain>{};
}

}  // namespace qw::platform
