/*
 * Pins the exact output of two text scanners, one filling an int32_t array and one a string array,
 * including what they make of spaces, nesting and unclosed lists. Table rows drive the broad
 * cases: each output array is prefilled with a marker, scanned into, then compared over its full
 * length, so a stray write fails as surely as a wrong value. Separate tests cover capacity,
 * non-positive lengths and the t7x_ entry points.
 */
#include "args/list_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

struct IntCase {
  const char* text;
  // Expected entries from index 0; the rest of the eight-element array must still hold the fill
  // value, so a row can list at most eight.
  std::vector<int32_t> written;
};

class IntListTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntListTest, WritesOneEntryPerCommaOrClosingBracket) {
  const IntCase& c = GetParam();
  const std::string text = c.text;
  // Poison the array so that entries written and entries left alone can be told apart.
  std::vector<int32_t> values(8, 0x5a5a5a5a);
  readJsonArray1(text.data(), static_cast<int32_t>(text.size()), values.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (i < c.written.size()) {
      EXPECT_EQ(values[i], c.written[i]) << "entry " << i << " of " << text;
    } else {
      EXPECT_EQ(values[i], 0x5a5a5a5a) << "entry " << i << " of " << text << " should be untouched";
    }
  }
}

// Spaces, signs and points are folded in like digits, as value * 10 + (character - '0'). In "[1,
// 2]" the space gives 32 - 48 = -16, then -160 + 2 = -158; "[-5]" gives -3, then -30 + 5 = -25.
// "[12345678901]" wraps modulo 2^32 to -539222987. A number with no comma or bracket behind it is
// not written, so "[1,0,1" yields two entries.
INSTANTIATE_TEST_SUITE_P(Texts, IntListTest,
                         ::testing::Values(IntCase{"[1,0,1]", {1, 0, 1}}, IntCase{"[0,10]", {0, 10}},
                                           IntCase{"[007]", {7}}, IntCase{"[]", {0}}, IntCase{"[1, 2]", {1, -158}},
                                           IntCase{"[ 1, 2 ]", {-159, -1596}}, IntCase{"[-5]", {-25}},
                                           IntCase{"[1.5]", {85}}, IntCase{"[[1]]", {431, 0}},
                                           IntCase{"[1,2],[3]", {1, 2, 0, 3}}, IntCase{"[1,0,1", {1, 0}},
                                           IntCase{"1,0,1", {0, 0}}, IntCase{"[12345678901]", {-539222987}},
                                           IntCase{"[1,0,1]\n", {1, 0, 1}}, IntCase{"", {}}));

struct StringCase {
  const char* text;
  int32_t count;
  std::vector<std::string> entries;
};

class StringListTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringListTest, CollectsBetweenTheQuotes) {
  const StringCase& c = GetParam();
  const std::string text = c.text;
  // A non-empty fill lets an entry written as "" be told from one never written.
  std::vector<std::string> strings(8, "untouched");
  EXPECT_EQ(readJsonPathStr(text.data(), static_cast<int32_t>(text.size()), strings.data(), strings.size()), c.count)
      << text;
  for (size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(strings[i], i < c.entries.size() ? c.entries[i] : "untouched") << "entry " << i << " of " << text;
  }
}

// Quotes are dropped by position, not recognised: an entry loses its first and last character.
// After the comma in ["a", "b"] the span is space, quote, b, quote, which leaves "b with its
// opening quote. Commas split even inside quotes, and escapes stay as spelled.
INSTANTIATE_TEST_SUITE_P(Texts, StringListTest,
                         ::testing::Values(StringCase{R"(["a","b"])", 2, {"a", "b"}}, StringCase{"[]", 0, {}},
                                           StringCase{R"([""])", 1, {""}},
                                           StringCase{R"(["a","b",])", 3, {"a", "b", ""}},
                                           StringCase{R"(["a", "b"])", 2, {"a", "\"b"}},
                                           StringCase{R"([ "a" ])", 1, {"\"a\""}},
                                           StringCase{R"(["a,b"])", 2, {"", ""}}, StringCase{"[a,b]", 2, {"", ","}},
                                           StringCase{R"(["a")", 0, {}}, StringCase{R"("a","b")", 1, {""}},
                                           StringCase{R"([["a"]])", 2, {"\"a", ""}},
                                           StringCase{R"(["C:\\x","\u00e9"])", 2, {R"(C:\\x)", R"(\u00e9)"}},
                                           StringCase{"[\"caf\xc3\xa9/n\"]", 1, {"caf\xc3\xa9/n"}}));

TEST(ListCapacity, SurplusEntriesAreDroppedButCounted) {
  const std::string strings = R"(["a","b","c","d"])";
  // One element more than the capacity of 2 passed below, to catch a write past it; the returned
  // count still covers all four entries.
  std::string out[3] = {"", "", ""};
  EXPECT_EQ(readJsonPathStr(strings.data(), static_cast<int32_t>(strings.size()), out, 2), 4);
  EXPECT_EQ(out[0], "a");
  EXPECT_EQ(out[1], "b");
  EXPECT_EQ(out[2], "");

  const std::string ints = "[1,2,3,4,5]";
  int32_t values[3] = {9, 9, 9};
  readJsonArray1(ints.data(), static_cast<int32_t>(ints.size()), values, 2);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 9);
}

TEST(ListCapacity, NonPositiveLengthDoesNothing) {
  std::string out[1] = {"x"};
  int32_t values[1] = {7};
  // The length argument alone decides: the text holds an entry, yet 0 and -3 both return 0 and
  // leave the output as it was.
  EXPECT_EQ(readJsonPathStr("[\"a\"]", 0, out, 1), 0);
  EXPECT_EQ(readJsonPathStr("[\"a\"]", -3, out, 1), 0);
  readJsonArray1("[1]", -1, values, 1);
  EXPECT_EQ(out[0], "x");
  EXPECT_EQ(values[0], 7);
}

TEST(ListForwarders, RecorderNamesUseTheSameScanners) {
  const std::string text = "[1,0,1]";
  int32_t a[3] = {0}, b[3] = {0};
  readJsonArray1(text.data(), 7, a, 3);
  t7x_readJsonArray1(text.data(), 7, b, 3);
  EXPECT_EQ(std::vector<int32_t>(a, a + 3), std::vector<int32_t>(b, b + 3));
  std::string s[2];
  // 9 is the full length of the literal, closing bracket included; without that bracket the last
  // entry would not be collected.
  EXPECT_EQ(t7x_readJsonPathStr(R"(["x","y"])", 9, s, 2), 2);
  EXPECT_EQ(s[1], "y");
}

}  // namespace
}  // namespace extract
