// Normalisation, keyword splitting, rule matching and media previews.
#include <gtest/gtest.h>

#include "autoreply/autoreply.hpp"

namespace {

using autoreply::match_rule;
using autoreply::normalize_text;

// Fills only the fields on which matching is tested; account, reply and cooldown keep their
// defaults. Every rule gets the id "r", so tests that tell rules apart must set their own.
records::AutoReply rule(std::string keywords, std::string mode, std::string scope = "all", bool enabled = true) {
  records::AutoReply r;
  r.id = "r";
  r.keywords = std::move(keywords);
  r.match_mode = std::move(mode);
  r.scope = std::move(scope);
  r.enabled = enabled;
  return r;
}

TEST(NormalizeText, CollapsesWhiteSpaceTrimsAndLowerCases) {
  // Lower-casing depends on context and can lengthen the text: "İ" becomes two code points, and a
  // sigma takes its final form only at the end of a word. The literal with \xff is split before
  // "B" because B is a hex digit and would be read as part of the escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Giá  BAO nhiêu", "giá bao nhiêu"},
      {"  \t Xin\n\nCHÀO \r\n", "xin chào"},
      {"ĐẶT HÀNG", "đặt hàng"},
      {"\u00a0A\u3000B\u2028", "a b"},       // Unicode white space
      {"a\u200bb", "a\u200bb"},               // a zero-width space is not white space
      {"", ""},
      {" \t\n ", ""},
      {"İ", "i\u0307"},                        // full lower-casing, not per character
      {"ΟΔΟΣ ΣΑ", "οδος σα"},                  // final sigma at the end of a word
      {"a\xff" "B", "a\uFFFD" "b"},           // an invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

TEST(SplitKeywords, SplitsAtLineBreaksCommasAndSemicolons) {
  using V = std::vector<std::string>;
  // The keywords come back normalised: the spaces around "phí vận chuyển" are trimmed while those
  // inside stay.
  EXPECT_EQ(autoreply::split_keywords("giá, ship;  phí vận chuyển"), (V{"giá", "ship", "phí vận chuyển"}));
  // Empty pieces are dropped, so the run of separators after "ba" adds nothing, and the \r of a
  // Windows line ending leaves no trace.
  EXPECT_EQ(autoreply::split_keywords("Một\nHAI\r\nba,,; ,\n"), (V{"một", "hai", "ba"}));
  EXPECT_EQ(autoreply::split_keywords(" , ;\n "), V{});
  EXPECT_EQ(autoreply::split_keywords(""), V{});
}

TEST(MatchRule, ModesOnTheExamples) {
  // A keyword counts only where no letter or digit touches it, in "starts" mode at its end as
  // well. For "aa" in "aaa aa", position 0 is followed by an "a" and position 1 is preceded by
  // one, so the match is found at position 4.
  struct Case {
    std::string keywords, mode, text;
    bool match;
  } cases[] = {
      // contains: whole words, Vietnamese letters count as letters
      {"giá", "contains", "Giá  BAO nhiêu", true},
      {"giá", "contains", "giá bao nhiêu?", true},
      {"giá", "contains", "hỏi giá.", true},
      {"giá", "contains", "giảm giábán", false},
      {"giá", "contains", "giáo viên", false},
      {"giá", "contains", "tỷgiá", false},
      {"giá", "contains", "giábán rồi hỏi giá", true}, // a later occurrence is tried
      {"ship", "contains", "phí ship2 ship", true},
      {"ship", "contains", "ship2", false},             // digits count too
      {"phí vận chuyển", "contains", "Cho hỏi PHÍ   vận chuyển?", true},
      {"aa", "contains", "aaa aa", true},               // the search moves one character on
      {"aa", "contains", "aaa", false},
      // starts
      {"xin chào", "starts", "xin chào shop", true},
      {"xin chào", "starts", "Xin Chào", true},
      {"xin chào", "starts", "xin chàoo", false},
      {"xin chào", "starts", "xin chào, shop", true},
      {"chào", "starts", "à chào shop", false},
      // exact
      {"ok", "exact", "ok", true},
      {"ok", "exact", "  OK \n", true},
      {"ok", "exact", "ok shop", false},
      {"ok", "exact", "okay", false},
      // several keywords: any of them
      {"giá, ship; phí", "contains", "hỏi phí", true},
      {"giá, ship; phí", "contains", "hỏi đường", false},
      // an unknown mode matches as "contains"
      {"giá", "fuzzy", "hỏi giá", true},
  };
  // Scope "all" and a fixed kind leave keywords, mode and text as the only things that decide.
  for (const auto& c : cases)
    EXPECT_EQ(match_rule(rule(c.keywords, c.mode), "friend", c.text), c.match)
        << c.mode << " '" << c.keywords << "' on '" << c.text << "'";
}

TEST(MatchRule, ScopeEnabledAndEmptyText) {
  EXPECT_TRUE(match_rule(rule("giá", "contains", "all"), "group", "giá"));
  EXPECT_TRUE(match_rule(rule("giá", "contains", "group"), "group", "giá"));
  EXPECT_FALSE(match_rule(rule("giá", "contains", "group"), "friend", "giá"));
  EXPECT_FALSE(match_rule(rule("giá", "contains", "friend"), "group", "giá"));
  EXPECT_FALSE(match_rule(rule("giá", "contains", "friend"), "Friend", "giá")) << "kind compared exactly";
  EXPECT_FALSE(match_rule(rule("giá", "contains", "all", false), "friend", "giá")) << "disabled";
  EXPECT_FALSE(match_rule(rule("giá", "contains"), "friend", "   ")) << "empty text";
  // " , " splits into no keywords, and such a rule must match nothing instead of everything.
  EXPECT_FALSE(match_rule(rule(" , ", "contains"), "friend", "giá")) << "no keyword";
}

// The whole normalised text must equal one of these entries, so the brackets matter: "ảnh" is in
// the set while "[ảnh]" is not.
TEST(IsMediaPreview, TheTwentySixTextsAfterNormalising) {
  const char* media[] = {"gif",        "file",           "link",          "ảnh",
                         "video",      "tệp",            "voice",         "[gif]",
                         "[file]",     "[link]",         "sticker",       "[video]",
                         "[sticker]",  "vị trí",         "hình ảnh",      "[vị trí]",
                         "danh thiếp", "cuộc gọi",       "nhắc hẹn",      "bình chọn",
                         "[hình ảnh]", "[danh thiếp]",   "tin nhắn thoại", "cuộc gọi video",
                         "[tin nhắn thoại]", "cuộc gọi thoại"};
  for (const char* m : media) EXPECT_TRUE(autoreply::is_media_preview(m)) << m;
  // Case and spacing are levelled first: "  Cuộc   gọi VIDEO " becomes "cuộc gọi video".
  for (const char* m : {"[Hình ảnh]", "[File]", "  Cuộc   gọi VIDEO "})
    EXPECT_TRUE(autoreply::is_media_preview(m)) << m;
  // Near misses. A real message may begin or end with a media word, as "ảnh đẹp quá" and "gửi
  // file" do, and must still be open to an answer.
  for (const char* m : {"", "ảnh đẹp quá", "[ảnh]", "gửi file", "stickers", "hình"})
    EXPECT_FALSE(autoreply::is_media_preview(m)) << m;
}

TEST(EnabledRules, KeepsEnabledInOrder) {
  auto a = rule("a", "exact"), b = rule("b", "exact", "all", false), c = rule("c", "exact");
  // rule() gives every rule the same id, so distinct ones are set here to make the order visible.
  a.id = "a", b.id = "b", c.id = "c";
  // The order must survive the filter, because the first matching rule is the one that answers.
  auto got = autoreply::enabled_rules({a, b, c});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "a");
  EXPECT_EQ(got[1].id, "c");
}

} // namespace
