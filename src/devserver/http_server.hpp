#pragma once
// The HTTP(S) side of the development server: one thread, one coroutine per
// connection. Kept apart from the pure parts so that Asio and Beast stay in
// one translation unit.

#include <string>

#include "devserver/options.hpp"

namespace qw::devserver {

// Listens, prints "listening on ADDRESS:PORT" on standard output, and serves
// until SIGINT or SIGTERM. `token` empty: no bearer token is required.
// Returns the process exit status.
int run_server(const ServerOptions& options, std::string token);

}  // namespace qw::devserver
