#pragma once
// Writes the one thing a run ends with and returns the exit status: the help,
// a usage error, a success document or a failure document.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "app/waiter_error.hpp"
#include "platform/standard_stream.hpp"

namespace qw {

struct OutputStreams {
  platform::OutputStream& out;
  platform::OutputStream& err;
};

// The document on standard output when the status is 0, else on standard
// error; a failing standard output becomes "cannot write waiter stdout" (7).
std::uint8_t write_document(const OutputStreams& streams, const boost::json::object& document,
                            std::uint8_t exit_status);

// Status 2: the usage text with the message. Otherwise the failure document,
// with "status":"error" and every secret scrubbed from all its texts.
std::uint8_t report_failure(const OutputStreams& streams, WaiterError error,
                            std::span<const std::string> secrets);

std::uint8_t write_usage_error(const OutputStreams& streams, std::string_view message);

std::uint8_t write_help(const OutputStreams& streams);

}  // namespace qw
