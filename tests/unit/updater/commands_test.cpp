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

// Serves both as the endpoint in the configuration and as the path whose hits count the checks.
constexpr const char* kManifestPath = "/downloads/quorvane/latest.json";
// The hits on this path tell whether a refused install had already begun to download.
constexpr const char* kPackagePath = "/files/quorvane-0.7.4";

// A file that cannot be opened reads as an empty string, so comparing with expected content also
// proves that the file is there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every test works on a stand-alone setup: a loopback server offers the manifest and the package,
// the key signs what the test wants signed, and the "program" is a small file in the Env's
// directory. Version 0.7.3 is the running one, so 0.7.4 counts as newer. Commands go through the
// dispatcher and their effects are read from the file, the shell's record and the server's hit
// counts.
class Updates : public ::testing::Test {
 protected:
  libtest::Env env;
  std::shared_ptr<app::AppState> state = env.make_state();
  updtest::TestKey key;
  updtest::LoopbackServer server;
  // A directory of its own for the program, so that leftovers() can treat any other entry as
  // something an install left behind.
  fs::path bin = env.dir / "bin";
  fs::path program = bin / "quorvane";
  const std::string old_program = "old program 0.7.3";

  void SetUp() override {
    fs::create_directories(bin);
    std::ofstream(program, std::ios::binary) << old_program;
    ::chmod(program.c_str(), 0750);
    // Runs last because the source it builds uses the server's address, the test's public key and
    // the program's path.
    configure(key.pubkey_config());
  }

  // Replaces the whole source, so changed endpoints, keys, limits and flags fall back to their
  // starting values. Tests that adjust one of these do so after this call.
  void configure(std::string pubkey) {
    ojson cfg = ojson::object();
    cfg["endpoints"] = ojson::array({server.url(kManifestPath)});
    cfg["pubkey"] = std::move(pubkey);
    cfg["windows"] = ojson{{"installMode", "passive"}};
    state->update_source = updater::Source{std::move(cfg), "0.7.3", program};
    // Set after the assignment above, which would otherwise overwrite it. Without it the loopback
    // server's plain http addresses are refused.
    state->update_source.loopback_http = true;
  }

  // The trusted comment of a release signature: the version and the platform.
  static std::string comment(const std::string& version = "0.7.4") {
    return "quorvane " + version + " " + std::string(updater::platform_key());
  }
  // A signature as the release step makes it.
  std::string release_signature(const std::string& pkg, const std::string& version = "0.7.4",
                                bool prehashed = true) const {
    // Signs both the package bytes and the comment naming the release. A test for a mismatch
    // changes just one of the two and leaves the other correct.
    return key.manifest_signature(pkg, comment(version), prehashed);
  }

  // A manifest offering `version` with the package at kPackagePath.
  void publish(const std::string& version, const std::string& signature, json extra = json::object()) {
    json m = {{"version", version},
              {"platforms", {{std::string(updater::platform_key()), {{"url", server.url(kPackagePath)}, {"signature", signature}}}}}};
    // Merges at the top level: a key in extra is added, or replaces the one built above.
    m.update(extra);
    server.set(kManifestPath, {200, m.dump()});
  }
  void serve_package(const std::string& bytes, bool content_length = true) {
    // Without a Content-Length the client cannot know the total in advance.
    server.set(kPackagePath, {200, bytes, content_length});
  }

  libtest::CallResult call(const char* cmd) { return libtest::call(*state, cmd); }

  // Files beside the program other than the program itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin))
      if (e.path() != program) out.push_back(e.path().filename().string());
    // An install that ended properly, successful or refused, should leave this empty.
    return out;
  }
  unsigned mode() const {
    struct stat st {};
    ::stat(program.c_str(), &st);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  }
};

// A package of several network chunks.
std::string package_bytes() {
  std::string s = "new program 0.7.4\n";
  // Running numbers make the content differ from place to place, so a lost or swapped chunk
  // changes the result. The size ends just above 400,000 bytes, which stays under the 1 MiB cap
  // used further down.
  for (int i = 0; s.size() < 400'000; ++i) s += std::to_string(i) + ",";
  return s;
}

} // namespace

