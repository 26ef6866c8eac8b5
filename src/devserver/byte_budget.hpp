#pragma once
// One cap on the request and reply bytes that all connections together hold
// in memory: a client cannot make the server hold more by opening more
// connections. Each connection takes a share and resizes it as its request
// grows; a share that would pass the cap is refused, and the request with it.

#include <cstddef>

namespace qw::devserver {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  std::size_t held() const { return held_; }

  class Share {
   public:
    explicit Share(ByteBudget& budget) : budget_(&budget) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { budget_->held_ -= size_; }

    // Holds `size` bytes from now on; false, holding what it held, when the
    // budget lacks the difference.
    [[nodiscard]] bool resize(std::size_t size);
    std::size_t size() const { return size_; }

   private:
    ByteBudget* budget_;
    std::size_t size_ = 0;
  };

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

}  // namespace qw::devserver
