// The messaging commands through quorvane-testhost: JSON lines in, answers out.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/json.hpp"

namespace {

using runtime::json;

// Finds the host next to the test binary, so the tests do not depend on the directory they are
// started from. It relies on Linux's /proc.
std::filesystem::path host_path() {
  std::array<char, 4096> buf{};
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the length becomes 0 and the path is the bare file name, which SetUp then checks for
  // existence.
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), n > 0 ? n : 0)).parent_path() / "quorvane-testhost";
}

// In UTC this is still 17:05 on 01/03, so a result with 02/03 can only come from the local date.
constexpr std::int64_t kNow = 1772384700;  // 02/03/2026 00:05 at UTC+7

// Gives each test its own directory and runs the real host as a child process. Answers are
// returned by id, while event names pile up in `events` over all runs of the same test.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(host_path())) << host_path();
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("quorvane-msghost-" + std::to_string(rd()));
    std::filesystem::create_directories(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Runs the host on `calls` (one JSON object each) and returns the answers by id.
  std::map<std::int64_t, json> run(const std::vector<json>& calls) {
    const auto in = root / "in.jsonl";
    {
      // The inner scope closes the file, which flushes it, before the host is started with it as
      // input.
      std::ofstream f(in);
      for (const auto& c : calls) f << c.dump() << "\n";
    }
    // A fixed --now lets the tests compare dates and times; the data directory lies under root, so
    // TearDown removes it as well.
    const std::string cmd = "QUORVANE_LOG=off '" + host_path().string() + "' --data-dir '" + (root / "data").string() +
                            "' --now " + std::to_string(kNow) + " < '" + in.string() + "'";
    std::map<std::int64_t, json> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string line;
    // Read one character at a time, so an answer may be of any length. `c` is an int because EOF
    // must differ from every character.
    for (int c; (c = std::fgetc(p)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      // Parsing without exceptions turns a line that is not JSON into a discarded value, which is
      // no object and is therefore skipped.
      auto v = json::parse(line, nullptr, false);
      if (v.is_object() && v.contains("id")) out[v["id"].get<std::int64_t>()] = v;
      else if (v.is_object() && v.contains("event")) events.push_back(v["event"].get<std::string>());
      line.clear();
    }
    // pclose also waits for the host to end, so a crash or a non-zero exit fails the test here.
    EXPECT_EQ(::pclose(p), 0);
    return out;
  }

  std::filesystem::path root;
  std::vector<std::string> events;
};

TEST_F(Host, AddJobsAndPreview) {
  auto r = run({
      json{{"id", 1},
           {"cmd", "add_jobs"},
           {"args",
            {{"accountId", "a1"},
             {"targets", json::array({{{"id", "u1"}, {"name", "An"}}, {{"id", "u2"}, {"name", "Bình"}}})},
             {"text", "Chào {name}"}}}},
      json{{"id", 2}, {"cmd", "render_preview"}, {"args", {{"text", "{ten} - {ngay}"}, {"name", "An"}}}},
      json{{"id", 3}, {"cmd", "list_batches"}, {"args", json::object()}},
  });
  ASSERT_TRUE(r[1]["ok"].get<bool>()) << r[1].dump();
  const auto& jobs = r[1]["data"];
  ASSERT_EQ(jobs.size(), 2u);
  // Seconds between two jobs, each with a random delay of up to half the gap on top. The first job
  // may thus run from now to now + 4 and the second from now + 8 to now + 12, hence ranges and not
  // exact times.
  const std::int64_t gap = 8;
  const auto first = jobs[0]["runAt"].get<std::int64_t>();
  const auto second = jobs[1]["runAt"].get<std::int64_t>();
  EXPECT_GE(first, kNow);
  EXPECT_LE(first, kNow + gap / 2);
  EXPECT_GE(second - kNow, gap);
  EXPECT_LE(second - kNow, gap + gap / 2);
  EXPECT_EQ(jobs[0]["targetName"], "An");
  // The job keeps the template as typed; {name} is not filled in at this point.
  EXPECT_EQ(jobs[1]["text"], "Chào {name}");
  EXPECT_EQ(jobs[0]["status"], "pending");
  std::vector<std::string> keys;
  for (auto it = jobs[0].begin(); it != jobs[0].end(); ++it) keys.push_back(it.key());
  // Pins the number of fields in a job, so adding or dropping one has to be deliberate.
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_EQ(jobs[0]["atPage"], false);
  // One event for the whole add, not one per job, and none from the preview or the list.
  EXPECT_EQ(events, std::vector<std::string>{"jobs-changed"});

  EXPECT_EQ(r[2], (json{{"id", 2}, {"ok", true}, {"data", "An - 02/03/2026"}}));
  ASSERT_EQ(r[3]["data"].size(), 1u);
  EXPECT_EQ(r[3]["data"][0]["name"], "Chào {name} · 02/03 00:05");
  EXPECT_EQ(r[3]["data"][0]["total"], 2);
}

// Asks only whether each command has a handler. An error is fine, as many ids and paths here do
// not exist, unless it says "not built yet".
TEST_F(Host, EveryMessagingCommandIsBuilt) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"add_jobs", {{"accountId", "a1"}, {"targets", json::array()}, {"text", "x"}}},
      {"list_jobs", json::object()},
      {"cancel_job", {{"id", "x"}}},
      {"delete_job", {{"id", "x"}}},
      {"delete_jobs", {{"ids", json::array()}}},
      {"clear_jobs", json::object()},
      {"count_jobs", {{"accountId", "a1"}}},
      {"run_jobs_now", {{"ids", json::array()}}},
      {"list_batches", json::object()},
      {"rename_batch", {{"id", "x"}, {"name", "y"}}},
      {"cancel_batch", {{"id", "x"}}},
      {"retry_batch", {{"id", "x"}}},
      {"delete_batch", {{"id", "x"}}},
      {"list_contacts", {{"accountId", "a1"}}},
      {"set_contacts_tag", {{"accountId", "a1"}, {"ids", json::array()}, {"tag", "t"}, {"add", true}}},
      {"set_contacts_excluded", {{"accountId", "a1"}, {"ids", json::array()}, {"excluded", true}}},
      {"refresh_threads", {{"accountId", "a1"}}},
      {"sync_contacts", {{"accountId", "a1"}}},
      {"import_phone_targets", {{"path", "/nonexistent/p.csv"}}},
      {"import_member_targets", {{"path", "/nonexistent/m.csv"}}},
      {"list_templates", {{"accountId", "a1"}}},
      {"save_template", {{"accountId", "a1"}, {"name", "A"}, {"text", "x"}}},
      {"delete_template", {{"id", "x"}}},
      {"render_preview", {{"text", "x"}, {"name", "y"}}},
  };
  std::vector<json> in;
  // Ids count from 1 in table order, and the checks on r[17] and r[19] below rely on that:
  // refresh_threads is the 17th entry and import_phone_targets the 19th. An entry added before
  // them shifts both numbers.
  for (std::size_t i = 0; i < calls.size(); ++i)
    in.push_back(json{{"id", i + 1}, {"cmd", calls[i].first}, {"args", calls[i].second}});
  auto r = run(in);
  // Each command must be answered, failures included.
  ASSERT_EQ(r.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& a = r[static_cast<std::int64_t>(i + 1)];
    if (!a["ok"].get<bool>()) {
      EXPECT_EQ(a["error"].get<std::string>().find("not built yet"), std::string::npos) << calls[i].first;
    }
  }
  // the page commands of a closed window answer the bridge's text
  EXPECT_FALSE(r[17]["ok"].get<bool>());
  EXPECT_EQ(r[19]["error"], "đọc file: No such file or directory");
}

} // namespace
