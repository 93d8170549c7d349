// quorvane-testhost end to end: JSON lines in, answers and events out.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/api.hpp"
#include "runtime/json.hpp"

#include "support/host_process.hpp"
#include "unit/lib/fixture.hpp"

namespace {

std::filesystem::path host_path() { return support::HostProcess::program(); }

// The outcome of one finished host. `status` is the raw wait status from `pclose`, not an exit
// code: 0 means a normal exit with code 0, other values must go through `WIFEXITED` and
// `WEXITSTATUS`, and -1 stays when the command could not be started.
struct Run {
  std::vector<std::string> lines;
  int status = -1;
};

// Feeds `input` to the host and collects its stdout lines.
Run run_host(const std::filesystem::path& data, const std::string& input, const std::string& extra = "") {
  // The input file lies beside the data folder ("data" gives "data.in"), so the harness itself
  // puts nothing into the folder under test. The parent folder must already exist, and a later run
  // on the same folder overwrites the file. The inner block closes the stream, which flushes the
  // text before the host reads it.
  const auto in = data.parent_path() / (data.filename().string() + ".in");
  { std::ofstream(in) << input; }
  // The shell parses this line: the paths are in single quotes and so must not contain one, while
  // `extra` is left unquoted so that it can carry several options or a redirection such as `2>
  // file`. The pipe takes stdout only.
  const std::string cmd = "QUORVANE_LOG=off '" + host_path().string() + "' --data-dir '" + data.string() + "' " +
                          extra + " < '" + in.string() + "'";
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string cur;
  // Reading up to end of file before `pclose` keeps the host from blocking on a full pipe. `c` is
  // an int so that EOF differs from the byte 0xFF. Text after the last newline is dropped, so an
  // unfinished line does not show up in `lines`.
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      r.lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  r.status = ::pclose(p);
  return r;
}

// A file that cannot be opened reads as an empty string, which then fails the caller's search for
// a text.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Gives each test its own root folder, removed afterwards with the database, input files and
// captured stderr in it. Tests that run the host twice rely on both runs getting the same `data`
// path.
class TestHost : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so a host that was not built is reported by its path
  // instead of as a series of empty answers.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(host_path())) << host_path(); }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root = libtest::fresh_dir("host");
  // Must stay declared after `root`, because members are initialised in declaration order. It only
  // names the folder.
  std::filesystem::path data = root / "data";
};

