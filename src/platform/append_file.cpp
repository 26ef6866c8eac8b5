/*
 * Hands over ownership of the handle: the target closes its own first, and the source is marked
 * closed so its destructor releases nothing.
 */
#include "platform/append_file.hpp"

namespace qw::platform {

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = closed;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

}  // namespace qw::platform
