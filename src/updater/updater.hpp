#pragma once
// Update check and install.
//
// The facility (built from updater::Source) fetches the release manifest,
// downloads the package of this platform (on Linux: the program file itself)
// into a temporary file beside the program, checks its minisign signature
// against the configured public key and only then renames it over the
// program; the shell then starts the new program in place of this process.
// Nothing downloaded is run or installed without a valid signature.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "runtime/json.hpp"
#include "updater/http.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/source.hpp"

namespace app {
struct AppState;
}

namespace updater {

// Texts the user sees.
inline constexpr std::string_view kNotPublished =
    "Máy chủ chưa đăng thông tin bản mới (latest.json). Bạn đang dùng bản mới nhất hiện có.";
inline constexpr std::string_view kCheckFailed = "Kiểm tra bản mới thất bại: ";
inline constexpr std::string_view kNoUpdate = "Không có bản mới";
inline constexpr std::string_view kInstallFailed = "cài bản mới: ";

inline constexpr std::uint64_t kFirstCheckDelayMs = 20'000;
inline constexpr std::uint64_t kCheckPeriodMs = 86'400'000;

// The facility, ready to check.
struct Facility {
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  Version current;
  std::filesystem::path program;
  http::Options manifest_http;
  http::Options package_http;
};

// One update offered by the server, with what is needed to download and
// verify its package.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date; // display form (see display_date)
  std::string url;
  std::string signature; // base64 of the signature file
  minisign::PublicKey key;
  Version current;          // the running version
  std::string platform;     // this build's platform key
  std::filesystem::path program;
  http::Options package_http;
};

// The trusted comment that a release signature carries:
// "quorvane {version} {platform}", e.g. "quorvane 0.7.4 linux-x86_64".
std::string release_comment(std::string_view version, std::string_view platform);

// Temporary update files ("." + program name + ".update-XXXXXX") that an
// install cut short (a kill, a power loss) left beside the program; removed
// at start. Returns how many were removed.
std::size_t remove_stale_update_files(const std::filesystem::path& program);

// Sent to the UI as the result of check_update and with "update-available".
struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};
runtime::ojson to_json(const UpdateInfo& u);

// ---- the facility (blocking calls: run them on the blocking pool)

// Reads endpoints, public key and version; a bad configuration gives its
// text. The "windows" install mode has no meaning on Linux and is not read.
std::expected<Facility, std::string> build(const Source& src);
// Asks the endpoints in order. An unreadable manifest gives a text holding
// kReleaseNotFound.
std::expected<std::optional<Update>, std::string> check(const Facility& f);
// Checks that the signature is the release key's and that its trusted comment
// is exactly release_comment(version, platform) for a version newer than the
// running one, then downloads the package next to the program (within the
// package limits), verifies it and renames it over the program. On failure
// nothing is left behind and the program is untouched.
std::expected<void, std::string> download_and_install(const Update& u, const http::ChunkFn& on_chunk);

// ---- the program's layer

// Builds the facility from the state's source and checks; errors carry the
// user's texts.
asio::awaitable<std::expected<std::optional<Update>, std::string>> fetch_update(app::AppState& state);
UpdateInfo update_info(const app::AppState& state, const Update& u);

// Checks 20 s after start, then one day after each check ended; announces an
// update with "update-available".
asio::awaitable<void> update_check_loop(std::shared_ptr<app::AppState> state);
void spawn_update_check(const std::shared_ptr<app::AppState>& state);

// Commands: UpdateInfo or null; and the install, which on success asks the
// shell to start the new program.
asio::awaitable<runtime::Result<runtime::ojson>> check_update(app::AppState& state);
asio::awaitable<runtime::Result<runtime::ojson>> install_update(app::AppState& state);

} // namespace updater