TEST_F(TestHost, AppSettingsOnAFreshDirectory) {
  auto r = run_host(data, "{\"id\":1,\"cmd\":\"app_settings\",\"args\":{}}\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  // Answers are compared as text, so the key order and the compact spacing are part of what is
  // checked.
  EXPECT_EQ(r.lines[0],
            R"({"id":1,"ok":true,"data":{"notifications":true,"preventSleep":true,"closeToTray":true,"autostart":false}})");
  EXPECT_TRUE(std::filesystem::exists(data / "quorvane.db"));
}

TEST_F(TestHost, EventsErrorsPermissionsAndAsyncCalls) {
  const std::string input =
      R"({"id":1,"cmd":"save_app_settings","args":{"settings":{"notifications":false,"preventSleep":true,"closeToTray":true,"autostart":false}}})"
      "\n"
      R"({"id":2,"cmd":"cancel_job","args":{}})"
      "\n"
      R"({"id":3,"cmd":"nope"})"
      "\n"
      R"({"id":4,"cmd":"app_settings","label":"zalo-a1","url":"https://chat.zalo.me/"})"
      "\n"
      R"({"id":5,"cmd":"zalo_call","args":{"accountId":"a1","method":"status","timeoutMs":-1}})"
      "\n"
      R"({"id":6,"advance":60})"
      "\n"
      R"({"id":7,"cmd":"scheduler_info","args":{"accountId":"a1"}})"
      "\n";
  // The pinned clock starts at 00:05 at UTC+7 (17:05 UTC), and the `advance` line with id 6 adds
  // 60 seconds, so the scheduler answer is computed for 00:06.
  auto r = run_host(data, input, "--now 1772384700");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> want = {
      R"({"event":"app-settings-changed","payload":null})",
      R"({"id":1,"ok":true,"data":{"notifications":false,"preventSleep":true,"closeToTray":true,"autostart":false}})",
      R"({"id":2,"ok":false,"error":"invalid args `id` for command `cancel_job`: command cancel_job missing required key id"})",
      R"({"id":3,"ok":false,"error":"Command nope not found"})",
      R"({"id":4,"ok":false,"error":"Command app_settings not allowed by ACL"})",
      R"({"id":5,"ok":false,"error":"invalid args `timeoutMs` for command `zalo_call`: invalid value: integer `-1`, expected u64"})",
      R"({"id":6,"ok":true,"data":null})",
      // 00:06 at UTC+7: inside the default window, but quiet hours are off for a Zalo account
      R"({"id":7,"ok":true,"data":{"accountId":"a1","paused":false,"quietNow":false,"quietEnabled":false,"quietFrom":"22:00","quietTo":"07:00","dailyCap":0,"sentToday":0,"capped":false,"phoneDailyCap":20,"phoneSentToday":0,"phoneCapped":false}})",
  };
  // The async answer (id 5) may come before or after its neighbours.
  std::sort(want.begin(), want.end());
  // Both lists are sorted, so the test checks which lines came out, not their order; the ids still
  // tie each answer to its request.
  auto got = r.lines;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// Ids 1 and 3 ask for the same allowed address. Only the account view's label and page differ, so
// the refusal of id 3 comes from who is calling, not from the address.
TEST_F(TestHost, OpenUrlGoesThroughTheShellsUrlScope) {
  const std::string input =
      R"({"id":1,"native":"open_url","args":{"url":"https://zalo.me/g/abc"}})"
      "\n"
      R"({"id":2,"native":"open_url","args":{"url":"https://example.com/"}})"
      "\n"
      R"({"id":3,"native":"open_url","args":{"url":"https://zalo.me/g/abc"},"label":"zalo-a1","url":"https://chat.zalo.me/"})"
      "\n"
      R"({"id":4,"native":"launch"})"
      "\n";
  auto r = run_host(data, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         R"({"id":1,"ok":true,"data":null})",
                         R"({"id":2,"ok":false,"error":"Not allowed to open url https://example.com/"})",
                         R"({"id":3,"ok":false,"error":"Command plugin:opener|open_url not allowed by ACL"})",
                         R"({"id":4,"ok":false,"error":"Command plugin:launch not found"})",
                     }));
}

// The lines that script an account page, read the notifications and count
// the sleeps: what they accept and how they refuse.
TEST_F(TestHost, PageNotificationAndSleepLines) {
  const std::string input =
      R"({"id":1,"page":"ui","answers":{}})"
      "\n"
      R"({"id":2,"page":"zalo-a1","answers":{"status":{"value":1,"error":"x"}}})"
      "\n"
      R"({"id":3,"page":"zalo-a1","answers":{"status":{"value":{"loggedIn":true}},"sendMessage":null}})"
      "\n"
      R"({"id":4,"page":"zalo-a1","calls":"status"})"
      "\n"
      R"({"id":5,"page":"zalo-a1"})"
      "\n"
      R"({"id":6,"notifications":null})"
      "\n"
      R"({"id":7,"sleeps":null})"
      "\n";
  // Started without `--now`, which is what makes the `sleeps` line fail. Id 3 shows that null is
  // accepted as a scripted answer, and id 4 returns an empty list because nothing has called the
  // page yet.
  auto r = run_host(data, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         R"x({"id":1,"ok":false,"error":"page: an account view label (zalo-...)"})x",
                         R"({"id":2,"ok":false,"error":"a page answer is {\"value\": V}, {\"error\": \"text\"} or null, with \"afterMs\" when late"})",
                         R"({"id":3,"ok":true,"data":null})",
                         R"({"id":4,"ok":true,"data":[]})",
                         R"({"id":5,"ok":false,"error":"page: give \"answers\" or \"calls\""})",
                         R"({"id":6,"ok":true,"data":[]})",
                         R"x({"id":7,"ok":false,"error":"sleeps needs a pinned clock (start with --now)"})x",
                     }));
}

