#include <windows.h>

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ctrl_c.hpp"

namespace qw::platform {
namespace {

// The console calls the handler on a thread of its own; it only wakes the
// run task by cancelling the timer that task waits on.
std::atomic<boost::asio::steady_timer*> waiting_timer{nullptr};

BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  if (auto* timer = waiting_timer.load()) {
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  return TRUE;
}

}  // namespace

boost::asio::awaitable<std::expected<void, ErrorChain>> wait_for_ctrl_c() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  waiting_timer.store(&timer);
  if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
    waiting_timer.store(nullptr);
    co_return std::unexpected(
        ErrorChain{"SetConsoleCtrlHandler failed (os error " + std::to_string(GetLastError()) + ")", {}});
  }
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  waiting_timer.store(nullptr);
  co_return std::expected<void, ErrorChain>{};
}

}  // namespace qw::platform
