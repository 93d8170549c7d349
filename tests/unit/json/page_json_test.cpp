// Reading what a page sends: a page's engine writes a lone UTF-16 surrogate
// of a broken string as a \u escape, which strict JSON refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/json.hpp"
#include "runtime/page_json.hpp"

namespace {

struct PageJsonCase {
  std::string_view text;
  std::string_view expected_name; // UTF-8 of the "name" field
};

TEST(PageJson, LoneSurrogatesReadAsReplacementCharacter) {
  const PageJsonCase cases[] = {
      {R"({"name":"Ph\ud800c"})", "Ph\xEF\xBF\xBD" "c"},
      {R"({"name":"\uD800"})", "\xEF\xBF\xBD"},
      {R"({"name":"tail \udbff"})", "tail \xEF\xBF\xBD"},
      {R"({"name":"\udc00 head"})", "\xEF\xBF\xBD head"},
      // A high half followed by another high half: both are lone.
      {R"({"name":"\ud800\ud801"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A low half after an escaped backslash is still alone.
      {R"({"name":"\\\udc00"})", "\\\xEF\xBF\xBD"},
      // Pairs stay the character they make.
      {R"({"name":"\ud83d\ude00 ok"})", "\xF0\x9F\x98\x80 ok"},
      {R"({"name":"\ud83d\ude00\ud83d"})", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      // "\\ud800" is a backslash and the letters, not an escape.
      {R"({"name":"\\ud800"})", "\\ud800"},
      {R"({"name":"An Nguyễn"})", "An Nguyễn"},
  };
  for (const auto& c : cases) {
    auto r = runtime::parse_page_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(r->at("name").get<std::string>(), c.expected_name) << c.text;
  }
}

TEST(PageJson, KeysAndNestedValuesAreMendedToo) {
  auto r = runtime::parse_page_json(R"({"cmd":"bridge_result","args":{"id":"x","ok":true,"data":[{"n\ud800":"a\udfff"}]}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& item = r->at("args").at("data").at(0);
  EXPECT_EQ(item.at("n\xEF\xBF\xBD").get<std::string>(), "a\xEF\xBF\xBD");
}

TEST(PageJson, OtherFaultsAreStillRefused) {
  EXPECT_FALSE(runtime::parse_page_json(R"({"name":"\u12"})").has_value());
  EXPECT_FALSE(runtime::parse_page_json(R"({"name":)").has_value());
  // The strict reader of everything else keeps refusing lone surrogates.
  EXPECT_FALSE(runtime::parse_json(R"({"name":"\ud800"})").has_value());
}

} // namespace
