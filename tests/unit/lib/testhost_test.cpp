// quorvane-testhost end to end: JSON lines in, answers and events out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/api.hpp"
#include "runtime/json.hpp"

#include "unit/lib/fixture.hpp"

namespace {

std::filesystem::path host_path() {
  std::array<char, 4096> buf{};
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), n > 0 ? n : 0)).parent_path() / "quorvane-testhost";
}

struct Run {
  std::vector<std::string> lines;
  int status = -1;
};

// Feeds `input` to the host and collects its stdout lines.
Run run_host(const std::filesystem::path& data, const std::string& input, const std::string& extra = "") {
  const auto in = data.parent_path() / (data.filename().string() + ".in");
  { std::ofstream(in) << input; }
  const std::string cmd = "QUORVANE_LOG=off '" + host_path().string() + "' --data-dir '" + data.string() + "' " +
                          extra + " < '" + in.string() + "'";
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string cur;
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

std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A host that keeps running while the test talks to it: its input is a pipe
// the test writes lines to, its output goes to a file the test reads.
class LiveHost {
 public:
  LiveHost(const std::filesystem::path& data, const std::filesystem::path& out, std::vector<std::string> extra)
      : out_(out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string exe = host_path().string();
    std::vector<std::string> args = {exe, "--data-dir", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = "QUORVANE_LOG=off";
    char* envp[] = {log.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    in_ = fds[1];
  }
  ~LiveHost() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

  // Sends one call and waits (up to 20 s) for its answer line.
  std::optional<runtime::json> call(const runtime::json& msg) {
    const std::string line = msg.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(read_all(out_));
      for (std::string l; std::getline(lines, l);) {
        auto v = runtime::json::parse(l, nullptr, false);
        if (v.is_object() && v.contains("id") && v["id"] == msg["id"]) return v;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // Ends the input and waits for the exit status.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Ends the host at once, as a crash or `kill -9` would.
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int in_ = -1;
};

class TestHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(host_path())) << host_path(); }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root = libtest::fresh_dir("host");
  std::filesystem::path data = root / "data";
};

TEST_F(TestHost, AppSettingsOnAFreshDirectory) {
  auto r = run_host(data, "{\"id\":1,\"cmd\":\"app_settings\",\"args\":{}}\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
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
  auto got = r.lines;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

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

// The engine's report of a refused start page: the view shows the
// Vietnamese page and the status the UI polls says why.
TEST_F(TestHost, RefusedStartPageShowsInTheStatus) {
  auto added = run_host(data, R"({"id":1,"cmd":"add_account","args":{"name":"A"}})"
                              "\n");
  std::string id;
  for (const auto& l : added.lines)
    if (auto j = runtime::json::parse(l); j.contains("id")) id = j["data"]["id"].get<std::string>();
  ASSERT_FALSE(id.empty());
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
  EXPECT_EQ(r.lines[3], R"({"id":4,"ok":false,"error":"page_load: unknown failure lost"})");
}

TEST_F(TestHost, BadInputLinesGetAClearError) {
  auto r = run_host(data, "not json\n{\"id\":9}\n\n");
  EXPECT_EQ(r.status, 0);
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
  LiveHost first(data, root / "first.out", {"--now", "1772384700", "--loops"});
  ASSERT_TRUE(first.running());
  auto acc = first.call(json{{"id", 1}, {"cmd", "add_account"}, {"args", {{"name", "Shop"}}}});
  ASSERT_TRUE(acc && (*acc)["ok"].get<bool>()) << (acc ? acc->dump() : "no answer");
  const std::string account = (*acc)["data"]["id"].get<std::string>();
  auto added = first.call(json{{"id", 2},
                               {"cmd", "add_jobs"},
                               {"args",
                                {{"accountId", account},
                                 {"targets", json::array({{{"id", "u1"}, {"name", "An"}}})},
                                 {"text", "Chào"}}}});
  ASSERT_TRUE(added && (*added)["ok"].get<bool>()) << (added ? added->dump() : "no answer");
  // The scheduler's first pass takes the job; it then waits for its page.
  ASSERT_TRUE(first.call(json{{"id", 3}, {"advance", 3}}));
  std::string status;
  for (int i = 0; i < 200 && status != "running"; ++i) {
    auto jobs = first.call(json{{"id", 100 + i}, {"cmd", "list_jobs"}, {"args", json::object()}});
    ASSERT_TRUE(jobs);
    status = (*jobs)["data"][0]["status"].get<std::string>();
    if (status != "running") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(status, "running");

  const auto err = root / "second.err";
  auto second = run_host(data, "{\"id\":1,\"cmd\":\"list_jobs\",\"args\":{}}\n", "2> '" + err.string() + "'");
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 1);
  EXPECT_TRUE(second.lines.empty()) << second.lines[0];
  const std::string why = read_all(err);
  EXPECT_NE(why.find(std::string("setup failed: ") + std::string(lib::kDataDirInUse)), std::string::npos) << why;
  EXPECT_NE(why.find(data.string()), std::string::npos) << why;

  auto jobs = first.call(json{{"id", 4}, {"cmd", "list_jobs"}, {"args", json::object()}});
  ASSERT_TRUE(jobs);
  EXPECT_EQ((*jobs)["data"][0]["status"], "running");
  EXPECT_EQ((*jobs)["data"][0]["error"], nullptr);
  EXPECT_EQ(first.finish(), 0);
}

// The hold goes with the process: a folder whose host was killed starts
// again, although the lock file is still there.
TEST_F(TestHost, AFolderLeftByAKilledCopyStartsAgain) {
  LiveHost first(data, root / "first.out", {});
  ASSERT_TRUE(first.running());
  ASSERT_TRUE(first.call(runtime::json{{"id", 1}, {"cmd", "app_settings"}, {"args", runtime::json::object()}}));
  first.kill_hard();
  ASSERT_TRUE(std::filesystem::exists(data / lib::kDataDirLockFile));

  auto again = run_host(data, "{\"id\":1,\"cmd\":\"app_settings\",\"args\":{}}\n");
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_NE(again.lines[0].find(R"("ok":true)"), std::string::npos) << again.lines[0];
}

} // namespace