TEST_F(Updates, UpToDateAnswersNullAndAnnouncesNothing) {
  // The offered version equals the running one. A check does not need a valid signature, so a
  // placeholder will do here.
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
  // The date is reformatted: 09:05:00 loses its leading zero, gains a fraction, and the offset
  // gets seconds.
  EXPECT_EQ(*r.answer,
            R"({"version":"0.7.4","current":"0.7.3","notes":"Fixes","date":"2025-12-14 9:05:00.0 +07:00:00"})");
  ASSERT_EQ(env.shell.events().count("update-available"), 1u);
  // The event must carry the same object as the answer, so both ways to the UI show the same
  // thing.
  EXPECT_EQ(env.shell.events().payloads("update-available")[0], json::parse(*r.answer));

  // Without notes and date both are null.
  publish("0.8.0", "unused");
  r = call("check_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(*r.answer, R"({"version":"0.8.0","current":"0.7.3","notes":null,"date":null})");
}

TEST_F(Updates, CheckFailuresGiveTheirTexts) {
  const std::string not_published(updater::kNotPublished);
  // arrange breaks one thing just before the commands run. Problems on the publishing side share
  // one fixed text, while the others carry a text with details.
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
         // Only the endpoint changes, so the key still loads and the failure comes from the
         // connection.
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
    // Undoes what the previous case did to the configuration, such as the closed port or the
    // broken key.
    configure(key.pubkey_config());
    c.arrange();
    auto r = call("check_update");
    ASSERT_FALSE(r.answer.has_value()) << *r.answer;
    EXPECT_TRUE(r.answer.error().starts_with(c.expect_prefix)) << r.answer.error();
    if (c.expect_prefix == not_published) {
      // Here the prefix is the whole message: a missing or unreadable manifest adds no detail for
      // the user.
      EXPECT_EQ(r.answer.error(), not_published);
    }
    EXPECT_NE(r.answer.error().find(c.expect_part), std::string::npos) << r.answer.error();
    // install_update checks again and stops with the same text.
    auto i = call("install_update");
    ASSERT_FALSE(i.answer.has_value());
    EXPECT_EQ(i.answer.error(), r.answer.error());
  }
  // Checked once after the loop, since events, file and restarts pile up over all the cases.
  EXPECT_EQ(env.shell.events().count("update-available"), 0u);
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(env.shell.restarts().empty());
}

TEST_F(Updates, InstallReplacesTheProgramAndRestartsIt) {
  const std::string pkg = package_bytes();
  // The signature covers exactly the bytes served, and its comment names 0.7.4 and this platform.
  // Both have to hold for the install to go through.
  publish("0.7.4", release_signature(pkg));
  serve_package(pkg);

  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
  // The new file takes over the mode set in SetUp, so a replaced program stays executable for the
  // same users.
  EXPECT_EQ(mode(), 0750u);
  EXPECT_TRUE(leftovers().empty());
  // The restart must name the program's own path and not the temporary file the package was
  // written to.
  EXPECT_EQ(env.shell.restarts(), std::vector<fs::path>{program});
  EXPECT_EQ(server.hits(kManifestPath), 1); // asked again, not remembered from a check

  auto progress = env.shell.events().payloads("update-progress");
  // The package is larger than one network chunk, so at least two reports are due. Each one gives
  // the bytes received so far, not the size of its chunk, and the last equals the package size.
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
  // Signs without prehashing, so this test also covers the second signature form that an install
  // accepts.
  publish("0.7.4", release_signature(pkg, "0.7.4", /*prehashed=*/false));
  serve_package(pkg, /*content_length=*/false);

  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
  auto progress = env.shell.events().payloads("update-progress");
  ASSERT_FALSE(progress.empty());
  // Null stands for an unknown size. The downloaded count still ends at the full package size.
  for (const auto& p : progress) EXPECT_TRUE(p["total"].is_null());
  EXPECT_EQ(progress.back()["downloaded"], json(pkg.size()));
}

