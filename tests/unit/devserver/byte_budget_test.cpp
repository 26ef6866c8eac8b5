/*
 * Checks that shares of one ByteBudget cannot exceed its limit together, that a refused resize
 * changes nothing, and that shares return their bytes when destroyed.
 */
#include "devserver/byte_budget.hpp"

#include <gtest/gtest.h>

namespace qw::devserver {
namespace {

TEST(ByteBudgetTest, SharesTogetherStayWithinTheLimitAndGiveBackWhatTheyHeld) {
  ByteBudget budget{100};
  {
    ByteBudget::Share first{budget};
    ByteBudget::Share second{budget};
    EXPECT_TRUE(first.resize(60));
    EXPECT_FALSE(second.resize(41));  // refused whole: nothing of it is held
    EXPECT_EQ(second.size(), 0u);
    EXPECT_TRUE(second.resize(40));
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_FALSE(first.resize(61));
    EXPECT_TRUE(first.resize(10));  // shrinking always works
    // The argument is a new total, so 10 + 90 fills the budget exactly.
    EXPECT_TRUE(second.resize(90));
    EXPECT_EQ(budget.held(), 100u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace qw::devserver
