/*
 * Books a share's growth or shrinkage in the common total, comparing differences so sums cannot
 * wrap.
 */
#include "devserver/byte_budget.hpp"

namespace qw::devserver {

bool ByteBudget::Share::resize(std::size_t size) {
  if (size > size_ && size - size_ > budget_->limit_ - budget_->held_) return false;
  budget_->held_ = budget_->held_ - size_ + size;
  size_ = size;
  return true;
}

}  // namespace qw::devserver