TEST_F(Updates, NothingUnverifiedIsEverInstalled) {
  const std::string pkg = package_bytes();
  updtest::TestKey other;
  // downloads says whether the package may have been requested before the refusal. Only a mismatch
  // in the bytes themselves, or a failing request, can be found after asking for it. A wrong key,
  // a bad comment or an unreadable signature is known from the manifest alone.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* expect_prefix;
    bool downloads;
  };
  const Case cases[] = {
      {"server offers nothing newer", [&] { publish("0.7.3", release_signature(pkg, "0.7.3")); serve_package(pkg); },
       "Không có bản mới", false},
      {"signature of other bytes",
       [&] { publish("0.7.4", release_signature("something else")); serve_package(pkg); },
       "cài bản mới: chữ ký không khớp với khoá công khai đã cấu hình", true},
      {"package changed after signing",
       [&] { publish("0.7.4", release_signature(pkg)); serve_package(pkg + "tail"); },
       "cài bản mới: chữ ký không khớp với khoá công khai đã cấu hình", true},
      {"signed with another key", [&] { publish("0.7.4", other.manifest_signature(pkg, comment())); serve_package(pkg); },
       "cài bản mới: chữ ký được tạo bằng khoá khác", false},
      {"another key under the configured key id",
       [&] {
         // A fresh key that claims the configured key's id. The comparison of ids passes, so it is
         // the check of the signed comment against the real key that refuses it, still before the
         // download.
         updtest::TestKey forged;
         forged.id = key.id;
         publish("0.7.4", forged.manifest_signature(pkg, comment()));
         serve_package(pkg);
       },
       "cài bản mới: chú thích tin cậy của chữ ký không khớp với khoá công khai", false},
      {"signature is not a signature file", [&] { publish("0.7.4", updtest::b64("hello")); serve_package(pkg); },
       "cài bản mới: chữ ký không hợp lệ: ", false},
      {"signature is not base64", [&] { publish("0.7.4", "***"); serve_package(pkg); },
       "cài bản mới: chữ ký không hợp lệ: ", false},
      {"package missing (404)", [&] { publish("0.7.4", release_signature(pkg)); server.set(kPackagePath, {404, "no"}); },
       "cài bản mới: máy chủ trả mã HTTP 404 cho http://127.0.0.1:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.shell.events().clear();
    // The server's counts run on through the loop, so each case compares with the count at its own
    // start.
    const int before = server.hits(kPackagePath);
    c.arrange();
    auto r = call("install_update");
    ASSERT_FALSE(r.answer.has_value()) << *r.answer;
    EXPECT_TRUE(r.answer.error().starts_with(c.expect_prefix)) << r.answer.error();
    EXPECT_EQ(server.hits(kPackagePath) > before, c.downloads);
    if (!c.downloads) {
      EXPECT_EQ(env.shell.events().count("update-progress"), 0u);
    }
    // Holds after each case, also those that downloaded the full package: the program is replaced
    // only once the bytes have been verified.
    EXPECT_EQ(read_file(program), old_program);
    EXPECT_EQ(mode(), 0750u);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
  EXPECT_TRUE(env.shell.restarts().empty());
}

// The trusted comment names what the release key signed: a package signed
// for another release is refused, whatever the manifest claims, before
// anything is downloaded.
TEST_F(Updates, ASignatureInstallsOnlyTheReleaseItNames) {
  const std::string pkg = package_bytes();
  const std::string platform(updater::platform_key());
  // Some platform other than the one the test runs on, whichever that is, so that the signed
  // comment is wrong on every machine.
  const std::string other_platform = platform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
  // A genuine signature of an older release whose comment line was edited.
  auto edited = [&] {
    // sign() returns the signature as text, in which the comment line can be swapped before the
    // base64 step that the manifest needs. The edited comment matches the offered 9.9.9, so only
    // the signature over the comment gives the edit away.
    std::string sig = key.sign(pkg, true, comment("0.7.2"));
    auto at = sig.find(comment("0.7.2"));
    return updtest::b64(sig.replace(at, comment("0.7.2").size(), comment("9.9.9")));
  };
  struct Case {
    const char* name;
    std::string offered;   // the manifest's version
    std::string signature; // the manifest's signature
    std::string expect;
  };
  // Builds the full message: first the comment as signed, then the one required. For an offered
  // 0.7.4 signed as 0.7.5, the first names 0.7.5 and the second 0.7.4.
  auto refused = [&](const std::string& offered, const std::string& comment_text) {
    return "cài bản mới: chữ ký không dành cho gói này: chú thích tin cậy là \"" + comment_text + "\", cần \"quorvane " +
           offered + " " + platform + "\"";
  };
  // The comment has to match in full. A missing platform, another program name or one trailing
  // space is refused just like another version.
  const Case cases[] = {
      {"signed for another version", "0.7.4", release_signature(pkg, "0.7.5"), refused("0.7.4", comment("0.7.5"))},
      {"signed for another platform", "0.7.4", key.manifest_signature(pkg, "quorvane 0.7.4 " + other_platform),
       refused("0.7.4", "quorvane 0.7.4 " + other_platform)},
      {"an older release offered as newer", "9.9.9", release_signature(pkg, "0.7.2"),
       refused("9.9.9", comment("0.7.2"))},
      {"minisign's default comment", "0.7.4", key.manifest_signature(pkg, "timestamp:1765700000\tfile:quorvane"),
       refused("0.7.4", "timestamp:1765700000\tfile:quorvane")},
      {"version without platform", "0.7.4", key.manifest_signature(pkg, "quorvane 0.7.4"),
       refused("0.7.4", "quorvane 0.7.4")},
      {"another program's name", "0.7.4", key.manifest_signature(pkg, "other 0.7.4 " + platform),
       refused("0.7.4", "other 0.7.4 " + platform)},
      {"trailing space", "0.7.4", key.manifest_signature(pkg, comment() + " "), refused("0.7.4", comment() + " ")},
      {"comment edited after signing", "9.9.9", edited(),
       "cài bản mới: chú thích tin cậy của chữ ký không khớp với khoá công khai"},
  };
  // The package is available throughout, so the zero hits at the end mean it was not asked for,
  // and not that the request failed.
  serve_package(pkg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.shell.events().clear();
    publish(c.offered, c.signature);
    auto r = call("install_update");
    ASSERT_FALSE(r.answer.has_value()) << *r.answer;
    EXPECT_EQ(r.answer.error(), c.expect);
    EXPECT_EQ(read_file(program), old_program);
    EXPECT_EQ(mode(), 0750u);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_EQ(env.shell.events().count("update-progress"), 0u);
  }
  EXPECT_EQ(server.hits(kPackagePath), 0);
  EXPECT_TRUE(env.shell.restarts().empty());

  // A "v" in the manifest's version is not part of the signed one.
  publish("v0.7.4", release_signature(pkg));
  // The manifest says v0.7.4 and the signature 0.7.4. The prefix is dropped before the two are
  // compared.
  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
}

// The install itself refuses a release that is not newer than the running
// program, even when its signature names it correctly.
TEST_F(Updates, TheInstallRefusesAReleaseNotNewerThanTheRunningOne) {
  const std::string pkg = package_bytes();
  serve_package(pkg);
  // build() supplies the key, the running version and the transfer settings, so the Update below
  // differs from a real one only in what it offers.
  auto f = updater::build(state->update_source);
  ASSERT_TRUE(f.has_value()) << f.error();
  // The same version, an older one, and a pre-release of the running one, which ranks below it:
  // 0.7.3-rc.1 comes before 0.7.3.
  for (const char* version : {"0.7.3", "0.7.2", "0.7.3-rc.1"}) {
    SCOPED_TRACE(version);
    // Filled in by hand because a check would already have stopped at these versions. The
    // signature is correct for each, so only the version comparison can refuse it.
    updater::Update u{version, {}, {}, server.url(kPackagePath), release_signature(pkg, version), f->key, f->current,
                      std::string(updater::platform_key()), program, f->package_http};
    auto r = updater::download_and_install(u, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("bản ") + version + " không mới hơn bản đang chạy");
  }
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(leftovers().empty());
  // The version is compared before the transfer starts.
  EXPECT_EQ(server.hits(kPackagePath), 0);
}

TEST_F(Updates, DownloadFromNowhereFails) {
  const std::string pkg = package_bytes();
  // Written out here because publish() points at the test's server, and this package has to lie on
  // a port where nobody listens.
  json m = {{"version", "0.7.4"},
            {"platforms",
             {{std::string(updater::platform_key()),
               {{"url", "http://127.0.0.1:" + std::to_string(updtest::closed_port()) + "/pkg"},
                {"signature", release_signature(pkg)}}}}}};
  server.set(kManifestPath, {200, m.dump()});
  auto r = call("install_update");
  ASSERT_FALSE(r.answer.has_value());
  // Only the beginning is compared, since the port differs from run to run.
  EXPECT_TRUE(r.answer.error().starts_with("cài bản mới: tải http://127.0.0.1:")) << r.answer.error();
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Updates, PeriodicCheckWaits20sThenADayAfterEachCheck) {
  publish("0.7.4", "unused", {{"notes", "Fixes"}});
  // Cancelled at the end: the loop never ends by itself, and a sleep left
  // waiting must not outlive the runtime.
  asio::cancellation_signal stop;
  // The loop runs on the runtime's executor while the test watches from its own thread. The future
  // tells when it has really ended, and the slot ties it to the stop signal.
  auto f = asio::co_spawn(env.rt.executor(), updater::update_check_loop(state),
                          asio::bind_cancellation_slot(stop.slot(), asio::use_future));

  // Waits until the loop has asked for n sleeps, for about 5 seconds at most (1000 times 5 ms). On
  // a timeout it returns what there is, and the caller's comparison fails.
  auto requested = [&](std::size_t n) {
    for (int i = 0; i < 1000 && env.sleeper.requested().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return env.sleeper.requested();
  };
  ASSERT_EQ(requested(1), std::vector<std::uint64_t>{20'000});
  env.sleeper.advance_ms(19'999);
  // Gives a check that came one millisecond too early the time to reach the server before the hits
  // are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.hits(kManifestPath), 0);

  env.sleeper.advance_ms(1);
  ASSERT_TRUE(env.shell.events().wait_for("update-available", 1));
  EXPECT_EQ(env.shell.events().payloads("update-available")[0]["version"], "0.7.4");
  // The second sleep of 86,400,000 ms, one day, is requested after the check. Waiting for it
  // therefore also means that the check is over and the hits can be read.
  ASSERT_EQ(requested(2), (std::vector<std::uint64_t>{20'000, 86'400'000}));
  EXPECT_EQ(server.hits(kManifestPath), 1);

  // A failing check only logs; the next one still comes a day later.
  server.set(kManifestPath, {404, "gone"});
  env.sleeper.advance_ms(86'400'000);
  ASSERT_EQ(requested(3).size(), 3u);
  EXPECT_EQ(server.hits(kManifestPath), 2);
  // Still the one from the first check: a failure announces nothing.
  EXPECT_EQ(env.shell.events().count("update-available"), 1u);
  EXPECT_EQ(read_file(program), old_program); // the loop never installs
  // The signal is emitted on the loop's own executor, because a cancellation signal may not be
  // used at the same time as the operation it cancels.
  asio::post(env.rt.executor(), [&] { stop.emit(asio::cancellation_type::all); });
  // stop and the runtime must outlive the loop, so the test waits for its end before leaving the
  // scope.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Unfinished update files that a killed install left beside the program are
// removed when the program starts; nothing else there is touched.
TEST_F(Updates, AStartRemovesUnfinishedUpdateFiles) {
  // The names to remove are the dotted program name, ".update-" and exactly six characters.
  const std::vector<std::string> stale = {".quorvane.update-Ab12Cd", ".quorvane.update-000000"};
  // Each of the first four misses the pattern in one point: five characters, a suffix, another
  // program's name, no leading dot.
  const std::vector<std::string> kept = {".quorvane.update-Ab12C", ".quorvane.update-Ab12Cd.bak", ".other.update-Ab12Cd",
                                         "quorvane.update-Ab12Cd", "notes.txt"};
  for (const auto& n : stale) std::ofstream(bin / n) << std::string(1000, 'x');
  for (const auto& n : kept) std::ofstream(bin / n) << "keep";
  // The names of this directory and of the link below do fit the pattern. They stay because only
  // regular files are removed.
  fs::create_directory(bin / ".quorvane.update-Dir123");
  fs::create_symlink(bin / "notes.txt", bin / ".quorvane.update-Link12");
  publish("0.7.3", "unused");

  asio::cancellation_signal stop;
  auto f = asio::co_spawn(env.rt.executor(), updater::update_check_loop(state),
                          asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  for (int i = 0; i < 1000 && env.sleeper.requested().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first sleep is requested after the clean-up, so once it shows up the directory can be
  // examined. The clock is not advanced, and no check runs.
  ASSERT_EQ(env.sleeper.requested(), std::vector<std::uint64_t>{20'000});
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(bin / n)) << n;
  for (const auto& n : kept) EXPECT_EQ(read_file(bin / n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(bin / ".quorvane.update-Dir123"));
  EXPECT_TRUE(fs::is_symlink(bin / ".quorvane.update-Link12"));
  EXPECT_EQ(read_file(program), old_program);
  asio::post(env.rt.executor(), [&] { stop.emit(asio::cancellation_type::all); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Only https is fetched, also after a redirect; the tests' loopback allowance
// covers plain http to 127.0.0.1 and nothing else. A refused address is
// never asked.
TEST_F(Updates, OnlyHttpsIsFetchedAlsoAfterRedirects) {
  const std::string pkg = package_bytes();
  // "localhost" is this same server, so a followed redirect would show as a hit.
  const std::string elsewhere = server.url("/elsewhere");
  // Takes the port and path after the last colon of the server's own address and puts the other
  // host name in front.
  const std::string plain_http = "http://localhost:" + elsewhere.substr(elsewhere.rfind(':') + 1);
  server.set("/elsewhere", {200, "{}"});

  // The manifest's address redirects to http.
  server.set(kManifestPath, {302, "", true, plain_http});
  auto r = call("check_update");
  ASSERT_FALSE(r.answer.has_value());
  // The message names the target of the redirect and not the configured address.
  EXPECT_EQ(r.answer.error(), "Kiểm tra bản mới thất bại: máy chủ chuyển hướng tới địa chỉ không dùng https: " +
                                  plain_http);

  // The package's address redirects to http.
  publish("0.7.4", release_signature(pkg));
  // Answer fields in order: status, body, whether to send a length, and the redirect target.
  server.set(kPackagePath, {301, "moved", true, plain_http});
  r = call("install_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "cài bản mới: máy chủ chuyển hướng tới địa chỉ không dùng https: " + plain_http);

  // The manifest names a plain http package.
  json m = {{"version", "0.7.4"},
            {"platforms", {{std::string(updater::platform_key()), {{"url", plain_http}, {"signature", release_signature(pkg)}}}}}};
  server.set(kManifestPath, {200, m.dump()});
  r = call("install_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "cài bản mới: địa chỉ không dùng https: " + plain_http);

  // Covers all three refusals: the target is judged before any request goes to it.
  EXPECT_EQ(server.hits("/elsewhere"), 0);
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(leftovers().empty());

  // Without the allowance even 127.0.0.1 is not asked over http.
  state->update_source.loopback_http = false;
  const int before = server.hits(kManifestPath);
  r = call("check_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "Kiểm tra bản mới thất bại: địa chỉ không dùng https: " + server.url(kManifestPath));
  EXPECT_EQ(server.hits(kManifestPath), before);
  // Put back because the part that follows needs the loopback server again.
  state->update_source.loopback_http = true;

  // Allowed redirects are followed, absolute and relative, and the package
  // comes from where they lead.
  publish("0.7.4", release_signature(pkg));
  server.set(kPackagePath, {302, "", true, server.url("/hop")});
  // This hop gives just a path, which is resolved against the address that sent it.
  server.set("/hop", {307, "", true, "/files/real"});
  server.set("/files/real", {200, pkg});
  r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), pkg);
  // Progress counts the bytes of the final answer alone, not those of the redirects before it.
  EXPECT_EQ(env.shell.events().payloads("update-progress").back()["downloaded"], json(pkg.size()));

  // A redirect loop ends after 10 redirects.
  const int asked = server.hits(kManifestPath);
  server.set(kManifestPath, {302, "again", true, kManifestPath});
  r = call("check_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "Kiểm tra bản mới thất bại: quá nhiều lần chuyển hướng khi tải " + server.url(kManifestPath));
  // The first request plus the ten redirects that are followed make 11. The redirect in the last
  // answer is not followed any more.
  EXPECT_EQ(server.hits(kManifestPath) - asked, 11);
}

TEST(UpdaterHttp, WhichAddressesMayBeFetched) {
  struct Case {
    const char* url;
    bool plain, loopback; // allowed without / with the loopback allowance
  };
  const Case cases[] = {
      {"https://updates.example.com/downloads/quorvane/latest.json", true, true},
      {"HTTPS://updates.example.com/x", true, true},
      {"https://127.0.0.1:8443/x", true, true},
      {"http://127.0.0.1:9/x", false, true},
      {"http://user@127.0.0.1/x", false, true},
      {"http://updates.example.com/x", false, false},
      {"http://localhost/x", false, false},
      {"http://127.0.0.2/x", false, false},
      {"http://127.0.0.1.example.com/x", false, false},
      {"http://127.0.0.1:80@example.com/x", false, false},
      {"http://[::1]/x", false, false},
      {"ftp://updates.example.com/x", false, false},
      {"file:///etc/passwd", false, false},
      {"//updates.example.com/x", false, false},
      {"updates.example.com/x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(updater::http::allowed(c.url, false).has_value(), c.plain);
    auto with = updater::http::allowed(c.url, true);
    EXPECT_EQ(with.has_value(), c.loopback);
    if (!with) {
      // The refused address is quoted as it was given.
      EXPECT_EQ(with.error(), std::string("địa chỉ không dùng https: ") + c.url);
    }
  }
}

// The manifest is read up to 64 KiB, the package up to its cap; a larger or
// endless body stops the transfer there, with nothing kept in memory or on
// disk. A manifest that is too large reads as no manifest.
TEST_F(Updates, EndlessBodiesStopAtTheirCaps) {
  using Stream = updtest::LoopbackServer::Stream;
  const std::string not_published(updater::kNotPublished);
  // Built anew for each call, so it reflects the source as it stands at that moment.
  auto facility = [&] {
    auto f = updater::build(state->update_source);
    EXPECT_TRUE(f.has_value());
    return *f;
  };

  // The manifest: 64 KiB is read, one byte more is refused.
  const std::string head = R"({"version":"0.7.3","platforms":{},"notes":")";
  for (std::size_t size : {std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    // The filler is sized so that the body has exactly the wanted length; the 2 stands for the
    // closing quote and brace. The document stays valid JSON, so only its size can make the
    // difference between the two rounds.
    server.set(kManifestPath, {200, head + std::string(size - head.size() - 2, 'n') + "\"}"});
    // Called directly because the check_update command replaces this detailed error with the fixed
    // "not published" text.
    auto r = updater::check(facility());
    if (size == 64 * 1024) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), std::string(updater::kReleaseNotFound) + ": " + server.url(kManifestPath) +
                               " lớn hơn giới hạn 64 KiB");
    }
  }
  // Endless, with and without a (false) announced length.
  for (std::uint64_t announced : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(announced);
    const auto before = server.sent(kManifestPath);
    // The server keeps sending this block for as long as the client reads. The last field is the
    // length it announces: none, or 2^40 bytes.
    server.set(kManifestPath, {200, std::string(4096, ' '), true, "", Stream::endless, announced});
    auto r = call("check_update");
    ASSERT_FALSE(r.answer.has_value());
    EXPECT_EQ(r.answer.error(), not_published);
    // What the server got out before the client closed: the cap and socket buffers.
    EXPECT_LT(server.sent(kManifestPath) - before, 32u << 20);
  }

  // The package, under a cap of 1 MiB.
  state->update_source.package_limits.max_bytes = 1 << 20;
  const std::string pkg = package_bytes();
  // The signature is in order so that the install gets as far as downloading. Otherwise it would
  // be refused before the cap matters.
  publish("0.7.4", release_signature(pkg));
  for (std::uint64_t announced : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(announced);
    env.shell.events().clear();
    const auto before = server.sent(kPackagePath);
    server.set(kPackagePath, {200, std::string(64 * 1024, 'p'), true, "", Stream::endless, announced});
    auto r = call("install_update");
    ASSERT_FALSE(r.answer.has_value());
    EXPECT_EQ(r.answer.error(), "cài bản mới: gói cập nhật " + server.url(kPackagePath) + " lớn hơn giới hạn 1 MiB");
    EXPECT_LT(server.sent(kPackagePath) - before, 32u << 20);
    // Reported progress must not go past the cap either, even though the server sends more.
    for (const auto& p : env.shell.events().payloads("update-progress"))
      EXPECT_LE(p["downloaded"].get<std::uint64_t>(), 1u << 20);
    EXPECT_EQ(read_file(program), old_program);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
  // A package of exactly the cap is taken.
  std::string exact = pkg + std::string((1 << 20) - pkg.size(), '#');
  // The padded package has other bytes than pkg, so it needs a signature of its own. At 1,048,576
  // bytes it just meets the cap, which is inclusive.
  publish("0.7.4", release_signature(exact));
  serve_package(exact);
  auto r = call("install_update");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(read_file(program), exact);
}

// A server that trickles keeps under the stall guard; the overall deadline
// ends the transfer.
TEST_F(Updates, ATricklingServerEndsAtTheDeadline) {
  using Stream = updtest::LoopbackServer::Stream;
  using namespace std::chrono_literals;
  // Shortened so that the test ends quickly. The two differ, so the message shows which of them
  // ran out.
  state->update_source.manifest_limits.deadline = 300ms;
  state->update_source.package_limits.deadline = 400ms;

  server.set(kManifestPath, {200, R"({"version":"0.7.4","platforms":{}})", true, "", Stream::trickle});
  auto t0 = std::chrono::steady_clock::now();
  auto r = call("check_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "Kiểm tra bản mới thất bại: quá thời hạn 300 ms khi tải " + server.url(kManifestPath));
  // A loose bound for slow machines: it shows only that the call ends soon after its deadline and
  // does not wait for the rest of the body.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  const std::string pkg = package_bytes();
  // Also replaces the trickling manifest with a normal one, so that the check passes and only the
  // package is slow.
  publish("0.7.4", release_signature(pkg));
  server.set(kPackagePath, {200, pkg, true, "", Stream::trickle});
  t0 = std::chrono::steady_clock::now();
  r = call("install_update");
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "cài bản mới: quá thời hạn 400 ms khi tải " + server.url(kPackagePath));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(read_file(program), old_program);
  EXPECT_TRUE(leftovers().empty());
}

TEST(UpdaterSource, TheProductChecksItsConfiguredEndpointWithItsOwnKey) {
  auto src = updater::product_source();
  // Fixed to the product's present version, so a release that raises it has to change this line
  // too.
  EXPECT_EQ(src.version, "0.7.3");
  EXPECT_TRUE(src.program.is_absolute());
  auto f = updater::build(src);
  // Success also means that the built-in public key could be read.
  ASSERT_TRUE(f.has_value()) << f.error();
  ASSERT_EQ(f->endpoints.size(), 1u);
  EXPECT_TRUE(f->endpoints[0].ends_with("/downloads/quorvane/latest.json"));
  // The product's transfers: https only, with the documented limits.
  EXPECT_TRUE(f->endpoints[0].starts_with("https://"));
  // The loopback allowance belongs to the tests and must be off for both transfers of the real
  // program.
  EXPECT_FALSE(f->manifest_http.loopback_http);
  EXPECT_FALSE(f->package_http.loopback_http);
  EXPECT_EQ(f->manifest_http.limits.max_bytes, 64u * 1024);
  EXPECT_EQ(f->manifest_http.limits.deadline, std::chrono::seconds(30));
  EXPECT_EQ(f->package_http.limits.max_bytes, 256u * 1024 * 1024);
  EXPECT_EQ(f->package_http.limits.deadline, std::chrono::minutes(15));
}
