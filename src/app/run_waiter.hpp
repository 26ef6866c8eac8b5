#pragma once
// The run flow: settings, endpoint, request, the call, and what the answer means.

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/command_line.hpp"
#include "core/outcome.hpp"
#include "core/waiter_error.hpp"
#include "platform/environment.hpp"

namespace qw {

// `secrets_in_use` receives the Authorization value and the bearer token as
// soon as the settings are known, so that no failure document can show them.
[[nodiscard]] boost::asio::awaitable<std::expected<Outcome, WaiterError>> run_waiter(
    const cli::CommandLine& command_line, const platform::Environment& environment,
    std::vector<std::string>& secrets_in_use);

}  // namespace qw