// The engine's report of a refused start page: the view shows the
// Vietnamese page and the status the UI polls says why.
TEST_F(TestHost, RefusedStartPageShowsInTheStatus) {
  // Two host runs share the data folder: the first stores the account, and the second opens it by
  // the id read from the first one's output.
  auto added = run_host(data, R"({"id":1,"cmd":"add_account","args":{"name":"A"}})"
                              "\n");
  std::string id;
  // Event lines carry no top-level `id`, so this picks the command's answer wherever it stands
  // among them; the account's own id is inside `data`.
  for (const auto& l : added.lines)
    if (auto j = runtime::json::parse(l); j.contains("id")) id = j["data"]["id"].get<std::string>();
  ASSERT_FALSE(id.empty());
  // Adjacent literals are joined before `+` is applied, so each `"\n"` belongs to the raw string
  // before it. The view's label is the account id with "zalo-" in front, and both `page_load`
  // lines must use it.
  const std::string input =
      R"({"id":1,"cmd":"open_zalo","args":{"accountId":")" + id + R"("}})" "\n" +
      R"({"id":2,"page_load":{"label":"zalo-)" + id +
      R"(","url":"https://chat.zalo.me/","failure":"connection_refused","detail":"Connection refused"}})" "\n" +
      R"({"id":3,"cmd":"zalo_status","args":{"accountId":")" + id + R"("}})" "\n" +
      R"({"id":4,"page_load":{"label":"zalo-)" + id + R"(","url":"https://chat.zalo.me/","failure":"lost"}})" "\n";
  auto r = run_host(data, input);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], R"({"id":1,"ok":true,"data":null})");
  const auto shown = runtime::json::parse(r.lines[1]);
  EXPECT_NE(shown["data"]["shown"].get<std::string>().find("Không tải được trang Zalo"), std::string::npos);
  const auto status = runtime::json::parse(r.lines[2]);
  EXPECT_EQ(status["data"]["loadError"]["text"],
            "Không tải được trang Zalo: máy chủ chat.zalo.me từ chối kết nối. Tự tải lại sau 5 giây.");
  // A failure word the host does not know is refused, and the message repeats it.
  EXPECT_EQ(r.lines[3], R"({"id":4,"ok":false,"error":"page_load: unknown failure lost"})");
}

TEST_F(TestHost, BadInputLinesGetAClearError) {
  auto r = run_host(data, "not json\n{\"id\":9}\n\n");
  EXPECT_EQ(r.status, 0);
  // Three lines go in and two answers come out: the blank one is skipped without an answer. The
  // first line has no readable id, so only its refusal is checked.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[0].find(R"("ok":false)"), std::string::npos);
  EXPECT_EQ(r.lines[1], R"({"id":9,"ok":false,"error":"input line has no \"cmd\" text"})");
}

// As in the shell: an account view's message with a lone surrogate is read
// with U+FFFD in its place; the UI's own calls stay strict.
TEST_F(TestHost, AccountViewMessagesReadLoneSurrogatesAsReplacementCharacter) {
  auto r = run_host(data,
                    "{\"id\":1,\"cmd\":\"bridge_event\",\"label\":\"zalo-a\",\"url\":\"https://chat.zalo.me/\","
                    "\"args\":{\"kind\":\"probe\",\"payload\":{\"name\":\"An\\ud800\"}}}\n"
                    "{\"id\":2,\"cmd\":\"app_settings\",\"args\":{\"x\":\"\\ud800\"}}\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_NE(r.lines[0].find("\"payload\":{\"name\":\"An\xEF\xBF\xBD\"}"), std::string::npos) << r.lines[0];
  EXPECT_EQ(r.lines[1], R"({"id":1,"ok":true,"data":null})");
  EXPECT_NE(r.lines[2].find("input line is not JSON"), std::string::npos) << r.lines[2];
}

