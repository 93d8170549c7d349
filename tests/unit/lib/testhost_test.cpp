// quorvane-testhost end to end: JSON lines in, answers and events out.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

} // namespace
