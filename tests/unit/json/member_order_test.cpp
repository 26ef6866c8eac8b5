#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/member_order.hpp"

namespace qw::json {
namespace {

// Keys held as a tape holds them: readable well past their end.
class Keys {
 public:
  std::string_view add(const std::string& key) {
    held_.push_back(key + std::string(16, '\xEE'));
    return std::string_view(held_.back()).substr(0, key.size());
  }

 private:
  std::deque<std::string> held_;
};

// An object's keys as the writer gathers them.
struct Members {
  std::vector<std::uint64_t> orders;
  std::vector<std::string_view> keys;
};

Members members_of(Keys& keys, const std::vector<std::string>& names) {
  Members members;
  for (const std::string& name : names) {
    const std::string_view key = keys.add(name);
    members.orders.push_back(leading_bytes(key));
    members.keys.push_back(key);
  }
  return members;
}

// The order to write: by keys as unsigned bytes, each key once at the
// place of its last member.
std::vector<std::uint32_t> expected_order(const std::vector<std::string>& names) {
  std::vector<std::uint32_t> order(names.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 == order.size() || names[order[i]] != names[order[i + 1]]) kept.push_back(order[i]);
  }
  return kept;
}

std::vector<std::uint32_t> order_of(MemberOrders& orders, const Members& members) {
  std::vector<std::uint32_t> positions(members.keys.size());
  positions.resize(orders.of({members.orders, members.keys.data()}, positions.data()));
  return positions;
}

TEST(MemberOrderTest, LeadingBytesOrderLikeTheKeys) {
  Keys keys;
  const std::vector<std::string> names = {"", "a", "ab", "abcdefgh", "abcdefgi", "b", "\x7f", "\x80", "\xff\xff"};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    EXPECT_LT(leading_bytes(keys.add(names[i])), leading_bytes(keys.add(names[i + 1]))) << i;
  }
  // Beyond 8 bytes, and below a byte of zero, they are the same.
  EXPECT_EQ(leading_bytes(keys.add("abcdefgh1")), leading_bytes(keys.add("abcdefgh2")));
  EXPECT_EQ(leading_bytes(keys.add("ab")), leading_bytes(keys.add(std::string("ab\0", 3))));
}

struct OrderCase {
  const char* name;
  std::vector<std::string> keys;
};

void PrintTo(const OrderCase& row, std::ostream* out) { *out << row.name; }

class MemberOrderCaseTest : public ::testing::TestWithParam<OrderCase> {};

// Each order is worked out, then (the same keys coming again) remembered:
// both must be the same, and right.
TEST_P(MemberOrderCaseTest, WritesEachKeyOnceInByteOrder) {
  const OrderCase& row = GetParam();
  Keys keys;
  MemberOrders orders;
  const Members members = members_of(keys, row.keys);
  for (int time = 0; time < 3; ++time) EXPECT_EQ(order_of(orders, members), expected_order(row.keys)) << time;
}

// The writer says when some key's leading bytes fall below the one's
// before, so that no pass looks whether the members come sorted: the order
// is the same.
TEST_P(MemberOrderCaseTest, MembersToldNotToComeSortedWhereTheirLeadingBytesFall) {
  const OrderCase& row = GetParam();
  Keys keys;
  MemberOrders orders;
  const Members members = members_of(keys, row.keys);
  bool falls = false;
  for (std::size_t i = 1; i < members.orders.size(); ++i) falls |= members.orders[i] < members.orders[i - 1];
  for (int time = 0; time < 3; ++time) {
    std::vector<std::uint32_t> positions(members.keys.size());
    positions.resize(orders.of({members.orders, members.keys.data(), !falls}, positions.data()));
    EXPECT_EQ(positions, expected_order(row.keys)) << time;
  }
}

std::vector<std::string> numbered(const std::string& prefix, int count, bool descending) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(100 + (descending ? count - i : i)));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, MemberOrderCaseTest,
    ::testing::Values(
        OrderCase{"one", {"a"}}, OrderCase{"two_reversed", {"level", "child"}},
        OrderCase{"sorted_with_a_repeated_key", {"a", "b", "b", "c", "d", "e"}},
        OrderCase{"repeated_keys_apart", {"b", "a", "c", "a", "b", "a"}},
        OrderCase{"reversed_with_a_repeated_key", {"e", "d", "c", "c", "b", "a"}},
        OrderCase{"same_leading_bytes", {"abcdefgh3", "abcdefgh1", "abcdefgh", "abcdefgh2", "abcdefgh1", "x"}},
        OrderCase{"same_leading_bytes_told_by_the_next_8",
                  {"order_131", "order_128", "order_13", "x_176", "order_139", "order_1", "order_13z", "meta_315"}},
        OrderCase{"same_first_16_bytes",
                  {"order_131_items_b", "order_131_items_a", "order_131_items", "order_131_items_a", "geo_6"}},
        OrderCase{"zero_byte_past_the_leading_bytes",
                  {std::string("abcdefgh\0", 9), "abcdefgh", "abcdefgh\x01", std::string("abcdefgh\0\0", 10), "b"}},
        OrderCase{"zero_byte_below_a_shorter_key", {"b", std::string("ab\0", 3), "ab", "a", std::string("ab\0", 3)}},
        OrderCase{"bytes_beyond_ascii", {"\xc3\xa9", "z", "\x7f", "\xff", "A", "\xc3\xa8"}},
        OrderCase{"empty_key", {"b", "", "a", ""}},
        OrderCase{"many_sorted", numbered("field_", 300, false)},
        OrderCase{"many_reversed", numbered("field_", 300, true)},
        OrderCase{"many_unsorted",
                  [] {
                    std::vector<std::string> names = numbered("k", 40, false);
                    std::mt19937 random(7);
                    std::shuffle(names.begin(), names.end(), random);
                    names.push_back(names[3]);
                    return names;
                  }()}));

