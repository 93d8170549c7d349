// Group members against a fake page: the listing, the members export with
// its name fill and id-only rows (file byte for byte), the stops, and the
// cancel command; the commands' wiring through the dispatcher.
#include "unit/export_cmd/fixture.hpp"

#include "bridge/bridge.hpp"
#include "queue/gate.hpp"
#include "queue/notifier.hpp"
#include "support/files.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using et::json;
using et::PageReply;
using et::slurp;
using records::GroupMember;

// Builds one member as the page would send it. uid and avatar are JSON values, so passing nullptr
// sends a null, which is how a member whose id the page could not read is made.
json member(json uid, std::string name, std::string role = "member", bool me = false, bool is_friend = false,
            json avatar = nullptr) {
  return json{{"uid", uid}, {"name", name}, {"avatar", avatar}, {"role", role}, {"me", me}, {"isFriend", is_friend}};
}

// The outcome of a listing or an export as one text ("ok" or the error).
asio::awaitable<std::string> listing_error(app::AppState& state) {
  // The value is dropped and only success or the error text is kept. That gives this helper and
  // export_error the same return type, which lets the timeout test pick one of them in a single
  // conditional expression.
  auto r = co_await export_cmd::list_group_members(state, "a1", "g3000000001", "Nhóm");
  co_return r ? std::string("ok") : r.error();
}
asio::awaitable<std::string> export_error(app::AppState& state, export_cmd::MembersRequest req) {
  auto r = co_await export_cmd::export_group_members(state, std::move(req));
  co_return r ? std::string("ok") : r.error();
}

// Every request made here is for account a1 and the same group. Tests that need another target,
// folder or account change the request from req() before they run it.
class Members : public et::ExportTest {
 protected:
  // Leaving with_ids out is a case of its own: it stands for a caller that did not choose, and the
  // export then asks the page for ids just as it does for true.
  export_cmd::MembersRequest req(std::optional<bool> with_ids = std::nullopt) {
    return {"a1", "g3000000001", "Nhóm Bán Hàng", out.string(), with_ids};
  }
  export_cmd::Result<records::MembersExportResult> run(export_cmd::MembersRequest r) {
    // Drives the coroutine to its end and returns its result. Tests that must act while the export
    // is still waiting use e.start instead.
    return e.run(export_cmd::export_group_members(e.st(), std::move(r)));
  }
  // The stamp is written out, so this path holds only while the fixture's clock stands at that
  // minute. Exports of this group within one test therefore share one file name, and the later one
  // replaces the earlier.
  std::filesystem::path csv() { return out / "members_Nhóm Bán Hàng_2026-03-02_0005.csv"; }
};

