#pragma once
// One logged-in Zalo account "a1" with an open view and a fake page, an
// output folder, and helpers to read what the exports wrote and emitted.
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/contacts.hpp"
#include "export_cmd/export_cmd.hpp"
#include "lib/api.hpp"
#include "queue/gate.hpp"
#include "settings/settings.hpp"
#include "unit/bridge/fixture.hpp"

namespace et {

using runtime::json;
using support::PageReply;

inline std::string slurp(const std::filesystem::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e.add_row("a1", "zalo", "logged_in");
    page = e.shell.attach_page("zalo-a1");
    e.open_view("a1");
    page->on("status", PageReply::ok(json{{"loggedIn", true}, {"host", "chat.zalo.me"}}));
    out = e.dir / "out";
    std::filesystem::create_directories(out);
  }

  // (phase, done, total, note or "") of every "export-progress".
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> progress() {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> v;
    for (const auto& p : e.shell.events().payloads("export-progress"))
      v.emplace_back(p["phase"].get<std::string>(), p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>(),
                     p["note"].is_null() ? std::string() : p["note"].get<std::string>());
    return v;
  }

  void set_pin(const std::string& pin) {
    e.st().with_db([&](db::Connection& c) { return settings::kv_set(c, "a1", "hidden_pin", pin); });
  }

  void add_contacts(const std::vector<records::Contact>& rows) {
    auto r = e.st().with_db([&](db::Connection& c) { return db::replace_contacts(c, "a1", rows); });
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  static records::Contact contact(std::string id, std::string kind, std::string name, bool hidden = false) {
    records::Contact c;
    c.account_id = "a1";
    c.id = std::move(id);
    c.kind = std::move(kind);
    c.name = std::move(name);
    c.hidden = hidden;
    return c;
  }

  bool idle() { return !e.st().export_running.load() && !queue::is_account_busy(e.st().gate, "a1"); }

  // Sends a command as the UI does, without waiting for its answer.
  void send_command(const std::string& cmd, json args) {
    lib::invoke_handler(e.st(), {cmd, std::move(args), false, "ui"}, [](lib::Answer) {});
  }

  // Callers waiting for account a1's gate now.
  std::size_t gate_waiters() {
    for (const auto& a : queue::snapshot(e.st().gate).accounts)
      if (a.account_id == "a1") return a.waiting.size();
    return 0;
  }

  // Waits (in real time) until an export is held up where a cancel case
  // puts it: at a call of `unanswered` beyond the `asked` ones made before,
  // or, with none, in the gate's queue.
  bool held_up(const char* unanswered, std::size_t asked) {
    return support::eventually(
        [&] { return unanswered ? page->calls(unanswered).size() > asked : gate_waiters() == 1; });
  }

  // After a cancelled export: behind a holder, it left the gate's queue and
  // the holder still has the page (and lets go of it here); at an
  // unanswered call, the page's late answer is dropped. Then the export
  // slot and the gate are free.
  void expect_left_clean(std::optional<queue::GateGuard>& holder, const char* unanswered) {
    if (holder) {
      EXPECT_EQ(gate_waiters(), 0u);
      EXPECT_TRUE(queue::is_account_busy(e.st().gate, "a1")) << "the holder keeps the page";
      holder->release();
    } else {
      EXPECT_TRUE(late_answer_is_dropped(unanswered));
    }
    EXPECT_TRUE(idle());
  }

  // Whether, among the scripts evaluated in the view from index `from` on,
  // the page was told to stop its work ("cancelTask") before the export let
  // go of it (the busy overlay cleared; needs the gate's busy notifier).
  bool stopped_before_release(std::size_t from) {
    const auto scripts = page->scripts();
    std::optional<std::size_t> stop, release;
    for (std::size_t i = from; i < scripts.size(); ++i) {
      if (!stop && scripts[i].find("\"cancelTask\"") != std::string::npos) stop = i;
      if (!release && scripts[i].find("setBusy({\"busy\":false") != std::string::npos) release = i;
    }
    return stop && release && *stop < *release;
  }

  // Answers "cancelTask" from now on and notes in `busy_at_stop`, for each,
  // whether the account's page was still held when the stop came.
  void note_stops() {
    page->on("cancelTask", [this](const support::BridgeCall&) {
      busy_at_stop.push_back(queue::is_account_busy(e.st().gate, "a1"));
      return PageReply::ok(true);
    });
  }

  // Answers the newest call of `method` as the page would, late; true when
  // that answer was dropped as one for an unknown id.
  bool late_answer_is_dropped(const std::string& method) {
    const auto calls = page->calls(method);
    if (calls.empty()) return false;
    const std::string id = calls.back().id;
    bt::LogCapture log("accounts");
    (void)accounts::bridge_result(e.st(), "zalo-a1", id, true, json::object());
    return log.count("bridge_result for unknown id " + id) == 1;
  }

  bt::Env e;
  std::shared_ptr<support::FakePage> page;
  std::filesystem::path out;
  std::vector<bool> busy_at_stop;
};

} // namespace et
