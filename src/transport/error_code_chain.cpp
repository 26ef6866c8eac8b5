/*
 * Wraps a Boost error code's message in a single-entry error chain.
 */
#include "transport/error_code_chain.hpp"

namespace qw::transport {

ErrorChain error_code_chain(const boost::system::error_code& error) { return {error.message(), {}}; }

}  // namespace qw::transport
