/*
 * Holds the usage line and the help body as compile-time constants. Neither text ends with a line
 * feed, so whoever prints one has to supply it.
 */
#pragma once
// The fixed texts of the usage line and the help.

#include <string_view>

namespace qw {

inline constexpr std::string_view kUsageLine =
    "usage: quorvalin-wait [-h] --handle HANDLE [--ack ACK] [--max-events MAX_EVENTS] "
    "[--max-bytes MAX_BYTES] [--url URL] [--ca-file CA_FILE] [--config CONFIG] "
    "[--token-env TOKEN_ENV]";

// The two leading line feeds end a usage line printed directly before this text and leave one
// blank line after it. The defaults 10 and 16384 are repeated by hand from the settings code, so a
// change there needs one here too.
inline constexpr std::string_view kHelpBody =
    "\n\n"
    "Wait for the next quorvalin batch on a subscription.\n"
    "\n"
    "-h, --help      Show this help message and exit\n"
    "--handle HANDLE   Subscription handle (sub_...)\n"
    "--ack ACK         Optional handled batch_id (bat_...) to acknowledge first\n"
    "--max-events N   Maximum events to seal (default: 10)\n"
    "--max-bytes N    Maximum wire bytes (default: 16384)\n"
    "--url URL        Optional MCP endpoint URL override\n"
    "--ca-file PATH   Optional PEM CA certificate bundle for HTTPS verification\n"
    "--config PATH    Optional INI configuration file\n"
    "--token-env VAR  Bearer token environment variable name (default: QUORVALIN_TOKEN)\n"
    "\n"
    "Unambiguous long-option prefixes are accepted. Integer bounds accept decimal Unicode "
    "digits, signs, inter-digit underscores and surrounding whitespace.";

}  // namespace qw
