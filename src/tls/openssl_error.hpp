#pragma once
// The TLS library's pending errors as the failure record's error texts.

#include <string_view>

#include "base/error_chain.hpp"

namespace qw::tls {

// Loads the library's texts for its error codes, once. The library is
// started without them (putting them in place costs a short run more than a
// tenth of its time), so anything that words one of its codes calls this
// first.
void load_openssl_error_texts();

// Takes and clears this thread's OpenSSL error queue: the most recent error
// becomes the text, the earlier ones its causes. `fallback` is the text when
// the queue is empty.
ErrorChain take_openssl_errors(std::string_view fallback);

}  // namespace qw::tls
