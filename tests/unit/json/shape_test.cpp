#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "json/document.hpp"
#include "json/json.hpp"
#include "json/shape_table.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"

namespace qw::json {
namespace {

// Objects read one after another in an array, and which of all the objects
// (nested ones included, in the order they open) keep their keys in a
// shape: 'S' for those of all the keys of their shape and no others, 's'
// for those of some of them or with others, '-' for those that hold all of
// their keys.
struct ShapeCase {
  const char* name;
  // Each element is a complete JSON text, since it is also read as a document of its own.
  std::vector<std::string> elements;
  std::string shaped;
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

// `count` members "k0" to "k<count-1>".
std::string object_of(int count) {
  // object_of(2) gives {"k0":0,"k1":1}.
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// `levels` objects each holding the next at "k".
std::string nested(int levels) {
  // nested(2) gives {"k":{"k":1}}; the recursion ends in the number 1, not in an empty object.
  return levels == 0 ? "1" : "{\"k\":" + nested(levels - 1) + "}";
}

void collect_shaped(Node node, std::string& shaped) {
  if (node.is_object()) {
    std::size_t members = 0;
    node.for_each_member([&](std::string_view, Node) { ++members; });
    const bool whole = node.is_shaped_object() && node.shaped_count() == members &&
                       members == node.shapes()->key_count(node.shape());
    shaped += !node.is_shaped_object() ? '-' : whole ? 'S' : 's';
    node.for_each_member([&](std::string_view, Node value) { collect_shaped(value, shaped); });
  } else if (node.is_array()) {
    node.for_each_element([&](Node element) { collect_shaped(element, shaped); });
  }
}

// Every member of the objects in `node` as the document's lookups and
// loops see it.
std::string members_of(Node node) {
  // Writes one entry per member, and then those of its value: {"a":{"b":1}} gives a={"b":1} found
  // {"b":1};b=1 found 1;.
  std::string seen;
  if (node.is_array()) node.for_each_element([&](Node element) { seen += members_of(element); });
  if (!node.is_object()) return seen;
  const Node object = node;
  object.for_each_member([&](std::string_view key, Node value) {
    // Puts the value from the loop beside the one from find, so a lookup that lands on another
    // member shows up. The dereference relies on find knowing each key the loop yields.
    seen += std::string(key) + "=" + document_text(value) + " found " + document_text(*object.find(key)) + ";";
    seen += members_of(value);
  });
  return seen;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Each object read alone has no shape to share: the array must read, write
// and be looked into the same as its objects one by one.
TEST_P(ShapeTest, ObjectsReadTogetherMatchThemReadAlone) {
  const ShapeCase& row = GetParam();
  std::string text = "[";
  std::string expected = "[";
  std::vector<std::string> expected_members;
  for (std::size_t i = 0; i < row.elements.size(); ++i) {
    const auto alone = read_document(row.elements[i]);
    // Needed before the dereferences below, and it names the element that is not valid JSON.
    ASSERT_TRUE(alone.has_value()) << row.elements[i];
    text += (i == 0 ? "" : ",") + row.elements[i];
    expected += (i == 0 ? "" : ",") + document_text(alone->root());
    expected_members.push_back(members_of(alone->root()));
  }
  text += "]";
  expected += "]";

  const auto together = read_document(text);
  ASSERT_TRUE(together.has_value());
  EXPECT_EQ(document_text(together->root()), expected);
  // The Boost form is built by its own walk over the nodes, so it is checked apart from the direct
  // writer.
  EXPECT_EQ(document_text(together->root().to_value()), expected);
  std::size_t i = 0;
  // The index moves in step with the elements, which therefore have to come in the order of the
  // text.
  together->root().for_each_element([&](Node element) { EXPECT_EQ(members_of(element), expected_members[i++]); });
  std::string shaped;
  collect_shaped(together->root(), shaped);
  EXPECT_EQ(shaped, row.shaped);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(
        ShapeCase{"same_keys", {R"({"b":1,"a":"x"})", R"({"b":2,"a":"y"})", R"({"b":3,"a":"z"})"}, "-SS"},
        ShapeCase{"spaced_text", {R"({ "b" : 1 , "a" : 2 })", R"({"b":3,"a":4})", "{\n\"b\"\n:5,\t\"a\":6}"}, "-SS"},
        ShapeCase{"key_differs_in_its_last_byte",
                  {R"({"ab":1,"cd":[1,{"x":2}]})", R"({"ab":3,"ce":4})", R"({"ab":5,"ce":6})"},
                  "--sS"},
        ShapeCase{"key_differs_in_its_length", {R"({"ab":1,"cd":2})", R"({"ab":3,"cde":4})", R"({"ab":3,"c":4})"}, "-ss"},
        ShapeCase{"fewer_keys", {R"({"a":[1,2],"b":{"c":3}})", R"({"a":[4]})", R"({"a":[]})"}, "--SS"},
        ShapeCase{"more_keys", {R"({"a":1})", R"({"a":{"n":1},"b":"t"})", R"({"a":{"n":2},"b":"u"})"}, "-s-SS"},
        ShapeCase{"repeated_keys", {R"({"a":1,"b":2,"a":3})", R"({"a":4,"b":5,"a":6})"}, "-S"},
        ShapeCase{"sixteen_keys", {object_of(16), object_of(16)}, "-S"},
        ShapeCase{"seventeen_keys", {object_of(17), object_of(17)}, "--"},
        ShapeCase{"sixteen_byte_key", {R"({"0123456789abcdef":1})", R"({"0123456789abcdef":2})"}, "-S"},
        ShapeCase{"seventeen_byte_key", {R"({"0123456789abcdefg":1})", R"({"0123456789abcdefg":2})"}, "--"},
        ShapeCase{"escaped_keys", {R"({"a\"b":1,"\u0041":2})", R"({"a\"b":3,"\u0041":4})"}, "--"},
        ShapeCase{"escape_of_a_shape_key", {R"({"A":1,"b":2})", R"({"\u0041":3,"b":4})", R"({"A":1,"\u0062":2})"},
                  "--s"},
        ShapeCase{"keys_beyond_ascii", {"{\"caf\xc3\xa9\":1}", "{\"caf\xc3\xa9\":2}"}, "--"},
        ShapeCase{"empty_key", {R"({"":1})", R"({"":2})"}, "--"},
        ShapeCase{"empty_objects", {R"({"a":1})", "{}", R"({"a":2})", "{}"}, "--S-"},
        ShapeCase{"first_key_of_another_shape", {R"({"a":1,"b":2})", R"({"c":3})", R"({"a":4,"b":5})", R"({"c":6})"},
                  "--SS"},
        ShapeCase{"nested_shapes",
                  {R"({"u":{"n":"x","v":true},"g":{"x":1,"y":2}})", R"({"u":{"n":"y","v":false},"g":{"x":3,"y":4}})",
                   R"({"u":{"n":"z","v":null},"g":{"x":5,"y":6}})"},
                  "---SSSSSS"},
        ShapeCase{"nested_object_parts_from_its_shape",
                  {R"({"u":{"n":1},"g":2})", R"({"u":{"n":1},"g":3})", R"({"u":{"m":1},"g":4})", R"({"u":{"n":1},"g":5})"},
                  "--SSS-SS"},
        // Objects take shapes however deep they are.
        ShapeCase{"deep_nesting", {nested(40), nested(40)}, std::string(40, '-') + std::string(40, 'S')},
        ShapeCase{"arrays_of_objects", {R"([{"a":1},{"a":2}])", R"([{"a":3},{"b":4},{"a":5}])"}, "-SS-S"},
        // An object that parts from its shape keeps the values of the keys
        // it had of it, and holds the others with their keys.
        ShapeCase{"extra_member_now_and_then",
                  {R"({"id":1,"kind":"a"})", R"({"id":2,"kind":"b","extra":[]})", R"({"id":3,"kind":"c"})",
                   R"({"id":4,"kind":"d","extra":{}})", R"({"id":5,"kind":"e"})"},
                  "-sSS-S"},
        ShapeCase{"shorter_shape_unknown", {R"({"a":1,"b":2,"c":3})", R"({"a":4,"b":5})", R"({"a":6,"b":7})"}, "-SS"},
        ShapeCase{"parts_at_a_middle_key",
                  {R"({"a":1,"b":2,"c":3,"d":4})", R"({"a":5,"c":6,"d":7})", R"({"a":8,"b":9,"x":0,"c":1,"d":2})",
                   R"({"a":3,"b":4,"c":5,"d":6})"},
                  "-ssS"},
        // Each parts from the last one's shape after the key they share,
        // and adds its own keys, some of them read from the growing table.
        ShapeCase{"parting_objects_grow_the_table",
                  [] {
                    std::vector<std::string> elements;
                    for (int i = 0; i < 64; ++i) {
                      const std::string n = std::to_string(i);
                      elements.push_back(R"({"id":)" + n + R"(,"member_)" + n + R"(":{}})");
                    }
                    return elements;
                  }(),
                  "--" + [] {
                    std::string shaped;
                    for (int i = 1; i < 64; ++i) shaped += "s-";
                    return shaped;
                  }()},
        ShapeCase{"kinds_sharing_their_first_keys",
                  {R"({"id":1,"kind":"a","a":1})", R"({"id":2,"kind":"b","b":[]})", R"({"id":3,"kind":"c","c":{}})",
                   R"({"id":4,"kind":"a","a":1})", R"({"id":5,"kind":"b","b":[]})", R"({"id":6,"kind":"c","c":{}})"},
                  "-ss-SSS-"},
        ShapeCase{"member_now_and_then_past_the_shape",
                  {R"({"id":1,"n":2})", R"({"id":1,"n":2,"extra":3})", R"({"id":1,"n":2})", R"({"id":1,"n":2,"extra":3})"},
                  "-sSS"},
        // Parted after its first key, it holds every key that follows,
        // even those another shape would go on with.
        ShapeCase{"keys_of_its_own_after_parting",
                  {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3,"d":4})", R"({"a":5,"x":6,"c":7,"d":8})",
                   R"({"a":9,"b":1,"c":2,"d":3})"},
                  "-ssS"},
        ShapeCase{"repeated_key_after_its_shape", {R"({"a":1,"b":2})", R"({"a":3,"b":4,"a":5})", R"({"b":6,"a":7})"},
                  "-s-"}));

// Keys as the tape holds them: a plain tiny string's tag, then its bytes.
std::string tape_key(const std::string& key) { return static_cast<char>(0xC0 + key.size()) + key; }

std::optional<std::uint16_t> add_keys(ShapeTable& table, const std::vector<std::string>& names) {
  std::vector<std::string> held;
  for (const std::string& name : names) held.push_back(tape_key(name));
  const std::vector<std::string_view> keys(held.begin(), held.end());
  return table.add(keys);
}

TEST(ShapeTableTest, FindsEachSequenceOfKeysAndTheLatestShapeThatGoesOnFromSomeOfThem) {
  ShapeTable table;
  const auto a_b = add_keys(table, {"a", "b"});
  const auto a_c = add_keys(table, {"a", "c"});
  const auto a = add_keys(table, {"a"});
  const auto longest = add_keys(table, {"0123456789abcdef", "x"});
  ASSERT_TRUE(a_b && a_c && a && longest);
  EXPECT_EQ(std::set<std::uint16_t>({*a_b, *a_c, *a, *longest}).size(), 4u);
  EXPECT_EQ(table.size(), 4u);
  // The same keys again are the same shape, and the latest of "a".
  EXPECT_EQ(add_keys(table, {"a", "c"}), a_c);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.continuing({}, 0, tape_key("a")), a_c);
  EXPECT_EQ(table.continuing({}, 0, tape_key("0123456789abcdef")), longest);
  EXPECT_EQ(table.continuing({}, 0, tape_key("b")), std::nullopt);
  EXPECT_EQ(table.continuing({}, 0, tape_key("0123456789abcdeg")), std::nullopt);
  // After its first keys, a shape goes on as the latest with the next one.
  EXPECT_EQ(table.continuing(tape_key("a"), 1, tape_key("b")), a_b);
  EXPECT_EQ(table.continuing(tape_key("a"), 1, tape_key("c")), a_c);
  EXPECT_EQ(table.continuing(tape_key("a"), 1, tape_key("d")), std::nullopt);
  EXPECT_EQ(table.continuing(tape_key("a") + tape_key("b"), 2, tape_key("x")), std::nullopt);
  EXPECT_EQ(table.continuing(tape_key("0123456789abcdef"), 1, tape_key("x")), longest);
  EXPECT_EQ(table.keys_of(*longest, 2), tape_key("0123456789abcdef") + tape_key("x"));
  // A shape's keys, one after another, as they were added.
  ASSERT_EQ(table.key_count(*a_b), 2u);
  const auto* key = reinterpret_cast<const char*>(table.first_key(*a_b));
  EXPECT_EQ(std::string(key, 4), tape_key("a") + tape_key("b"));
}

TEST(ShapeTableTest, KeepsTheLatestShapeOfSomeKeysWhenItOutgrowsItsFewShapes) {
  // Up to a few shapes are looked at one by one, more through a table made
  // when the table outgrows them: the latest of some keys stays the latest.
  ShapeTable table;
  const auto a_b = add_keys(table, {"a", "b"});
  const auto a_c = add_keys(table, {"a", "c"});
  ASSERT_TRUE(add_keys(table, {"x"}) && add_keys(table, {"y"}) && a_b && a_c);
  EXPECT_EQ(table.continuing({}, 0, tape_key("a")), a_c);
  EXPECT_EQ(add_keys(table, {"a", "b"}), a_b);
  EXPECT_EQ(table.continuing({}, 0, tape_key("a")), a_b);
  for (const char* key : {"z", "w", "v"}) {
    ASSERT_TRUE(add_keys(table, {key}));
    EXPECT_EQ(table.continuing({}, 0, tape_key("a")), a_b) << key;
    EXPECT_EQ(table.continuing(tape_key("a"), 1, tape_key("c")), a_c) << key;
    EXPECT_EQ(table.continuing({}, 0, tape_key(key)), table.size() - 1) << key;
  }
  EXPECT_EQ(add_keys(table, {"a", "c"}), a_c);
  EXPECT_EQ(table.continuing({}, 0, tape_key("a")), a_c);
}

TEST(ShapeTableTest, KeepsFindingShapesAsItsIndexGrowsUntilItIsFull) {
  ShapeTable table;
  std::vector<std::uint16_t> shapes;
  for (std::size_t i = 0; i < ShapeTable::kMaxShapes; ++i) {
    const auto shape = add_keys(table, {"k", std::to_string(i)});
    ASSERT_TRUE(shape.has_value());
    shapes.push_back(*shape);
    // One added before, found again whatever the index's size.
    if (i + 1 < ShapeTable::kMaxShapes) {
      ASSERT_EQ(add_keys(table, {"k", std::to_string(i / 2)}), shapes[i / 2]) << i;
    }
  }
  EXPECT_TRUE(table.full());
  // A full table takes no more shapes and finds none.
  EXPECT_EQ(add_keys(table, {"k", "new"}), std::nullopt);
  EXPECT_EQ(add_keys(table, {"k", "1"}), std::nullopt);
  EXPECT_EQ(table.size(), ShapeTable::kMaxShapes);
}

TEST(ShapeTableTest, KeepsOneCopyOfEachShape) {
  // Two kinds of event in turn, and one of them now and then with an extra
  // member: three shapes, however many events.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i != 0) text += ",";
    text += i % 2 == 0 ? R"({"type":"stock","sku":)" + std::to_string(i) + "}"
                       : R"({"id":)" + std::to_string(i) + R"(,"kind":"paid")" + (i % 5 == 0 ? R"(,"note":"x"})" : "}");
  }
  text += "]";
  const auto document = read_document(text);
  ASSERT_TRUE(document.has_value());
  std::size_t shaped = 0;
  const ShapeTable* shapes = nullptr;
  document->root().for_each_element([&](Node element) {
    if (!element.is_shaped_object()) return;
    ++shaped;
    shapes = element.shapes();
  });
  ASSERT_NE(shapes, nullptr);
  EXPECT_EQ(shapes->size(), 3u);
  // Only the objects that part from their guess keep their keys.
  EXPECT_GT(shaped, 2700u);
}

TEST(ShapeTableTest, HoldsABoundedNumberOfShapes) {
  // Each new shape is followed by an object of one before, so the table
  // goes on taking shapes up to its bound.
  std::string text = "[";
  for (std::size_t i = 0; i < ShapeTable::kMaxShapes + 100; ++i) {
    text += "{\"k" + std::to_string(i) + "\":1},{\"k" + std::to_string(i / 2) + "\":2},";
  }
  // Once the table is full, objects keep their keys: one of a shape the
  // table took, and one it had no room for.
  text += "{\"k" + std::to_string(ShapeTable::kMaxShapes - 1) + "\":1},{\"k" +
          std::to_string(ShapeTable::kMaxShapes + 50) + "\":1}]";
  const auto document = read_document(text);
  ASSERT_TRUE(document.has_value());
  std::vector<Node> elements;
  document->root().for_each_element([&](Node element) { elements.push_back(element); });
  ASSERT_NE(elements.back().shapes(), nullptr);
  EXPECT_EQ(elements.back().shapes()->size(), ShapeTable::kMaxShapes);
  EXPECT_FALSE(elements[elements.size() - 2].is_shaped_object());
  EXPECT_FALSE(elements.back().is_shaped_object());
  EXPECT_EQ(document_text(elements[elements.size() - 2]), "{\"k" + std::to_string(ShapeTable::kMaxShapes - 1) + "\":1}");
  EXPECT_EQ(document_text(elements.back()), "{\"k" + std::to_string(ShapeTable::kMaxShapes + 50) + "\":1}");
}

TEST(ShapeTableTest, StopsTakingShapesThatAreSeldomTakenAgain) {
  // Objects with keys of their own, and one in four of the shape of the
  // first: too few objects of a known shape, so the table stops at its
  // trial size. Those that follow keep their keys, and read the same.
  std::string text = "[";
  const std::size_t count = 2 * ShapeTable::kTrialShapes;
  for (std::size_t i = 0; i < count; ++i) {
    text += i % 4 == 3 ? std::string(R"({"a":1,"b":2},)") : "{\"k" + std::to_string(i) + "\":1,\"b\":2},";
  }
  text += R"({"a":3,"b":4}])";
  const auto document = read_document(text);
  ASSERT_TRUE(document.has_value());
  std::vector<Node> elements;
  document->root().for_each_element([&](Node element) { elements.push_back(element); });
  ASSERT_EQ(elements.size(), count + 1);
  ASSERT_NE(elements.back().shapes(), nullptr);
  EXPECT_TRUE(elements.back().shapes()->full());
  EXPECT_EQ(elements.back().shapes()->size(), ShapeTable::kTrialShapes);
  EXPECT_TRUE(elements[7].is_shaped_object());
  EXPECT_FALSE(elements.back().is_shaped_object());
  EXPECT_EQ(document_text(elements.back()), R"({"a":3,"b":4})");
  EXPECT_EQ(document_text(elements[count - 2]), "{\"b\":2,\"k" + std::to_string(count - 2) + "\":1}");

  // As many objects of known shapes as there are shapes: the table goes on.
  text = "[";
  for (std::size_t i = 0; i < count; ++i) text += "{\"k" + std::to_string(i) + R"(":1},{"a":1,"b":2},)";
  text += R"({"z":1}])";
  const auto repeating = read_document(text);
  ASSERT_TRUE(repeating.has_value());
  const ShapeTable* shapes = nullptr;
  repeating->root().for_each_element([&](Node element) {
    if (element.is_shaped_object()) shapes = element.shapes();
  });
  ASSERT_NE(shapes, nullptr);
  EXPECT_FALSE(shapes->full());
  EXPECT_EQ(shapes->size(), count + 2);
}

}  // namespace
}  // namespace qw::json
