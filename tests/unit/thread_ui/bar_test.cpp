// The conversation bar's page events, what it pushes back into the page,
// and the command that clears an override.
#include <gtest/gtest.h>

#include "accounts/accounts.hpp"
#include "db/contacts.hpp"
#include "db/jobs.hpp"
#include "db/sqlite.hpp"
#include "db/templates.hpp"
#include "records/rows.hpp"
#include "settings/settings.hpp"
#include "thread_ui/thread_ui.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// 2026-12-15 12:00:00 UTC = 19:00 at +07:00.
constexpr std::int64_t kNow = 1765800000;

// One hook call evaluated into the page: method, argument and the
// argument's text as sent (key order included).
struct Hook {
  // Name between the fixed "window.__za." prefix and the opening bracket, for example toast or
  // setThreadInfo.
  std::string method;
  json arg;
  // Kept beside the parsed value so that a test can compare the exact text, where the order of the
  // keys counts.
  std::string text;
};

// Tests call the bar's handler for account a1 and read back what the recording shell was asked to
// do: scripts evaluated into the view "zalo-a1" and events sent to the UI. The clock stands at
// kNow, so stored times can be compared exactly.
class Bar : public ::testing::Test {
 protected:
  void SetUp() override {
    env.clock.set_wall_secs(kNow);
    shell::WebViewSpec spec;
    // The handler is given only "a1" and its hooks are evaluated into the view with this label.
    // Without the view the hooks are dropped, as ClosedViewDropsTheHooks shows.
    spec.label = "zalo-a1";
    ASSERT_TRUE(env.shell.create_webview(spec).has_value());
    // Creating the view is itself a shell call, so it is dropped from the record before the test
    // begins.
    env.shell.clear_calls();
  }
  // The router test installs the bar's hook through a free function and not in this fixture's
  // state. Resetting it here keeps it from reaching later tests in the same process.
  void TearDown() override { accounts::set_page_hooks({}); }

  // The result tells whether the bar took the kind, not whether the work succeeded. Failures show
  // up as toasts.
  bool event(const std::string& kind, const json& payload) {
    return thread_ui::handle_event(*state, "a1", kind, payload);
  }

  // Forgets the shell calls and the UI events so far.
  void clear() {
    env.shell.clear_calls();
    env.shell.events().clear();
  }

  // The page hooks evaluated into "zalo-a1" since the last clear, in order.
  std::vector<Hook> hooks() {
    std::vector<Hook> out;
    const std::string head = "window.__za && window.__za.";
    for (const auto& call : env.shell.calls("eval")) {
      // Scripts for other views are skipped, so a hook sent to the wrong page shows up as a
      // missing one.
      if (call.subject != "zalo-a1") continue;
      const auto s = call.detail.get<std::string>();
      // EXPECT is used because ASSERT returns without a value and does not compile in a function
      // that returns one.
      EXPECT_TRUE(s.starts_with(head) && s.ends_with(");")) << s;
      const auto open = s.find('(', head.size());
      // The length leaves out the opening bracket and the closing ");", three characters in all.
      // For toast({}); that leaves {}, which must parse as JSON by itself.
      const auto arg = s.substr(open + 1, s.size() - open - 3);
      out.push_back({s.substr(head.size(), open - head.size()), json::parse(arg), arg});
    }
    return out;
  }
  std::vector<json> hooks(const std::string& method) {
    std::vector<json> out;
    for (auto& h : hooks())
      if (h.method == method) out.push_back(h.arg);
    return out;
  }
  // The toast as the page should receive it. clearComposer is part of it even when false, and only
  // a successful schedule sends true.
  static json toast(const std::string& text, bool ok, bool clear = false) {
    return json{{"text", text}, {"ok", ok}, {"clearComposer", clear}};
  }

  // Runs f on the state's database, and a database error fails the test with its text. The ASSERT
  // leaves only this helper, so the test body goes on after a failure here.
  template <class F>
  void sql(F&& f) {
    auto r = state->with_db([&](db::Connection& c) { return db::guard([&] { f(c); }); });
    ASSERT_TRUE(r) << r.error();
  }
  // Mostly used to drop a table, which makes the next read or write of it fail with "no such
  // table".
  void exec(const std::string& text) {
    sql([&](db::Connection& c) {
      db::Stmt s(c, text);
      s.run();
    });
  }