// Follows one reply through all the steps: names matched against the saved friends, rows added for
// ids that came without a name, the counts in the result, and the bytes of the file.
TEST_F(Members, ExportFillsFriendIdsAddsIdOnlyRowsAndWritesTheFile) {
  // Each contact tests one rule of the name fill. "Lan" belongs to one friend, so its id can be
  // used; "Trùng" belongs to two, so neither id may be chosen; "Ẩn" has an "h:" key in place of a
  // user id; and "Chủ" is a group, not a person.
  add_contacts({contact("5001", "friend", "Lan"), contact("5002", "friend", "Trùng"),
                contact("5003", "friend", "Trùng"), contact("h:Ẩn", "friend", "Ẩn", true),
                contact("g77", "group", "Chủ")});
  // The second "Lan" is not marked as a friend, so it must not receive 5001 although the name
  // matches. In memberIds, 100 is already listed and 5001 has just been filled in, so neither adds
  // a row. 200 appears twice and both stay, and 300 takes its friend mark from friendIds. 5002 is
  // only in friendIds and adds nothing.
  page->on("groupMembers",
           PageReply::ok(json{{"opened", nullptr}, {"total", nullptr}, {"restricted", true},
                              {"members", json::array({member("100", "Chủ", "owner", false, true, "https://a/1.jpg"),
                                                       member(nullptr, "Lan", "member", false, true),
                                                       member(nullptr, "Trùng", "member", false, true),
                                                       member(nullptr, "Lan"),
                                                       member(nullptr, "Ẩn", "member", false, true),
                                                       member("101", "Tôi", "admin", true, true)})},
                              {"memberIds", json::array({"100", "5001", "200", "200", "300"})},
                              {"friendIds", json::array({"300", "5002"})}}));
  auto r = run(req());
  ASSERT_TRUE(r.has_value()) << r.error();
  // Nine rows are six named members plus three id-only ones. Six rows have an id: 100, 5001, 101,
  // 200, 200 and 300. The page's null total stays empty and is not replaced by the row count.
  EXPECT_EQ(*r, (records::MembersExportResult{out.string(), csv().string(), 9, 6, 3, std::nullopt, true}));
  // The option was left out, yet withIds goes to the page as true. The target has no "h:" prefix,
  // so the chat is not hidden and no PIN is sent.
  EXPECT_EQ(page->calls("groupMembers")[0].params,
            (json{{"query", "Nhóm Bán Hàng"}, {"targetId", "g3000000001"}, {"hidden", false}, {"hiddenPin", nullptr},
                  {"withIds", true}, {"maxMembers", 5000}}));
  // The shared tail of each row from the comma after the note cell onwards. A row without a note
  // therefore shows two commas in a row before the group name.
  const std::string g = ",Nhóm Bán Hàng,g3000000001,";
  EXPECT_EQ(slurp(csv()), "\xEF\xBB\xBFSTT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar\r\n"
                          "1,Chủ,100,Trưởng nhóm,Có," + g + "https://a/1.jpg\r\n"
                          "2,Lan,5001,Thành viên,Có," + g + "\r\n"
                          "3,Trùng,,Thành viên,Có," + g + "\r\n"
                          "4,Lan,,Thành viên,Không," + g + "\r\n"
                          "5,Ẩn,,Thành viên,Có," + g + "\r\n"
                          "6,Tôi,101,Phó nhóm,Có,Tôi" + g + "\r\n"
                          "7,,200,Thành viên,Không,Chỉ có ID (Zalo không hiện tên)" + g + "\r\n"
                          "8,,200,Thành viên,Không,Chỉ có ID (Zalo không hiện tên)" + g + "\r\n"
                          "9,,300,Thành viên,Có,Chỉ có ID (Zalo không hiện tên)" + g + "\r\n");
  EXPECT_TRUE(idle());
  // The note under which the export held the gate is still in the gate's history after the
  // release.
  EXPECT_EQ(queue::snapshot(e.st().gate).history.front().note, "Đang xuất thành viên nhóm");
  EXPECT_EQ(e.shell.events().count("export-progress"), 0u);
}

// The three requests write to the same file name, so the file read after the loop is the one from
// the last, hidden target.
TEST_F(Members, ReplyGroupIdTotalAndIdsChoice) {
  page->on("groupMembers", PageReply::ok(json{{"groupId", "g-from-page"}, {"total", 1234},
                                              {"members", json::array({member("1", "A")})}}));
  // The PIN is set for every case, so the null expected for the plain targets shows that it is
  // sent only with a hidden chat.
  set_pin("9999");
  const struct {
    std::optional<bool> with_ids;
    std::string target;
    bool ids_sent, hidden;
  } cases[] = {{std::nullopt, "g1", true, false}, {true, "g1", true, false}, {false, "h:Nhóm ẩn", false, true}};
  for (const auto& c : cases) {
    auto rq = req(c.with_ids);
    rq.target_id = c.target;
    // Spaces around the folder are cut off before it is used, and the result reports the trimmed
    // path.
    rq.out_dir = " " + out.string() + " ";
    auto r = run(rq);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dir, out.string());
    EXPECT_EQ(r->total, 1234);
    const auto p = page->calls("groupMembers").back().params;
    EXPECT_EQ(p["withIds"], c.ids_sent);
    EXPECT_EQ(p["hidden"], c.hidden);
    EXPECT_EQ(p["hiddenPin"], c.hidden ? json("9999") : json(nullptr));
  }
  // The group id in the file is the one the page reported. The requested target was "h:Nhóm ẩn",
  // which does not get into the column.
  EXPECT_NE(slurp(csv()).find(",Nhóm Bán Hàng,g-from-page,"), std::string::npos);
}