// One running copy per data folder: a second host on the same folder (as the
// same user started again in another desktop session) stops at start with
// the reason and its failed-start status, before it opens the database; the
// job the first one is sending stays as that one left it.
TEST_F(TestHost, ASecondCopyOnTheSameDataFolderRefusesToStart) {
  using runtime::json;
  support::HostProcess first(data, {"--now", "1772384700", "--loops"});
  ASSERT_TRUE(first.running());
  auto acc = first.call("add_account", {{"name", "Shop"}});
  ASSERT_TRUE(acc) << acc.error();
  const std::string account = (*acc)["id"].get<std::string>();
  auto added = first.call("add_jobs", {{"accountId", account},
                                       {"targets", json::array({{{"id", "u1"}, {"name", "An"}}})},
                                       {"text", "Chào"}});
  ASSERT_TRUE(added) << added.error();
  // A pass takes the job (due up to 4 s from now: two passes cover it); it
  // then waits for its page.
  ASSERT_TRUE(first.advance(6));
  // Gives "?" when the call fails or there is not exactly one job, so the wait below goes on
  // polling until its time limit instead of reading a missing row.
  auto status = [&] {
    auto jobs = first.call("list_jobs");
    return jobs && jobs->size() == 1 ? (*jobs)[0]["status"].get<std::string>() : std::string("?");
  };
  ASSERT_TRUE(first.wait_until([&] { return status() == "running"; }, std::chrono::seconds(10)));

  const auto err = root / "second.err";
  // The first host is still running here. The second one's stderr goes to a file through `extra`,
  // because `run_host` collects stdout only.
  auto second = run_host(data, "{\"id\":1,\"cmd\":\"list_jobs\",\"args\":{}}\n", "2> '" + err.string() + "'");
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 1);
  // The message is evaluated only when the check fails, that is when there is at least one line,
  // so `lines[0]` is not read from an empty vector.
  EXPECT_TRUE(second.lines.empty()) << second.lines[0];
  const std::string why = read_all(err);
  EXPECT_NE(why.find(std::string("setup failed: ") + std::string(lib::kDataDirInUse)), std::string::npos) << why;
  EXPECT_NE(why.find(data.string()), std::string::npos) << why;

  // Asked of the first host after the second has exited: a job still running with no error shows
  // that the refused start did not reset or fail it.
  auto jobs = first.call("list_jobs");
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ((*jobs)[0]["status"], "running");
  EXPECT_EQ((*jobs)[0]["error"], nullptr);
  EXPECT_EQ(first.finish(), 0);
}

// The hold goes with the process: a folder whose host was killed starts
// again, although the lock file is still there.
TEST_F(TestHost, AFolderLeftByAKilledCopyStartsAgain) {
  support::HostProcess first(data, {});
  ASSERT_TRUE(first.running());
  // An answered call proves the host had finished starting, and so held the folder, before it is
  // killed.
  ASSERT_TRUE(first.call("app_settings"));
  first.kill();
  // Without this check the restart below would prove nothing: the file must still be there to show
  // that its mere presence does not block a start.
  ASSERT_TRUE(std::filesystem::exists(data / lib::kDataDirLockFile));

  auto again = run_host(data, "{\"id\":1,\"cmd\":\"app_settings\",\"args\":{}}\n");
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_NE(again.lines[0].find(R"("ok":true)"), std::string::npos) << again.lines[0];
}

} // namespace
