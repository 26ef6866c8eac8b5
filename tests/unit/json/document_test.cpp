/*
 * Parses short JSON texts and checks the resulting tree through lookups, moves and conversion.
 * Each test gets its Document from one helper and reads it through Nodes, comparing values
 * directly or as written text, where keys come out sorted and a repeated key appears once.
 */
#include "json/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"

namespace qw::json {
namespace {

// A fatal ASSERT needs a void function, so a failed parse is recorded with EXPECT and a null
// document lets the caller go on.
Document read_or_fail(std::string_view text) {
  auto document = read_document(text);
  EXPECT_TRUE(document.has_value()) << text;
  return document ? std::move(*document) : Document::from_value(nullptr);
}

TEST(DocumentTest, LookupFindsTheLastMemberOfAKey) {
  const auto document = read_or_fail(R"({"id":1,"result":{"a":1},"id":2,"x":null})");
  const Node root = document.root();
  ASSERT_TRUE(root.find("id"));
  EXPECT_EQ(root.find("id")->as_unsigned(), 2u);
  ASSERT_TRUE(root.find("x"));
  EXPECT_TRUE(root.find("x")->is_null());
  EXPECT_FALSE(root.find("y"));
  EXPECT_FALSE(root.find("a"));  // members of nested objects are not the root's
}

TEST(DocumentTest, ARootedDocumentOutlivesTheMoveOfItsTape) {
  auto document = read_or_fail(R"({"result":{"structuredContent":{"status":"events","n":-3}}})");
  // Taken before both moves and read again after them, so moving a Document must leave its
  // existing Nodes readable.
  const Node payload = *document.root().find("result")->find("structuredContent");
  Document rooted = std::move(document).rooted_at(payload);
  Document moved = std::move(rooted);
  EXPECT_EQ(document_text(moved.root()), R"({"n":-3,"status":"events"})");
  EXPECT_EQ(document_text(payload), R"({"n":-3,"status":"events"})");
}

TEST(DocumentTest, BoostFormMatchesTheTapeBothWays) {
  const std::string text = R"({"b":[true,false,null,0,18446744073709551615,-9223372036854775808,0.5,"s\u00e9"],"a":{},"b":[[]]})";
  const auto document = read_or_fail(text);
  const auto value = document.root().to_value();
  EXPECT_EQ(document_text(value), document_text(document.root()));
  // The second "b" replaces the first, so [[]] remains; holding one element, it is not empty.
  EXPECT_EQ(document_text(Document::from_value(value).root()), R"({"a":{},"b":[[]]})");
  EXPECT_TRUE(document.root().find("a")->empty());
  EXPECT_FALSE(document.root().find("b")->empty());
}

}  // namespace
}  // namespace qw::json