  std::optional<records::ThreadAutoreply> override_row(const std::string& target) {
    auto r = state->with_db([&](db::Connection& c) { return db::get_thread_autoreply(c, "a1", target); });
    // A failed read and a missing row both come back as nullopt, so this proves "no row" only
    // while the table exists.
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> note(const std::string& target) {
    auto r = state->with_db([&](db::Connection& c) { return db::get_thread_note(c, "a1", target); });
    return r ? *r : std::nullopt;
  }

  // The bar builds its labels from these values: the rule shows as "giá, ship → Dạ" and the
  // template as mẫu "Chào khách".
  void add_rule_and_template() {
    sql([](db::Connection& c) {
      records::Template t;
      t.id = "t1";
      t.account_id = "a1";
      t.name = "Chào khách";
      t.text = "Chào {name}";
      db::take(db::save_template(c, t));
      records::AutoReply r;
      r.id = "r1";
      r.account_id = "a1";
      r.keywords = "giá, ship";
      r.reply = "Dạ";
      db::take(db::save_auto_reply(c, r));
    });
  }

  // Contact c1 "An", excluded from sends.
  void add_excluded_contact() {
    // The flag has two effects in these tests: thread-open reports excluded as true, and a
    // schedule for c1 alone is refused because no recipient is left.
    sql([](db::Connection& c) {
      records::Contact k;
      k.account_id = "a1";
      k.id = "c1";
      k.kind = "friend";
      k.name = "An";
      db::take(db::replace_contacts(c, "a1", {k}));
      db::take(db::set_contact_excluded(c, "a1", {"c1"}, true));
    });
  }

  libtest::Env env;
  // Declared after env because it is made from it. Members are built in this order and destroyed
  // in reverse, so the state goes before the Env it came from.
  std::shared_ptr<app::AppState> state = env.make_state();
};

TEST_F(Bar, TakesExactlyItsFiveKinds) {
  // The last two differ from a real kind only by a capital letter or a trailing space, so the
  // match has to be exact. A refused kind leaves no script and no event behind.
  for (const char* kind : {"ready", "status", "quick-reply", "members-progress", "Thread-open", "thread-open "})
    EXPECT_FALSE(event(kind, json{{"id", "c1"}})) << kind;
  EXPECT_TRUE(env.shell.calls("eval").empty());
  EXPECT_TRUE(env.shell.events().all().empty());
  // Taken even when there is nothing to do with them.
  for (const char* kind : {"thread-open", "note-save", "autoreply-set"}) EXPECT_TRUE(event(kind, json(nullptr)));
  // An empty id, or an id that is a number and not a string, names no conversation. The event
  // still counts as taken, but nothing is pushed.
  EXPECT_TRUE(event("thread-open", json{{"id", ""}, {"name", "An"}}));
  EXPECT_TRUE(event("thread-open", json{{"id", 12345678}, {"name", "An"}}));
  EXPECT_TRUE(env.shell.calls("eval").empty());
}

TEST_F(Bar, ThreadOpenPushesEverythingTheDatabaseKnows) {
  add_rule_and_template();
  add_excluded_contact();
  // The tags are stored as VIP, then <b>sỉ</b>, and arrive in the opposite order because they are
  // sorted: "<" comes before "V". The markup in the tag and the spaces around the note arrive
  // unchanged.
  sql([](db::Connection& c) {
    db::take(db::set_contact_tag(c, "a1", {"c1"}, "VIP", true));
    db::take(db::set_contact_tag(c, "a1", {"c1"}, "<b>sỉ</b>", true));
    db::take(db::save_thread_note(c, "a1", "c1", "  size M  "));
    db::take(thread_ui::set_override(c, "a1", "c1", "An", "on", "template", "t1", 5));
  });
  records::AccountSettings s;
  s.auto_reply_enabled = true;
  ASSERT_TRUE(settings::save_account_settings(state->db, env.shell, "a1", s));
  // save_account_settings is given the shell too, so whatever it caused is dropped here and the
  // single hook below comes from thread-open.
  clear();

  EXPECT_TRUE(event("thread-open", json{{"id", "c1"}, {"name", "An"}}));
  const auto pushed = hooks();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].method, "setThreadInfo");
  // Key order is part of what the page receives.
  EXPECT_EQ(pushed[0].text,
            R"({"id":"c1","name":"An","note":"  size M  ",)"
            R"("autoReply":{"mode":"on","source":"template","refId":"t1","label":"mẫu \"Chào khách\""},)"
            R"("rules":[{"id":"r1","label":"giá, ship → Dạ"}],"templates":[{"id":"t1","name":"Chào khách"}],)"
            R"("globalOn":true,"excluded":true,"tags":["<b>sỉ</b>","VIP"]})");
}

