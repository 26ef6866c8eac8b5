#pragma once

#include <boost/json/object.hpp>

#include "core/exit_status.hpp"

namespace qw {

// A successful end of a run: the server's payload and success (a batch) or
// superseded.
struct Outcome {
  boost::json::object document;
  ExitStatus exit_status = ExitStatus::success;
};

}  // namespace qw
