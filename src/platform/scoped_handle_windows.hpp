#pragma once
// A Win32 handle owned by one scope: `release` gives it back when the scope
// ends. `release` is also called on the value a failed open returned, so it
// checks for that value itself.

namespace qw::platform {

template <typename Handle, auto release>
class ScopedHandle {
 public:
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { release(handle_); }
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

}  // namespace qw::platform
