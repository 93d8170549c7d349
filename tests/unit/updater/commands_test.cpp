// check_update, install_update and the periodic check, through the command
// dispatcher, against a loopback server, a throwaway key pair and a program
// file of the test's own.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "unit/lib/fixture.hpp"
#include "unit/updater/support.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using runtime::json;
using runtime::ojson;

namespace {

constexpr const char* kManifestPath = "/downloads/quorvane/latest.json";
constexpr const char* kPackagePath = "/files/quorvane-0.7.4";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Updates : public ::testing::Test {
 protected:
  libtest::Env env;
  std::shared_ptr<lib::AppState> state = env.make_state();
  updtest::TestKey key;
  updtest::LoopbackServer server;
  fs::path bin = env.dir / "bin";
  fs::path program = bin / "quorvane";
  const std::string old_program = "old program 0.7.3";

  void SetUp() override {
    fs::create_directories(bin);
    std::ofstream(program, std::ios::binary) << old_program;
    ::chmod(program.c_str(), 0750);
    configure(key.pubkey_config());
  }

  void configure(std::string pubkey) {
    ojson cfg = ojson::object();
    cfg["endpoints"] = ojson::array({server.url(kManifestPath)});
    cfg["pubkey"] = std::move(pubkey);
    cfg["windows"] = ojson{{"installMode", "passive"}};
    state->update_source = updater::Source{std::move(cfg), "0.7.3", program};
  }

  // A manifest offering `version` with the package at kPackagePath.
  void publish(const std::string& version, const std::string& signature, json extra = json::object()) {
    json m = {{"version", version},
              {"platforms", {{std::string(updater::platform_key()), {{"url", server.url(kPackagePath)}, {"signature", signature}}}}}};
    m.update(extra);
    server.set(kManifestPath, {200, m.dump()});
  }
  void serve_package(const std::string& bytes, bool content_length = true) {
    server.set(kPackagePath, {200, bytes, content_length});
  }

  libtest::CallResult call(const char* cmd) { return libtest::call(*state, cmd); }

  // Files beside the program other than the program itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin))
      if (e.path() != program) out.push_back(e.path().filename().string());
    return out;
  }
  unsigned mode() const {
    struct stat st {};
    ::stat(program.c_str(), &st);
    return st.st_mode & 07777;
  }
};

// A package of several network chunks.
std::string package_bytes() {
  std::string s = "new program 0.7.4\n";
  for (int i = 0; s.size() < 400'000; ++i) s += std::to_string(i) + ",";
  return s;
}

} // namespace

