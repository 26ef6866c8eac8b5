#include "http/error_code_chain.hpp"

namespace qw::http {

ErrorChain error_code_chain(const boost::system::error_code& error) { return {error.message(), {}}; }

}  // namespace qw::http