// Rows from the page come first and id-only rows fill what is left of 5000. With 4998 members
// there is room for two, so "a" and "b" get in, in order, and "c" and "d" are dropped.
TEST(MemberRows, IdOnlyRowsStopAtTheLimit) {
  records::BridgeMembers reply;
  reply.members.resize(4998, GroupMember{});
  // The members get numeric ids so that none equals one of the four letters. An id that is already
  // listed would add no row and spoil the count.
  for (std::size_t i = 0; i < reply.members.size(); ++i) reply.members[i].uid = std::to_string(i);
  reply.member_ids = {"a", "b", "c", "d"};
  auto rows = export_cmd::build_member_rows(reply, {});
  EXPECT_EQ(rows.id_only, 2u);
  EXPECT_EQ(rows.rows.size(), 5000u);
  EXPECT_EQ(rows.rows.back().uid, "b");
  // The list is now full by itself, so no id-only row may be added.
  reply.members.resize(5000);
  EXPECT_EQ(export_cmd::build_member_rows(reply, {}).id_only, 0u);
}

// The stops in the order the export meets them: a folder that is not one, an unknown account, an
// error or a cancel reported by the page, and a reply that cannot be decoded.
TEST_F(Members, FailuresLeaveNoFileAndFreeTheSlot) {
  // A plain file standing where a folder is asked for. It is also the only entry that may be left
  // in the output folder at the end.
  std::ofstream(out / "f") << "x";
  struct Case {
    std::string out_dir, account;
    // An empty answer marks a case that must fail before the page is asked anything.
    std::optional<PageReply> answer;
    std::string error;
  } cases[] = {
      {(out / "f").string(), "a1", std::nullopt, "Thư mục không tồn tại: " + (out / "f").string()},
      {out.string(), "nobody", std::nullopt, "Không tìm thấy tài khoản"},
      {out.string(), "a1", PageReply::fail("Error: đây không phải nhóm (không thấy nút thành viên)"),
       "Error: đây không phải nhóm (không thấy nút thành viên)"},
      {out.string(), "a1", PageReply::fail("Error: Đã huỷ"), "Error: Đã huỷ"},
      {out.string(), "a1", PageReply::ok(json{{"members", "x"}}),
       "đọc danh sách thành viên: invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    page->on("groupMembers", c.answer.value_or(PageReply::fail("not to be called")));
    // The page keeps its calls across the cases, so only the difference from this count belongs to
    // the present one.
    const auto before = page->calls().size();
    auto rq = req();
    rq.out_dir = c.out_dir;
    rq.account_id = c.account;
    auto r = run(rq);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    if (!c.answer) {
      EXPECT_EQ(page->calls().size(), before);
    }
    // Checked after each case, since a slot kept by one failure would make the next case fail for
    // the wrong reason.
    EXPECT_TRUE(idle());
  }
  EXPECT_EQ(et::names_in(out), (std::vector<std::string>{"f"}));
}

TEST_F(Members, AStopMadeWhileThePageAnsweredStillStops) {
  // cancel_export does not reach the page by itself; the export asks the
  // page to stop before it lets go of it
  page->on("groupMembers", [&](const support::BridgeCall&) {
    // The flag is set directly and not through a command, so the one cancelTask counted below can
    // only come from the export. The reply itself is a good one, which shows that the flag is
    // looked at again after the answer.
    e.st().export_cancel.store(true);
    return PageReply::ok(json{{"members", json::array({member("1", "A")})}});
  });
  page->on("cancelTask", PageReply::ok(true));
  auto r = run(req());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Đã huỷ xuất thành viên");
  EXPECT_TRUE(et::names_in(out).empty());
  EXPECT_EQ(page->calls("cancelTask").size(), 1u);
  EXPECT_TRUE(idle());
}

// "Huỷ" wherever the export waits: behind another automation that holds the
// page, for a page that never becomes ready, for a member read that is
// never answered. The export ends at once with its cancel text, writes no
// file, leaves the gate's queue and forgets its page call; a read given up
// is stopped on the page before the page is let go.
TEST_F(Members, CancelEndsTheExportWhereverItWaits) {
  queue::set_notifier(e.st().gate, queue::busy_notifier(e.st()));
  struct Case {
    const char* name;
    // When set, another guard takes the gate of a1 first, so the export waits in the queue and
    // never reaches the page.
    bool behind_holder;
    const char* unanswered; // the page method that never answers, if any
    const char* cancel;     // the command the user's "Huỷ" sends
  };
  const Case cases[] = {
      {"behind another automation", true, nullptr, "cancel_members_export"},
      {"page never ready", false, "status", "cancel_members_export"},
      {"member read, cancel_members_export", false, "groupMembers", "cancel_members_export"},
      {"member read, cancel_export", false, "groupMembers", "cancel_export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answers are set again in each round because the round before may have left one of these
    // methods silent.
    page->on("status", PageReply::ok(json{{"loggedIn", true}, {"host", "chat.zalo.me"}}));
    page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A")})}}));
    page->on("cancelTask", PageReply::ok(true));
    // Has to come after the ordinary answers, as it replaces one of them.
    if (c.unanswered) page->on(c.unanswered, PageReply::silence());
    // Declared outside the condition so that the guard outlives it and still holds the gate while
    // the export queues and is cancelled.
    std::optional<queue::GateGuard> holder;
    if (c.behind_holder) holder = e.run(queue::acquire(e.st().gate, "a1", "Đang gửi tin nhắn theo lịch"));
    // Calls add up over the rounds, so both counts are taken before the export starts and compared
    // by difference later.
    const auto asked = page->calls(c.unanswered ? c.unanswered : "status").size();
    const auto stops = page->calls("cancelTask").size();

    auto f = e.start(export_cmd::export_group_members(e.st(), req()));
    // The cancel may only be sent once the export really sits at the wait under test. Sent
    // earlier, it would test a different stop.
    ASSERT_TRUE(held_up(c.unanswered, asked));
    // Marks where the scripts of this cancel begin, so that the order of stop and release is
    // judged on those alone.
    const auto scripts_before = page->scripts().size();
    send_command(c.cancel, json{{"accountId", "a1"}});
    // Waits with a limit, so an export that ignores the cancel fails the test instead of hanging
    // it in f.get().
    ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5))) << "the export still runs after the cancel";
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Đã huỷ xuất thành viên");
    EXPECT_TRUE(et::names_in(out).empty());
    ASSERT_TRUE(support::eventually([&] { return e.pending_calls() == 0; })); // the cancel command's own call too
    expect_left_clean(holder, c.unanswered);
    // The method name is turned into a std::string because comparing two const char pointers would
    // compare addresses, not text.
    if (c.unanswered && std::string(c.unanswered) == "groupMembers") {
      // the page was told to stop reading before the export let go of it
      EXPECT_TRUE(stopped_before_release(scripts_before));
    } else {
      // only the cancel command asks the page (it runs beside the export)
      const std::size_t expected = std::string(c.cancel) == "cancel_members_export" ? 1 : 0;
      EXPECT_TRUE(support::eventually([&] { return page->calls("cancelTask").size() - stops == expected; }));
    }
  }
  // the account is not wedged: the next export writes its file
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A")})}}));
  // The last round silenced only groupMembers, so status still gives its ready answer here.
  auto r = run(req());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(std::filesystem::exists(r->csv));
}