TEST_F(Updates, UpToDateAnswersNullAndAnnouncesNothing) {
  publish("0.7.3", "unused");
  auto r = call("check_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(*r.answer, "null");
  EXPECT_EQ(env.shell.events().count("update-available"), 0u);
  EXPECT_EQ(server.hits(kManifestPath), 1);
}

TEST_F(Updates, NewerVersionIsAnsweredAndAnnouncedAlike) {
  publish("0.7.4", "unused", {{"notes", "Fixes"}, {"pub_date", "2025-12-14T09:05:00+07:00"}});
  auto r = call("check_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(*r.answer,
            R"({"version":"0.7.4","current":"0.7.3","notes":"Fixes","date":"2025-12-14 9:05:00.0 +07:00:00"})");
  ASSERT_EQ(env.shell.events().count("update-available"), 1u);
  EXPECT_EQ(env.shell.events().payloads("update-available")[0], json::parse(*r.answer));

  // Without notes and date both are null.
  publish("0.8.0", "unused");
  r = call("check_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(*r.answer, R"({"version":"0.8.0","current":"0.7.3","notes":null,"date":null})");
}

TEST_F(Updates, CheckFailuresGiveTheirTexts) {
  const std::string not_published(updater::kNotPublished);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expect_prefix;
    const char* expect_part;
  };
  const Case cases[] = {
      {"no manifest (404)", [&] { server.set(kManifestPath, {404, "not found"}); }, not_published, ""},
      {"server error (500)", [&] { server.set(kManifestPath, {500, "boom"}); }, not_published, ""},
      {"not JSON", [&] { server.set(kManifestPath, {200, "<html>"}); }, not_published, ""},
      {"no version", [&] { server.set(kManifestPath, {200, R"({"platforms":{}})"}); }, not_published, ""},
      {"nothing for this platform",
       [&] { server.set(kManifestPath, {200, R"({"version":"0.7.4","platforms":{"windows-x86_64":{}}})"}); },
       "Kiểm tra bản mới thất bại: ", "không có gói cho nền tảng"},
      {"nobody listening",
       [&] {
         auto cfg = state->update_source.config;
         cfg["endpoints"] = ojson::array({"http://127.0.0.1:" + std::to_string(updtest::closed_port()) + "/latest.json"});
         state->update_source.config = cfg;
       },
       "Kiểm tra bản mới thất bại: không kết nối được http://127.0.0.1:", ""},
      {"broken public key in the configuration", [&] { configure("bm90IGEga2V5"); },
       "cấu hình cập nhật không hợp lệ: khoá công khai không hợp lệ: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure(key.pubkey_config());
    c.arrange();
    auto r = call("check_update");
    ASSERT_FALSE(r.answer.has_value()) << *r.answer;
    EXPECT_TRUE(r.answer.error().starts_with(c.expect_prefix)) << r.answer.error();
    if (c.expect_prefix == not_published) {
      EXPECT_EQ(r.answer.error(), not_published);
    }
    EXPECT_NE(r.answer.error().find(c.expect_part), std::string::npos) << r.answer.error();
    // install_update checks again and stops with the same text.
    auto i = call("install_update");
    ASSERT_FALSE(i.answer.has_value());
    EXPECT_EQ(i.answer.error(), r.answer.error());
  }
  EXPECT_EQ(env.shell.events().count("update-available"), 0u);
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(env.shell.restarts().empty());
}

TEST_F(Updates, InstallReplacesTheProgramAndRestartsIt) {
  const std::string pkg = package_bytes();
  publish("0.7.4", key.manifest_signature(pkg));
  serve_package(pkg);

  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
  EXPECT_EQ(mode(), 0750u);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(env.shell.restarts(), std::vector<fs::path>{program});
  EXPECT_EQ(server.hits(kManifestPath), 1); // asked again, not remembered from a check

  auto progress = env.shell.events().payloads("update-progress");
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(p["total"], json(pkg.size()));
  }
  EXPECT_EQ(last, pkg.size());
}

TEST_F(Updates, WithoutContentLengthProgressHasNullTotal) {
  const std::string pkg = package_bytes();
  publish("0.7.4", key.manifest_signature(pkg, /*prehashed=*/false));
  serve_package(pkg, /*content_length=*/false);

  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
  auto progress = env.shell.events().payloads("update-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_TRUE(p["total"].is_null());
  EXPECT_EQ(progress.back()["downloaded"], json(pkg.size()));
}

TEST_F(Updates, NothingUnverifiedIsEverInstalled) {
  const std::string pkg = package_bytes();
  updtest::TestKey other;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* expect_prefix;
    bool downloads;
  };
  const Case cases[] = {
      {"server offers nothing newer", [&] { publish("0.7.3", key.manifest_signature(pkg)); serve_package(pkg); },
       "Không có bản mới", false},
      {"signature of other bytes",
       [&] { publish("0.7.4", key.manifest_signature("something else")); serve_package(pkg); },
       "cài bản mới: chữ ký không khớp với khoá công khai đã cấu hình", true},
      {"package changed after signing",
       [&] { publish("0.7.4", key.manifest_signature(pkg)); serve_package(pkg + "tail"); },
       "cài bản mới: chữ ký không khớp với khoá công khai đã cấu hình", true},
      {"signed with another key", [&] { publish("0.7.4", other.manifest_signature(pkg)); serve_package(pkg); },
       "cài bản mới: chữ ký được tạo bằng khoá khác", true},
      {"another key under the configured key id",
       [&] {
         updtest::TestKey forged;
         forged.id = key.id;
         publish("0.7.4", forged.manifest_signature(pkg));
         serve_package(pkg);
       },
       "cài bản mới: chữ ký không khớp với khoá công khai đã cấu hình", true},
      {"signature is not a signature file", [&] { publish("0.7.4", updtest::b64("hello")); serve_package(pkg); },
       "cài bản mới: chữ ký không hợp lệ: ", false},
      {"signature is not base64", [&] { publish("0.7.4", "***"); serve_package(pkg); },
       "cài bản mới: chữ ký không hợp lệ: ", false},
      {"package missing (404)", [&] { publish("0.7.4", key.manifest_signature(pkg)); server.set(kPackagePath, {404, "no"}); },
       "cài bản mới: máy chủ trả mã HTTP 404 cho http://127.0.0.1:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.shell.events().clear();
    const int before = server.hits(kPackagePath);
    c.arrange();
    auto r = call("install_update");
    ASSERT_FALSE(r.answer.has_value()) << *r.answer;
    EXPECT_TRUE(r.answer.error().starts_with(c.expect_prefix)) << r.answer.error();
    EXPECT_EQ(server.hits(kPackagePath) > before, c.downloads);
    if (!c.downloads) {
      EXPECT_EQ(env.shell.events().count("update-progress"), 0u);
    }
    EXPECT_EQ(read_file(program), old_program);
    EXPECT_EQ(mode(), 0750u);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
  EXPECT_TRUE(env.shell.restarts().empty());
}

TEST_F(Updates, DownloadFromNowhereFails) {
  const std::string pkg = package_bytes();
  json m = {{"version", "0.7.4"},
            {"platforms",
             {{std::string(updater::platform_key()),
               {{"url", "http://127.0.0.1:" + std::to_string(updtest::closed_port()) + "/pkg"},
                {"signature", key.manifest_signature(pkg)}}}}}};
  server.set(kManifestPath, {200, m.dump()});
  auto r = call("install_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_TRUE(r.answer.error().starts_with("cài bản mới: tải http://127.0.0.1:")) << r.answer.error();
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Updates, PeriodicCheckWaits20sThenADayAfterEachCheck) {
  publish("0.7.4", "unused", {{"notes", "Fixes"}});
  // Cancelled at the end: the loop never ends by itself, and a sleep left
  // waiting must not outlive the runtime.
  asio::cancellation_signal stop;
  auto f = asio::co_spawn(env.rt.executor(), updater::update_check_loop(state),
                          asio::bind_cancellation_slot(stop.slot(), asio::use_future));

  auto requested = [&](std::size_t n) {
    for (int i = 0; i < 1000 && env.sleeper.requested().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return env.sleeper.requested();
  };
  ASSERT_EQ(requested(1), std::vector<std::uint64_t>{20'000});
  env.sleeper.advance_ms(19'999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.hits(kManifestPath), 0);

  env.sleeper.advance_ms(1);
  ASSERT_TRUE(env.shell.events().wait_for("update-available", 1));
  EXPECT_EQ(env.shell.events().payloads("update-available")[0]["version"], "0.7.4");
  ASSERT_EQ(requested(2), (std::vector<std::uint64_t>{20'000, 86'400'000}));
  EXPECT_EQ(server.hits(kManifestPath), 1);

  // A failing check only logs; the next one still comes a day later.
  server.set(kManifestPath, {404, "gone"});
  env.sleeper.advance_ms(86'400'000);
  ASSERT_EQ(requested(3).size(), 3u);
  EXPECT_EQ(server.hits(kManifestPath), 2);
  EXPECT_EQ(env.shell.events().count("update-available"), 1u);
  EXPECT_EQ(read_file(program), old_program); // the loop never installs
  asio::post(env.rt.executor(), [&] { stop.emit(asio::cancellation_type::all); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(UpdaterSource, TheProductChecksItsConfiguredEndpointWithItsOwnKey) {
  auto src = updater::product_source();
  EXPECT_EQ(src.version, "0.7.3");
  EXPECT_TRUE(src.program.is_absolute());
  auto f = updater::build(src);
  ASSERT_TRUE(f.has_value()) << f.error();
  ASSERT_EQ(f->endpoints.size(), 1u);
  EXPECT_TRUE(f->endpoints[0].ends_with("/downloads/quorvane/latest.json"));
}
