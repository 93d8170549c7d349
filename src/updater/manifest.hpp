#pragma once
// The release manifest ("latest.json") on the update server:
//   {"version": "0.7.4",                    semantic version, "v" prefix allowed
//    "notes": "...",                        optional (string or null)
//    "pub_date": "2025-12-14T09:05:00+07:00", optional, RFC 3339
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvane",
//                                   "signature": "<base64 of the .minisig file>"}}}
// On Linux the package is the program file itself.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Marker of a manifest that could not be fetched or read; the commands
// recognise it by this text.
inline constexpr std::string_view kReleaseNotFound = "Could not fetch a valid release JSON from the remote";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre; // pre-release identifiers; build metadata is dropped
};

// "MAJOR.MINOR.PATCH[-pre][+build]", with an optional leading "v".
std::expected<Version, std::string> parse_version(std::string_view text);
// Semantic-version precedence.
std::strong_ordering compare(const Version& a, const Version& b);

// An RFC 3339 date-time written as date, time and offset, e.g.
// "2025-12-14T09:05:00+07:00" -> "2025-12-14 9:05:00.0 +07:00:00".
std::expected<std::string, std::string> display_date(std::string_view rfc3339);

// The key of this build's package in "platforms" ("linux-x86_64", ...).
std::string_view platform_key();

// What the manifest offers this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date; // display form
  std::string url;
  std::string signature; // base64 of the signature file
};

// Reads a manifest body. None when its version is not newer than `current`.
// A body that is not a valid manifest gives a text starting with
// kReleaseNotFound; a newer release without a package for `platform` gives
// another text.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Version& current,
                                                                 std::string_view platform);

} // namespace updater