TEST_F(Bar, ThreadOpenOfAnUnknownConversationAndBrokenReadsFallBack) {
  // The payload has no name and the database has no rows for c9, yet the push carries each field
  // with its empty or default value, so the page need not handle absent ones.
  EXPECT_TRUE(event("thread-open", json{{"id", "c9"}}));
  EXPECT_EQ(hooks("setThreadInfo"),
            (std::vector<json>{json::parse(R"({"id":"c9","name":"","note":"","autoReply":{"mode":"default"},)"
                                           R"("rules":[],"templates":[],"globalOn":false,"excluded":false,"tags":[]})")}));
  clear();
  // With the tables gone the bar's reads fail. It must still push one complete setThreadInfo with
  // defaults, not an error and not silence.
  for (const char* t : {"thread_notes", "thread_autoreply", "auto_replies", "templates", "contacts", "contact_tags"})
    exec(std::string("DROP TABLE ") + t);
  EXPECT_TRUE(event("thread-open", json{{"id", "c9"}, {"name", "B"}}));
  const auto info = hooks("setThreadInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["note"], "");
  EXPECT_EQ(info[0]["autoReply"], (json{{"mode", "default"}}));
  EXPECT_EQ(info[0]["tags"], json::array());
  EXPECT_EQ(info[0]["excluded"], false);
}

TEST_F(Bar, ClosedViewDropsTheHooks) {
  ASSERT_TRUE(env.shell.close_webview("zalo-a1"));
  clear();
  EXPECT_TRUE(event("thread-open", json{{"id", "c1"}}));
  // With an open view this incomplete schedule would have produced a toast. The event is still
  // taken although no page is left to show it.
  EXPECT_TRUE(event("schedule", json{{"id", "c1"}}));
  EXPECT_TRUE(env.shell.calls("eval").empty());
}

TEST_F(Bar, NoteIsStoredAsTypedAndABlankNoteDeletesIt) {
  EXPECT_TRUE(event("note-save", json{{"id", "c1"}, {"name", "An"}, {"text", " giao chiều \n"}}));
  EXPECT_EQ(note("c1"), " giao chiều \n");
  EXPECT_TRUE(hooks().empty()); // the page already shows its own copy
  // Text made of white space alone removes the row instead of storing a blank note, while the
  // spaces around real text are kept.
  EXPECT_TRUE(event("note-save", json{{"id", "c1"}, {"text", " \t\n "}}));
  EXPECT_EQ(note("c1"), std::nullopt);
  EXPECT_TRUE(event("thread-open", json{{"id", "c1"}}));
  EXPECT_EQ(hooks("setThreadInfo").at(0)["note"], "");
  // Without a conversation nothing is stored under an empty id.
  EXPECT_TRUE(event("note-save", json{{"text", "lạc"}}));
  EXPECT_EQ(note(""), std::nullopt);
}

TEST_F(Bar, NoteThatCannotBeStoredComesBackAsAnErrorToast) {
  exec("DROP TABLE thread_notes");
  EXPECT_TRUE(event("note-save", json{{"id", "c1"}, {"text", "x"}}));
  // The toast joins a fixed text with SQLite's own message.
  EXPECT_EQ(hooks("toast"), (std::vector<json>{toast("Không lưu được ghi chú: no such table: thread_notes", false)}));
}

TEST_F(Bar, AutoReplyOverrideByMode) {
  add_rule_and_template();
  // stored_mode is nullopt where no row may be left. The cases run in order on the same
  // conversation, so "default" has the "off" row of the case before it to delete.
  struct Case {
    json payload;
    std::optional<std::string> stored_mode;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {{{"id", "c1"}, {"name", "An"}, {"mode", "on"}, {"source", "rule"}, {"refId", "r1"}}, "on",
       "Đã bật tự trả lời riêng cho An"},
      {{{"id", "c1"}, {"name", "An Ng"}, {"mode", "off"}, {"source", "template"}, {"refId", "t1"}}, "off",
       "Đã tắt tự trả lời cho An Ng"},
      {{{"id", "c1"}, {"name", "An"}, {"mode", "default"}, {"source", "rule"}, {"refId", ""}}, std::nullopt,
       "An: theo luật chung"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.payload.dump());
    // The UI events are cleared as well, which is why exactly one thread-autoreply event is
    // expected in each round.
    clear();
    EXPECT_TRUE(event("autoreply-set", k.payload));
    const auto row = override_row("c1");
    ASSERT_EQ(row.has_value(), k.stored_mode.has_value());
    if (row) {
      const auto text = [&](const char* key) { return k.payload.at(key).get<std::string>(); };
      // The row takes name, source and refId from the payload as sent, also for mode "off", and
      // its time is the clock's kNow.
      EXPECT_EQ(*row, (records::ThreadAutoreply{"a1", "c1", text("name"), *k.stored_mode, text("source"),
                                                 text("refId"), kNow}));
    }
    const auto pushed = hooks();
    // The order matters: first the toast, then the thread info read back after the change, so the
    // bar shows what is stored and not what was asked for.
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].method, "toast");
    EXPECT_EQ(pushed[0].arg, toast(k.toast, true));
    EXPECT_EQ(pushed[1].method, "setThreadInfo");
    EXPECT_EQ(pushed[1].arg["autoReply"]["mode"], k.stored_mode.value_or("default"));
    EXPECT_EQ(env.shell.events().payloads("thread-autoreply"), (std::vector<json>{json{{"accountId", "a1"}}}));
  }
}