// Runs the export and the listing through the same timeout, because both read members from the
// page and both must stop that read before they release it.
TEST_F(Members, AReadCutOffByItsTimeoutStopsThePageBeforeItIsReleased) {
  page->on("groupMembers", PageReply::silence());
  note_stops();
  const std::string timeout = bridge::timeout_text(1800, "groupMembers");
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "export");
    auto f = e.start(listing ? listing_error(e.st()) : export_error(e.st(), req()));
    // The fake clock may only be moved once the timeout is pending. The limit is 1800 seconds,
    // hence 1,800,000 ms.
    ASSERT_TRUE(e.sleeper.wait_for_pending(1));
    EXPECT_EQ(e.sleeper.requested().back(), 1'800'000u);
    e.sleeper.advance_ms(1'800'000);
    EXPECT_EQ(f.get(), timeout);
    const auto calls = page->calls();
    // The stop must be the very last call and directly follow the read it ends. At least two calls
    // are required first, so that the index size() - 2 is valid.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].method, "groupMembers");
    EXPECT_EQ(calls.back().method, "cancelTask");
    EXPECT_TRUE(calls.back().params.is_null());
    EXPECT_TRUE(idle());
  }
  // One entry for each pass of the loop, each noted at the moment cancelTask arrived.
  EXPECT_EQ(busy_at_stop, (std::vector<bool>{true, true})); // sent while the page was still held

  // a page that fails by itself is not sent a cancel
  page->on("groupMembers", PageReply::fail("Error: đây không phải nhóm (không thấy nút thành viên)"));
  ASSERT_FALSE(run(req()).has_value());
  // Still the two stops from the timeouts above; the page's own failure added none.
  EXPECT_EQ(page->calls("cancelTask").size(), 2u);
}

