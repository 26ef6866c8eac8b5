#pragma once

#include "core/exit_status.hpp"
#include "json/document.hpp"

namespace qw {

// A successful end of a run: the server's payload (an object) and success
// (a batch) or superseded.
struct Outcome {
  json::Document document;
  ExitStatus exit_status = ExitStatus::success;
};

}  // namespace qw
