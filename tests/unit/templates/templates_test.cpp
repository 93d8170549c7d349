// Templates: save checks and identity, listing order, the quick-reply push
// into open pages, preview.
#include <gtest/gtest.h>

#include "db/accounts.hpp"
#include "support/scripted_random.hpp"
#include "templates/templates.hpp"
#include "unit/bridge/fixture.hpp"

namespace {

// Each test gets its own Env, and the tests count on finding no templates and no recorded scripts
// in it at the start. Time comes from the Env's clock, so a test moves updated_at by advancing
// that clock.
class Templates : public ::testing::Test {
 protected:
  templates::Result<records::Template> save(std::optional<std::string> id, std::string name, std::string text,
                                            std::optional<std::vector<std::string>> images = std::nullopt,
                                            std::optional<bool> split = std::nullopt, std::string account = "a1") {
    return templates::save_template(e.st().db, e.shell, {account, id, name, text, images, split}, e.clock.now_secs());
  }
  // Keeps only the quick-reply pushes among the scripts evaluated into one view. Nothing here
  // clears the record, so the counts add up over a test.
  std::vector<std::string> chips(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& s : e.shell.evals(label))
      if (s.find("setQuickReplies") != std::string::npos) out.push_back(s);
    return out;
  }
  bt::Env e;
};

TEST_F(Templates, SaveChecks) {
  auto blank_name = save(std::nullopt, "  ", "Chào");
  ASSERT_FALSE(blank_name.has_value());
  EXPECT_EQ(blank_name.error(), "Đặt tên cho mẫu tin");
  // Blank text together with an empty image list is refused. The next case shows that one image is
  // enough even when the text is empty.
  auto empty = save(std::nullopt, "A", " \n ", std::vector<std::string>{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Mẫu tin chưa có nội dung hoặc ảnh");
  auto image_only = save(std::nullopt, "A", "", std::vector<std::string>{"/x.png"});
  ASSERT_TRUE(image_only.has_value()) << image_only.error();
  EXPECT_EQ(image_only->images, std::vector<std::string>{"/x.png"});
}

TEST_F(Templates, SaveKeepsIdentityOfAnExistingTemplate) {
  auto first = save(std::nullopt, "  Chào  ", "  {Chào|Hi} {name} ");
  ASSERT_TRUE(first.has_value());
  // The name is trimmed, while the text keeps its outer spaces and its {a|b} groups as typed.
  EXPECT_EQ(first->name, "Chào");
  EXPECT_EQ(first->text, "  {Chào|Hi} {name} ");
  EXPECT_FALSE(first->split_images);
  EXPECT_EQ(first->account_id, "a1");

  e.clock.advance_secs(60);
  auto again = save(first->id, "Chào 2", "x", std::nullopt, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->created_at, first->created_at);
  // created_at stays at the first save and only updated_at follows the clock, here 60 seconds
  // later.
  EXPECT_EQ(again->updated_at, first->created_at + 60);
  EXPECT_TRUE(again->split_images);

  // an unknown id, or the id of another account's template, makes a new one
  auto fresh = save(std::string("nope"), "B", "y");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->id, "nope");
  // The id exists but belongs to a1. Saving under a2 must not take over or overwrite that row.
  auto other = save(first->id, "C", "z", std::nullopt, std::nullopt, "a2");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->id, first->id);

  auto list = templates::list_templates(e.st().db, "a1");
  ASSERT_TRUE(list.has_value());
  // Three saves made new rows, but the one under a2 is not listed for a1, which leaves two.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "B");
  EXPECT_EQ((*list)[1].name, "Chào 2");
}

TEST_F(Templates, ListedByNameWithAsciiCaseFolding) {
  // Folding shows in "b" before "Cảm ơn": by plain bytes, C (0x43) would come before b (0x62). "Ưu
  // đãi" starts with a non-ASCII byte and so sorts last.
  for (auto n : {"Ưu đãi", "b", "A", "Cảm ơn"}) ASSERT_TRUE(save(std::nullopt, n, "x").has_value());
  auto list = templates::list_templates(e.st().db, "a1");
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "Cảm ơn", "Ưu đãi"}));
}

TEST_F(Templates, OpenPagesGetTheirChips) {
  e.add_row("a1");
  e.add_row("a2");
  e.open_view("a1");
  e.open_view("a2");
  auto t = save(std::nullopt, "Chào", "Chào {name}");
  ASSERT_TRUE(t.has_value());
  auto a1 = chips("zalo-a1");
  ASSERT_EQ(a1.size(), 1u);
  // The script is compared as text, so the key order id, name, text and the window.__za guard both
  // count.
  EXPECT_EQ(a1[0], "window.__za && window.__za.setQuickReplies([{\"id\":\"" + t->id +
                       "\",\"name\":\"Chào\",\"text\":\"Chào {name}\"}]);");
  EXPECT_TRUE(chips("zalo-a2").empty());

  // a delete refreshes every open page, also when nothing was deleted
  auto n = templates::delete_template(e.st().db, e.shell, "nope");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  // One push from the save and one from this delete. The page of a2 has only the delete's.
  EXPECT_EQ(chips("zalo-a1").size(), 2u);
  EXPECT_EQ(chips("zalo-a2").size(), 1u);
  n = templates::delete_template(e.st().db, e.shell, t->id);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(chips("zalo-a1").back(), "window.__za && window.__za.setQuickReplies([]);");

  // a closed page gets nothing
  templates::push_quick_replies(e.st().db, e.shell, "a3");
  EXPECT_TRUE(e.shell.evals("zalo-a3").empty());
}

TEST_F(Templates, PreviewRendersWithTheGivenClock) {
  support::ScriptedRandom rng;
  // The scripted 1 picks the second alternative, "Xin chào". The date comes from the clock passed
  // in.
  rng.push(1);
  EXPECT_EQ(templates::render_preview("{Chào|Xin chào} {name} - {ngay}", "An", rng, e.clock.now_secs()),
            "Xin chào An - 02/03/2026");
}

} // namespace
