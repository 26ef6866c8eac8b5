#pragma once
// The race between the run and Ctrl+C on one runtime.

#include <exception>
#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "core/outcome.hpp"
#include "core/waiter_error.hpp"

namespace qw {

using RunResult = std::expected<Outcome, WaiterError>;

// Starts `interrupt`, then `run`, on `runtime` and runs it until one side
// completes; that side decides and the other is abandoned where it stands.
// An exception that ends either side, or escapes a handler of the runtime,
// decides the race as the failure `exception_failure` makes of it.
RunResult race(boost::asio::io_context& runtime, boost::asio::awaitable<RunResult> interrupt,
               boost::asio::awaitable<RunResult> run);

// "transport_failed", exit status 7: "waiter run failed: out of memory" for
// an allocation failure, otherwise "waiter run failed: " and the exception's
// own text. None of the program's own code throws, so the exception comes
// from a library at work on the exchange.
WaiterError exception_failure(std::exception_ptr exception);

}  // namespace qw
