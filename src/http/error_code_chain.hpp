#pragma once
// Error codes of the networking libraries as the failure record's error texts.

#include <boost/system/error_code.hpp>

#include "base/error_chain.hpp"

namespace qw::http {

// The code's own message; such codes carry no underlying causes.
ErrorChain error_code_chain(const boost::system::error_code& error);

}  // namespace qw::http
