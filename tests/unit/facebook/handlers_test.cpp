// The group list commands through the dispatcher: argument keys and positions,
// and the JSON they answer.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "lib/api.hpp"
#include "unit/facebook/groups_fixture.hpp"

namespace {

// Calls a command and waits for its answer (the import answers from the runtime).
lib::Answer dispatch(fbgroups::Env& e, const std::string& cmd, runtime::json args) {
  // The callback shares ownership of the promise, so a reply that arrives after the wait below has
  // given up still finds a live promise to set.
  auto answered = std::make_shared<std::promise<lib::Answer>>();
  auto answer = answered->get_future();
  EXPECT_TRUE(lib::invoke_handler(*e.state, lib::Invocation{cmd, std::move(args), false, "ui"},
                                  [answered](lib::Answer a) { answered->set_value(std::move(a)); }));
  // A command that never answers becomes an error the caller can assert on, instead of hanging the
  // whole test run.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(std::string("no reply"));
  return answer.get();
}

// One group goes through the whole chain. The id returned by the first add is what the import must
// find again and what the delete takes, so the order of the steps matters.
TEST(FbGroupsCommands, ListAddDeleteImportExport) {
  fbgroups::Env e;
  e.fb_account("f1");
  auto added = dispatch(e, "fb_add_groups",
                        {{"accountId", "f1"},
                         {"groups", {{{"fbId", "7"}, {"name", "Bảy"}, {"url", "https://www.facebook.com/groups/7/"},
                                      {"pending", true}, {"meta", ""}}}}});
  ASSERT_TRUE(added) << added.error();
  const auto reply = runtime::json::parse(*added);
  EXPECT_EQ(reply["found"], 1);
  EXPECT_EQ(reply["added"], 1);
  const std::string id = reply["ids"][0].get<std::string>();

  auto list = dispatch(e, "fb_list_groups", {{"accountId", "f1"}});
  ASSERT_TRUE(list);
  // Parsed with the ordered type because the key comparison below is by position as well as by
  // name.
  const auto rows = runtime::ojson::parse(*list);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "accountId", "fbId", "name", "url", "note", "syncedAt", "lastPostedAt",
                                            "createdAt", "privacy", "joined", "source", "members", "postable", "profileId"}));
  EXPECT_EQ(rows[0]["source"], "search");

  auto path = dispatch(e, "fb_export_groups", {{"accountId", "f1"}, {"outDir", e.dir.string()}});
  ASSERT_TRUE(path) << path.error();
  const auto file = runtime::json::parse(*path).get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(file));

  // The exported group is still stored, so reading the file back finds 1, adds 0 and answers with
  // the existing id.
  auto imported = dispatch(e, "fb_import_groups", {{"accountId", "f1"}, {"path", file}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(runtime::json::parse(*imported), runtime::json({{"found", 1}, {"added", 0}, {"ids", {id}}}));

  auto deleted = dispatch(e, "fb_delete_group", {{"accountId", "f1"}, {"id", id}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, "1");

  // An empty selection is refused with an error rather than answered with a count of zero.
  auto empty = dispatch(e, "fb_add_groups", {{"accountId", "f1"}, {"groups", runtime::json::array()}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Chưa chọn nhóm nào");
}

} // namespace