TEST_F(Members, AFailedWriteKeepsTheEarlierFileOfTheSameName) {
  json members = json::array();
  // The avatar addresses alone make these 2000 rows larger than 60,000 bytes, so the write is sure
  // to run into the cap of 20480.
  for (int i = 0; i < 2000; ++i)
    members.push_back(member(std::to_string(100000000 + i), "Thành viên số " + std::to_string(i), "member", false,
                             false, "https://s120-ava-talk.zadn.vn/" + std::to_string(i) + ".jpg"));
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A")})}}));
  // A small export goes first, without the cap, to put a good file under the name the failing one
  // will use.
  ASSERT_TRUE(run(req()).has_value());
  const std::string earlier = slurp(csv());
  page->on("groupMembers", PageReply::ok(json{{"members", members}}));
  // Declared outside the block so that the cap is lifted before the checks below read files and
  // report.
  export_cmd::Result<records::MembersExportResult> r;
  {
    support::FileSizeCap cap(20480);
    r = run(req());
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ghi csv: File too large");
  EXPECT_EQ(slurp(csv()), earlier);
  // A single entry means that no half-written or temporary file stayed beside the earlier one.
  EXPECT_EQ(support::entries(out), (std::vector<std::string>{csv().filename().string()}));
  EXPECT_TRUE(idle());
}

TEST_F(Members, FourByteLettersInTheGroupNameExport) {
  std::string name;
  // 57 letters of four bytes make 228 bytes. With "members_" (8), the stamp and its underscore
  // (16) and ".csv" (4) the name would be 256 bytes, one more than a file name may have.
  for (int i = 0; i < 57; ++i) name += "\xF0\x9D\x90\x80";
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A")})}}));
  auto rq = req();
  rq.target_name = name;
  auto r = run(rq);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto leaf = std::filesystem::path(r->csv).filename().string();
  EXPECT_LE(leaf.size(), 255u);
  EXPECT_TRUE(leaf.starts_with("members_\xF0\x9D\x90\x80")) << leaf;
  EXPECT_TRUE(leaf.ends_with("_2026-03-02_0005.csv")) << leaf;
  // Only the file name is shortened; the group cell in the file keeps all 57 letters.
  EXPECT_NE(slurp(r->csv).find(",1,Thành viên,Không,," + name + ",g3000000001,"), std::string::npos);
}

// Five members go in and two come out: "B" has no id, "3" has no name and "4" is the account
// itself. The id 9 from memberIds has no name either and is not listed.
TEST_F(Members, ListingKeepsNamedMembersWithIds) {
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A", "owner"), member(nullptr, "B"),
                                                                       member("3", ""), member("4", "Tôi", "admin", true),
                                                                       member("5", "E", "member", false, true)})},
                                              {"memberIds", json::array({"9"})}}));
  e.st().export_running.store(true); // the listing neither takes nor tests the export slot
  auto r = e.run(export_cmd::list_group_members(e.st(), "a1", "g3000000001", "Nhóm"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].uid, "1");
  EXPECT_EQ((*r)[1].uid, "5");
  EXPECT_EQ(page->calls("groupMembers")[0].params["withIds"], true);
  EXPECT_EQ(queue::snapshot(e.st().gate).history.front().note, "Đang đọc thành viên nhóm");
  // Still set, so the listing did not clear a flag that belongs to a running export.
  EXPECT_TRUE(e.st().export_running.load());

  // A group in which no member can be listed gives an empty list, not an error.
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member(nullptr, "B")})}}));
  r = e.run(export_cmd::list_group_members(e.st(), "a1", "g3000000001", "Nhóm"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  r = e.run(export_cmd::list_group_members(e.st(), "zz", "g1", "Nhóm"));
  EXPECT_EQ(r.error(), "Không tìm thấy tài khoản");
}

// Checks the argument names and the JSON of the answers as the caller of the commands sees them,
// from the command name to the reply text.
TEST_F(Members, CommandsThroughTheDispatcher) {
  page->on("groupMembers", PageReply::ok(json{{"members", json::array({member("1", "A", "owner", false, false,
                                                                              "https://a/x.jpg")})}}));
  auto list = libtest::call(e.st(), "list_group_members",
                            json{{"accountId", "a1"}, {"groupId", "g1"}, {"groupName", "N"}});
  ASSERT_TRUE(list.answer.has_value()) << list.answer.error();
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(*list.answer,
            R"([{"uid":"1","name":"A","avatar":"https://a/x.jpg","role":"owner","me":false,"isFriend":false}])");

  // A null withIds is accepted as an option left out. The withIds in the answer is something else:
  // the number of rows that have an id.
  auto ex = libtest::call(e.st(), "export_group_members",
                          json{{"accountId", "a1"}, {"targetId", "g1"}, {"targetName", "N"}, {"outDir", out.string()},
                               {"withIds", nullptr}});
  ASSERT_TRUE(ex.answer.has_value()) << ex.answer.error();
  const auto path = (out / "members_N_2026-03-02_0005.csv").string();
  EXPECT_EQ(*ex.answer, runtime::dump(runtime::ojson{{"dir", out.string()}, {"csv", path}, {"members", 1},
                                                     {"withIds", 1}, {"idOnly", 0}, {"total", nullptr},
                                                     {"restricted", false}}));

  page->on("exportConversation", PageReply::fail("Error: x"));
  auto conv = libtest::call(e.st(), "export_conversation",
                            json{{"accountId", "a1"}, {"targetId", "1"}, {"targetName", "N"}, {"outDir", out.string()}});
  ASSERT_FALSE(conv.answer.has_value());
  EXPECT_EQ(conv.answer.error(), "Error: x");
  // No limit was given in the request, so this is the default of the conversation export.
  EXPECT_EQ(page->calls("exportConversation")[0].params["maxMessages"], 2000);

  // the cancel answers null, also for an account whose window is closed
  e.add_row("a2", "zalo", "logged_in");
  auto cancel = libtest::call(e.st(), "cancel_members_export", json{{"accountId", "a2"}});
  ASSERT_TRUE(cancel.answer.has_value());
  EXPECT_EQ(*cancel.answer, "null");
  // The stop flag is one for the whole state and not one for each account, so it is set even
  // though a2 has no page to ask.
  EXPECT_TRUE(e.st().export_cancel.load());
}

} // namespace
