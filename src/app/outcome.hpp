#pragma once

#include <cstdint>

#include <boost/json/object.hpp>

namespace qw {

// A successful end of a run: the server's payload and 0 (batch) or 3 (superseded).
struct Outcome {
  boost::json::object document;
  std::uint8_t exit_status = 0;
};

}  // namespace qw
