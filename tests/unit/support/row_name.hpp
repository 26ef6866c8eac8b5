#pragma once
// Naming the rows of table tests, so each row is a test of its own in
// listings and a failing row shows by name.

#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace qw::test {

// For INSTANTIATE_TEST_SUITE_P: a row is named by its `name` member, which
// must be a C identifier.
inline constexpr auto row_name = [](const auto& param_info) { return std::string(param_info.param.name); };

// The base of a table's row, which gives it its name. A row prints as that
// name, in listings and in failures.
struct Row {
  const char* name;
};

template <std::derived_from<Row> TableRow>
void PrintTo(const TableRow& row, std::ostream* out) {
  *out << row.name;
}

// The row of a table whose cases are one value each.
template <typename Value>
struct NamedValue : Row {
  Value value;
};

}  // namespace qw::test
