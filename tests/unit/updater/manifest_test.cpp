// Reading the release manifest: versions, dates, and what counts as an
// unreadable manifest.
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

using updater::compare;
using updater::parse_version;

namespace {
// Turns version text into a Version for the tests below. EXPECT_TRUE is used because the ASSERT
// macros need a function returning void; a failed parse is recorded with its text, and the default
// Version lets the test run on.
updater::Version v(std::string_view s) {
  auto r = parse_version(s);
  EXPECT_TRUE(r.has_value()) << s;
  return r.value_or(updater::Version{});
}
} // namespace

TEST(UpdaterVersion, PrecedenceAndRefusals) {
  // Each row: a < b.
  const std::pair<const char*, const char*> less[] = {
      {"0.7.3", "0.7.4"},          {"0.7.3", "0.8.0"},        {"0.7.9", "0.7.10"},
      {"0.9.9", "1.0.0"},          {"0.8.0-beta.1", "0.8.0"}, {"0.8.0-alpha", "0.8.0-beta"},
      {"0.8.0-beta.2", "0.8.0-beta.11"}, {"0.8.0-1", "0.8.0-a"}, {"0.8.0-beta", "0.8.0-beta.1"},
  };
  // Each pair is compared both ways round, so a compare that gave one fixed answer would fail.
  // Rows such as 0.7.9 < 0.7.10 and beta.2 < beta.11 need numeric comparison, since as text "10"
  // sorts before "9".
  for (auto [a, b] : less) {
    EXPECT_EQ(compare(v(a), v(b)), std::strong_ordering::less) << a << " < " << b;
    EXPECT_EQ(compare(v(b), v(a)), std::strong_ordering::greater) << b << " > " << a;
  }
  // A leading v is accepted and has no weight in the ordering, and neither does build metadata
  // after a plus sign.
  EXPECT_EQ(compare(v("v0.7.3"), v("0.7.3")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("0.7.3+build.5"), v("0.7.3")), std::strong_ordering::equal);
  // Refused forms include a wrong number of parts, leading zeros (also in a numeric pre-release
  // part, as in -01), and empty identifiers after a dash, dot or plus.
  for (const char* bad : {"", "0.7", "0.7.3.1", "00.7.3", "0.7.x", "0.7.3-", "0.7.3-01", "0.7.3-a..b", "0.7.3+", "x0.7.3"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

TEST(UpdaterDate, DisplayForm) {
  // The local time is kept, not shifted to UTC. The hour loses its leading zero, trailing zeros
  // leave the fraction (.120 becomes .12, none becomes .0), and the offset gains seconds, with
  // -00:00 shown as +00:00:00.
  const std::pair<const char*, const char*> ok[] = {
      {"2025-12-14T09:05:00+07:00", "2025-12-14 9:05:00.0 +07:00:00"},
      {"2025-12-14T19:05:07Z", "2025-12-14 19:05:07.0 +00:00:00"},
      {"2025-01-02T00:00:00.120-05:30", "2025-01-02 0:00:00.12 -05:30:00"},
      {"2024-02-29T23:59:59.000000001+00:00", "2024-02-29 23:59:59.000000001 +00:00:00"},
      {"2025-12-14T09:05:00-00:00", "2025-12-14 9:05:00.0 +00:00:00"},
  };
  for (auto [in, out] : ok) {
    auto r = updater::display_date(in);
    ASSERT_TRUE(r.has_value()) << in;
    EXPECT_EQ(*r, out);
  }
  // 2025-02-29 is refused while 2024-02-29 passes above, so the day is checked against leap years.
  for (const char* bad : {"2025-12-14", "2025-12-14 09:05:00Z", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2025-12-14T24:00:00Z", "2025-12-14T09:05:00", "2025-12-14T09:05:00+7:00",
                          "2025-12-14T09:05:00.Z", "2025-12-14T09:05:00Zjunk"})
    EXPECT_FALSE(updater::display_date(bad).has_value()) << bad;
}

TEST(UpdaterManifest, NewerOlderAndUnreadable) {
  const auto current = v("0.7.3");
  const std::string platform = "linux-x86_64";
  // A fragment without outer braces, spliced into the bodies below as their last member.
  const std::string pkg = R"("platforms":{"linux-x86_64":{"url":"http://h/q","signature":"c2ln"}})";

  auto newer = updater::read_manifest(R"({"version":"v0.7.4","notes":"Sửa lỗi","pub_date":"2025-12-14T09:05:00+07:00",)" + pkg + "}",
                                      current, platform);
  // The result has two layers: the outer one holds an error if the check failed, the inner one is
  // empty when there is no update.
  ASSERT_TRUE(newer.has_value()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.7.4");
  EXPECT_EQ((*newer)->notes, "Sửa lỗi");
  EXPECT_EQ((*newer)->date, "2025-12-14 9:05:00.0 +07:00:00");
  EXPECT_EQ((*newer)->url, "http://h/q");
  EXPECT_EQ((*newer)->signature, "c2ln");

  // A null notes and an absent pub_date both come out as nullopt rather than as errors.
  auto bare = updater::read_manifest(R"({"version":"0.8.0","notes":null,)" + pkg + "}", current, platform);
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->date, std::nullopt);

  // Same or older: nothing, even without a package for this platform.
  for (const char* same : {R"({"version":"0.7.3",)", R"({"version":"0.7.3-rc.1",)", R"({"version":"0.6.9",)"}) {
    // Each prefix ends in a comma, so appending the platforms member completes the object.
    auto r = updater::read_manifest(std::string(same) + R"("platforms":{}})", current, platform);
    ASSERT_TRUE(r.has_value()) << same;
    EXPECT_FALSE(r->has_value());
  }

  // Newer but nothing for this platform: a check failure of its own.
  auto none = updater::read_manifest(R"({"version":"0.7.4","platforms":{"windows-x86_64":{}}})", current, platform);
  ASSERT_FALSE(none.has_value());
  // This error must not carry the kReleaseNotFound text, which marks the unreadable manifests
  // below, and it must name the platform.
  EXPECT_EQ(none.error().find(updater::kReleaseNotFound), std::string::npos);
  EXPECT_NE(none.error().find("linux-x86_64"), std::string::npos);

  const std::string unreadable[] = {
      "",
      "<html>not found</html>",
      "[]",
      R"({"platforms":{}})",
      R"({"version":7,"platforms":{}})",
      R"({"version":"seven","platforms":{}})",
      R"({"version":"0.7.4"})",
      R"({"version":"0.7.4","platforms":[]})",
      R"({"version":"0.7.4","notes":5,"platforms":{}})",
      R"({"version":"0.7.4","pub_date":"yesterday","platforms":{}})",
      R"({"version":"0.7.4","platforms":{"linux-x86_64":{"url":"http://h/q"}}})",
      R"({"version":"0.7.4","platforms":{"linux-x86_64":{"url":1,"signature":"c2ln"}}})",
  };
  for (const auto& body : unreadable) {
    auto r = updater::read_manifest(body, current, platform);
    ASSERT_FALSE(r.has_value()) << body;
    // The prefix also pins the order of checks: the bad notes and pub_date rows have empty
    // platforms, yet must report an unreadable manifest, not a missing package.
    EXPECT_TRUE(r.error().starts_with(updater::kReleaseNotFound)) << body << " -> " << r.error();
  }
}