TEST(MemberOrderTest, KeySequencesThatDifferOnlyPastTheirLeadingBytesKeepTheirOwnOrders) {
  // Pairs of sequences alike but for two keys, each pair's keys the same in
  // their first 8 bytes, in their first 16, in all but their size, or
  // beyond 16 bytes; each remembered, the other coming between.
  const std::vector<std::pair<std::string, std::string>> alike = {
      {"long_key_2", "long_key_1"},
      {"long_key2", "long_key1"},
      {"sixteen_bytes_ab", "sixteen_bytes_aa"},
      {"sixteen_bytes_ab", "sixteen_bytes_a"},
      {"sixteen_bytes_ab_key_2", "sixteen_bytes_ab_key_1"},
      {"sixteen_bytes_ab_key", "sixteen_bytes_ab_"},
      {"a", ""},
  };
  for (const auto& [high, low] : alike) {
    Keys keys;
    MemberOrders orders;
    const std::vector<std::string> first = {"e", "d", high, low, "c", "b"};
    const std::vector<std::string> second = {"e", "d", low, high, "c", "b"};
    const Members first_members = members_of(keys, first);
    const Members second_members = members_of(keys, second);
    for (int time = 0; time < 3; ++time) {
      EXPECT_EQ(order_of(orders, first_members), expected_order(first)) << high;
      EXPECT_EQ(order_of(orders, second_members), expected_order(second)) << high;
    }
  }
}

// The writer takes each sequence's hash as it gathers the keys: sequences
// that share a hash, by chance or taken wrong, still each get their own
// order, however often they come in turn.
TEST(MemberOrderTest, SequencesOfOneHashEachKeepTheirOwnOrder) {
  Keys keys;
  const std::vector<std::vector<std::string>> sequences = {
      {"e", "d", "c", "b", "a"},
      {"e", "d", "c", "a", "b"},
      {"a", "b", "c", "d", "e", "f"},
      {"f", "e", "d", "c", "b", "a"},
  };
  std::vector<Members> members;
  for (const auto& names : sequences) members.push_back(members_of(keys, names));
  for (const bool taken_key_by_key : {true, false}) {
    MemberOrders orders;
    for (int time = 0; time < 3; ++time) {
      for (std::size_t i = 0; i < sequences.size(); ++i) {
        KeySequenceHash hash;
        for (std::size_t k = 0; k < members[i].keys.size(); ++k) {
          hash.add(members[i].orders[k], members[i].keys[k].size(), k);
        }
        std::vector<std::uint32_t> positions(members[i].keys.size());
        const std::uint64_t shared = taken_key_by_key ? hash.of(members[i].keys.size()) : 42;
        positions.resize(orders.of({members[i].orders, members[i].keys.data()}, shared, positions.data()));
        EXPECT_EQ(positions, expected_order(sequences[i])) << i << " " << taken_key_by_key;
      }
    }
  }
}

TEST(MemberOrderTest, RandomObjectsComeOutAsSortedOnce) {
  // Objects of every size up to 40 from few names, with repeats and shared
  // leading bytes, some coming again.
  const std::vector<std::string> names = {"a", "b", "id", "idx", "user_1", "user_12", "user_123", "user_1234",
                                          "user_12345", "user_123456", "z", "\xc3\xa9"};
  std::mt19937 random(23);
  Keys keys;
  MemberOrders orders;
  std::vector<std::vector<std::string>> seen;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> object;
    if (!seen.empty() && random() % 3 == 0) {
      object = seen[random() % seen.size()];
    } else {
      const std::size_t count = 1 + random() % 40;
      for (std::size_t j = 0; j < count; ++j) object.push_back(names[random() % names.size()]);
      seen.push_back(object);
    }
    ASSERT_EQ(order_of(orders, members_of(keys, object)), expected_order(object)) << i;
  }
}

}  // namespace
}  // namespace qw::json
