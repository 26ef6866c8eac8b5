#pragma once
// The TLS library's pending errors as the failure record's error texts.

#include <string_view>

#include "core/error_chain.hpp"

namespace qw::tls {

// Takes and clears this thread's OpenSSL error queue: the most recent error
// becomes the text, the earlier ones its causes. `fallback` is the text when
// the queue is empty.
ErrorChain take_openssl_errors(std::string_view fallback);

}  // namespace qw::tls
