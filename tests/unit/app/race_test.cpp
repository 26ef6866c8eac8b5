/*
 * Checks how race turns two competing coroutines on one io_context into a single RunResult. Each
 * case pairs never(), which stays pending, with a side that returns or throws. The result must be
 * the batch or a transport failure that describes the exception; no exception may reach the test
 * itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/race.hpp"

namespace qw {
namespace {

namespace asio = boost::asio;

// Like the Ctrl+C side: does not complete on its own within a test.
asio::awaitable<RunResult> never() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return std::unexpected(WaiterError::make(FailureCode::interrupted, "waiter interrupted"));
}

// Completes without suspending, so it finishes as soon as it is first run.
asio::awaitable<RunResult> batch() { co_return Outcome{json::Document::from_object({{"status", "events"}}), ExitStatus::success}; }

// The type is a template parameter so that the object is thrown as exactly what the caller passed,
// including an int.
template <class Exception>
asio::awaitable<RunResult> throwing(Exception exception) {
  // Suspends once, so that the exception is thrown when the runtime resumes the coroutine and not
  // during its first step.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw exception;
}

// Throws from a handler of the runtime, outside any coroutine, the way a
// library's intermediate handler fails inside an exchange.
asio::awaitable<RunResult> throwing_handler() {
  // An exception from a plain handler leaves through the io_context's run call; no coroutine ever
  // sees it.
  asio::post(co_await asio::this_coro::executor, [] { throw std::bad_alloc(); });
  co_return co_await never();
}

// Joins code and message as "code message", so one comparison covers both.
std::string failure_of(const RunResult& result) {
  return result ? "no failure" : std::string(result.error().code()) + " " + std::string(result.error().message());
}

TEST(RaceTest, TheSideThatCompletesDecides) {
  asio::io_context runtime(1);
  const auto result = race(runtime, never(), batch());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->document.root().find("status")->as_string(), "events");
}

TEST(RaceTest, AnExceptionEndsTheRaceWithAFailure) {
  {
    asio::io_context runtime(1);
    const auto result = race(runtime, never(), throwing(std::runtime_error("boom")));
    EXPECT_EQ(failure_of(result), "transport_failed waiter run failed: boom");
    EXPECT_EQ(result.error().exit_status, ExitStatus::transport_failure);
  }
  {
    asio::io_context runtime(1);
    // std::bad_alloc is reported with a fixed text in place of its what() string, which differs
    // between standard libraries.
    EXPECT_EQ(failure_of(race(runtime, never(), throwing(std::bad_alloc()))),
              "transport_failed waiter run failed: out of memory");
  }
  {
    asio::io_context runtime(1);
    EXPECT_EQ(failure_of(race(runtime, never(), throwing_handler())),
              "transport_failed waiter run failed: out of memory");
  }
  {
    asio::io_context runtime(1);
    // Here the first side throws, and the value is no std::exception, so there is no message to
    // take from it.
    EXPECT_EQ(failure_of(race(runtime, throwing(42), never())),
              "transport_failed waiter run failed: unknown exception");
  }
}

}  // namespace
}  // namespace qw
