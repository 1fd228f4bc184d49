/*
 * Fixes the JSON layer's error texts, value descriptions and written output to the character. The
 * parse tests hand text to json::parse and compare the error or the values that come back. The
 * write tests build a Record or drive a Writer and compare the resulting text. json::compact is
 * the yardstick for the Writer, so a change to the escaping or layout of one has to be made in
 * both.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirovane {
namespace {

// The text is a std::string because one case, the 200 brackets, is built at run time.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, FailuresNameTheProblemAndItsPlace) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"\n\n  {", "EOF while parsing an object at line 3 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      // Columns count characters, not bytes.
      {"\"\xC3\xA9\" x", "trailing characters at line 1 column 5"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    const auto parsed = json::parse(c.text);
    // Has to stop the test, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(JsonParse, ReadsValuesWithTheirNumberKinds) {
  const auto v = json::parse(
      " {\"big\": 18446744073709551615, \"neg\": -1, \"frac\": 1.5, \"e\": \"\\ud83d\\ude00\\n\", \"b\": [true, null]} ");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  // This is the largest 64-bit unsigned number. It does not fit a signed integer and would lose
  // digits in a double, so the exact match shows that it passed through neither.
  EXPECT_EQ((*v)["big"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*v)["neg"].is_number_integer());
  EXPECT_TRUE((*v)["frac"].is_number_float());
  EXPECT_EQ((*v)["e"].get<std::string>(), "\xF0\x9F\x98\x80\n");
  // The keys come out sorted, b first, and not in the order of the input, where big comes first.
  EXPECT_EQ(json::compact(*v), "{\"b\":[true,null],\"big\":18446744073709551615,\"e\":\"😀\\n\",\"frac\":1.5,\"neg\":-1}");
}

TEST(JsonParse, RepeatedKeyInAFreeValueKeepsTheLast) {
  const auto v = json::parse("{\"a\":1,\"a\":2}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"].get<int>(), 2);
}

// A number's kind follows from how it is written: 2.0 and 1e20 are floating point although their
// values are whole. Strings are shown with their quotes escaped again.
TEST(JsonDescribe, NamesTheKindOfValueFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e20", "floating point `1e20`"},
      {"2.0", "floating point `2.0`"},
      {"\"x\\\"y\"", "string \"x\\\"y\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, described] : cases) {
    const auto v = json::parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(json::describe(*v), described) << text;
  }
  EXPECT_EQ(json::invalid_type(json::Value("x"), "struct CloudSession"),
            "invalid type: string \"x\", expected struct CloudSession");
}

// A Record keeps its keys in the order they were added, so name comes before empty_object here.
// Empty containers stay on one line.
TEST(JsonWrite, PrettyLayoutHasTwoSpacesRawUtf8AndNoFinalLineFeed) {
  json::Record r;
  r["name"] = "Caf\xC3\xA9 \"q\"";
  r["empty_object"] = json::Record::object();
  r["empty_array"] = json::Record::array();
  r["nested"] = json::Record{{"z", 1}};
  EXPECT_EQ(json::pretty(r),
            "{\n  \"name\": \"Caf\xC3\xA9 \\\"q\\\"\",\n  \"empty_object\": {},\n  \"empty_array\": [],\n"
            "  \"nested\": {\n    \"z\": 1\n  }\n}");
}

TEST(JsonWrite, WriterWritesWhatCompactWritesOfTheSameRecord) {
  // Every byte that needs an escape, bytes that are not UTF-8 (replaced as compact() does),
  // DEL and non-ASCII characters that stay as they are, and nesting with empty containers.
  std::string controls;
  // Appended one by one because the first of them is NUL, which would end a C string literal's
  // text.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::string strings[] = {"",      "plain", "q\"uote\\back/slash", controls, "del\x7F",
                                 "Caf\xC3\xA9 \xE2\x80\xAE \xF0\x9F\x93\x84", "bad \xC3 \xFF\xFE end",
                                 "\xED\xA0\x80 surrogate"};
  for (const std::string& text : strings) {
    json::Record record;
    // The text serves as key and as value, so the escaping of both is compared.
    record[text] = text;
    record["list"] = json::Record::array({text, std::uint64_t{0}, std::uint64_t{18446744073709551615u}, true, nullptr});
    record["empty"] = json::Record::object();
    record["none"] = json::Record::array();
    json::Writer w;
    // The calls must follow the order in which the record was filled, since the two texts are
    // compared as they stand.
    w.begin_object().key(text).string(text).key("list").begin_array().string(text).number(0);
    w.number(18446744073709551615u).boolean(true).null().end_array();
    w.key("empty").begin_object().end_object().key("none").begin_array().end_array().end_object();
    EXPECT_EQ(w.take(), json::compact(record)) << text;
  }
  json::Writer w;
  // raw() puts in finished JSON as it is, but it still counts as an element, so a comma follows it
  // before the empty object.
  w.begin_array().raw(R"({"a":[1]})").begin_object().end_object().end_array();
  EXPECT_EQ(w.take(), R"([{"a":[1]},{}])");
}

}  // namespace
}  // namespace mirovane
