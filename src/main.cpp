#include <cstdlib>

#include "app/entry.hpp"
#include "platform/arguments.hpp"
#include "platform/standard_stream.hpp"

int main(int argc, char** argv) {
  qw::platform::reserve_standard_streams();
  const int status = qw::run_program(qw::platform::process_arguments(argc, argv));
  // Everything has been written with unbuffered writes; skip tearing down
  // what the run built (a large reply, a lookup still in flight).
  std::_Exit(status);
}
