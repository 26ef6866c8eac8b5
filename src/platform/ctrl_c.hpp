#pragma once
// The console's Ctrl+C, as something the run task can wait for.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "base/error_chain.hpp"

namespace qw::platform {

// Starts listening when first awaited and completes when Ctrl+C arrives, or
// at once with the error when the notification cannot be installed.
[[nodiscard]] boost::asio::awaitable<std::expected<void, ErrorChain>> wait_for_ctrl_c();

}  // namespace qw::platform