TEST_F(Bar, OverrideThatCannotBeStoredIsToldAndTheBarShowsWhatIsStored) {
  exec("DROP TABLE thread_autoreply");
  EXPECT_TRUE(event("autoreply-set", json{{"id", "c1"}, {"name", "An"}, {"mode", "on"}}));
  const auto pushed = hooks();
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0].arg, toast("Không lưu được: no such table: thread_autoreply", false));
  EXPECT_EQ(pushed[1].method, "setThreadInfo");
  EXPECT_EQ(pushed[1].arg["autoReply"], (json{{"mode", "default"}}));
  // Nothing changed in the database, so the UI is not told to reload.
  EXPECT_EQ(env.shell.events().count("thread-autoreply"), 0u);
}

TEST_F(Bar, ScheduleRefusesWhatItCannotSchedule) {
  // 2^63, one more than a signed 64-bit integer can hold. It has to be refused and not wrapped
  // into a negative time.
  const json big = json::parse("9223372036854775808");
  // runAt must be a positive JSON integer: 1765900000.0 is refused although it is whole, and so is
  // the same number as a string. Blank text and an empty or absent id are refused with the same
  // toast.
  const std::vector<json> payloads = {
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", 0}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", -5}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", 1765900000.5}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", 1765900000.0}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", "1765900000"}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", big}},
      {{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}},
      {{"id", "c1"}, {"name", "An"}, {"text", " \n\t "}, {"runAt", 1765900000}},
      {{"id", ""}, {"name", "An"}, {"text", "hẹn"}, {"runAt", 1765900000}},
      {{"name", "An"}, {"text", "hẹn"}, {"runAt", 1765900000}},
  };
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.dump());
    clear();
    EXPECT_TRUE(event("schedule", p));
    EXPECT_EQ(hooks("toast"), (std::vector<json>{toast("Thiếu hội thoại, nội dung hoặc giờ gửi", false)}));
  }
  // clear() leaves the database alone, so the empty list speaks for the whole loop.
  auto batches = state->with_db([](db::Connection& c) { return db::list_batches(c, std::nullopt, 100); });
  ASSERT_TRUE(batches);
  EXPECT_TRUE(batches->empty());
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 0u);
}

TEST_F(Bar, ScheduleMakesOneBatchWithOneJobAndEmptiesTheComposer) {
  // 2026-12-15 13:00:00 UTC is 20:00 on the 15th at +07:00.
  const std::int64_t at = 1765803600;
  // The time is kNow plus 3600 seconds, and 19:00 plus one hour gives the 20:00 in the toast.
  EXPECT_TRUE(event("schedule", json{{"id", "c1"}, {"name", "An"}, {"text", "  Hẹn {anh|chị} tối nay\n"}, {"runAt", at}}));
  EXPECT_EQ(hooks("toast"),
            (std::vector<json>{toast("Đã lên lịch gửi cho An lúc 20:00 15/12 (xem tab Lịch gửi)", true, true)}));
  auto batches = state->with_db([](db::Connection& c) { return db::list_batches(c, std::nullopt, 100); });
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_EQ((*batches)[0].name, "Gửi sau: An");
  auto jobs = state->with_db([](db::Connection& c) { return db::list_jobs(c, std::nullopt, std::nullopt, 100); });
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  const auto& j = (*jobs)[0];
  EXPECT_EQ(j.account_id, "a1");
  EXPECT_EQ(j.target_id, "c1");
  EXPECT_EQ(j.target_name, "An");
  // Stored as typed: spaces and line end stay, and {anh|chị} is not resolved when the job is made.
  EXPECT_EQ(j.text, "  Hẹn {anh|chị} tối nay\n");
  // The jobs' own pacing adds up to half their default gap of 8 s.
  EXPECT_GE(j.run_at, at);
  EXPECT_LE(j.run_at, at + 4);
  EXPECT_EQ(j.status, "pending");
  EXPECT_EQ(j.batch_id, (*batches)[0].id);
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 1u);
}

TEST_F(Bar, ScheduleThatTheJobsRefuseKeepsTheComposer) {
  add_excluded_contact();
  // The time and text are valid here, so the refusal comes from the excluded recipient. The toast
  // leaves clearComposer false, and the typed text is not lost.
  EXPECT_TRUE(event("schedule", json{{"id", "c1"}, {"name", "An"}, {"text", "hẹn"}, {"runAt", kNow + 60}}));
  EXPECT_EQ(hooks("toast"),
            (std::vector<json>{toast("Không lên lịch được: Tất cả người nhận đã chọn đều nằm trong danh sách loại trừ",
                                     false)}));
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 0u);
}

TEST_F(Bar, ExportGoesToTheUiOnlyForAKnownConversation) {
  EXPECT_TRUE(event("export", json{{"id", "c1"}, {"name", "An"}}));
  EXPECT_EQ(env.shell.events().payloads("zalo-export"),
            (std::vector<json>{json{{"accountId", "a1"}, {"targetId", "c1"}, {"name", "An"}}}));
  EXPECT_TRUE(hooks().empty());
  // Without an id the page gets a toast instead. The count below stays at 1, left over from the
  // first export.
  EXPECT_TRUE(event("export", json{{"name", "An"}}));
  EXPECT_EQ(hooks("toast"), (std::vector<json>{toast("Không xác định được hội thoại", false)}));
  EXPECT_EQ(env.shell.events().count("zalo-export"), 1u);
}

TEST_F(Bar, ClearCommandDeletesEmitsAndRefreshesTheBar) {
  // The second override is there to show that clearing c1 leaves the row of c2 alone.
  sql([](db::Connection& c) {
    db::take(thread_ui::set_override(c, "a1", "c1", "An", "on", "rule", "r1", 5));
    db::take(thread_ui::set_override(c, "a1", "c2", "Bảo", "off", "rule", "r1", 6));
  });
  for (const char* target : {"c1", "c1"}) { // the second finds no row and succeeds all the same
    clear();
    auto r = libtest::call(*state, "clear_thread_autoreply", json{{"accountId", "a1"}, {"targetId", target}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, "null");
    EXPECT_EQ(env.shell.events().payloads("thread-autoreply"), (std::vector<json>{json{{"accountId", "a1"}}}));
    const auto pushed = hooks();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].method, "refreshThread");
    // Unlike the bar's own events, the command does not push the thread info. It evaluates
    // refreshThread with null.
    EXPECT_EQ(pushed[0].arg, json(nullptr));
  }
  EXPECT_FALSE(override_row("c1"));
  EXPECT_TRUE(override_row("c2"));

  exec("DROP TABLE thread_autoreply");
  clear();
  auto r = libtest::call(*state, "clear_thread_autoreply", json{{"accountId", "a1"}, {"targetId", "c2"}});
  // The command's error carries the prefix "db: ", which the bar's toasts do not have. On failure
  // neither the event nor the refresh is sent.
  EXPECT_EQ(r.answer.error(), "db: no such table: thread_autoreply");
  EXPECT_TRUE(env.shell.events().all().empty());
  EXPECT_TRUE(hooks().empty());
}

TEST_F(Bar, TheRouterHandsItsKindsToTheBarAndForwardsNothingOfThem) {
  thread_ui::install_page_hook();
  // The router gets the view's label and not the account id. thread-open ends at the bar, while
  // export-progress is none of its kinds and is forwarded as a bridge-event.
  ASSERT_TRUE(accounts::bridge_event(*state, "zalo-a1", "thread-open", json{{"id", "c1"}, {"name", "An"}}));
  EXPECT_EQ(hooks("setThreadInfo").size(), 1u);
  EXPECT_EQ(env.shell.events().count("bridge-event"), 0u);
  ASSERT_TRUE(accounts::bridge_event(*state, "zalo-a1", "export-progress", json{{"phase", "load"}, {"count", 3}}));
  EXPECT_EQ(env.shell.events().count("bridge-event"), 1u);
}

} // namespace
