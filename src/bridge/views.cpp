// Account web views: open or reuse, place, park, close, look-up, profile
// directory; the user-agent table and the choice of start page (config/site.hpp).
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "config/page_origins.hpp"
#include "config/site.hpp"
#include "page_scripts/page_scripts.hpp"
#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "settings/settings.hpp"

namespace bridge {
namespace {

auto logger() { return runtime::log::get("bridge"); }

// Logical-pixel values handed to the shell stay well inside the range the
// toolkit converts to integers; stored placements are never changed.
constexpr double kMaxCoord = 1.0e6;
// NaN and infinities become 0, since std::clamp would pass NaN through. A finite value is only
// limited: 2,000,000 becomes 1,000,000.
double clamp_coord(double v) { return std::isfinite(v) ? std::clamp(v, -kMaxCoord, kMaxCoord) : 0.0; }

// The size each account view was last given, so parking can move a view
// without resizing it (the shell takes whole rectangles).
struct Sizes {
  std::mutex mu;
  std::map<std::string, std::pair<double, double>, std::less<>> by_label;
};
Sizes& sizes() {
  static Sizes s;
  return s;
}
void remember_size(const std::string& label, double w, double h) {
  std::lock_guard lock(sizes().mu);
  sizes().by_label[label] = {w, h};
}
// A label without a stored size gets 800 by 600, the same size open_account_window uses when it
// has no usable placement.
std::pair<double, double> last_size(const std::string& label) {
  std::lock_guard lock(sizes().mu);
  auto it = sizes().by_label.find(label);
  return it == sizes().by_label.end() ? std::pair<double, double>{800, 600} : it->second;
}
void forget_size(const std::string& label) {
  std::lock_guard lock(sizes().mu);
  sizes().by_label.erase(label);
}

} // namespace

const std::array<UserAgentRow, 4> USER_AGENTS = {{
    {"desktop", "Máy tính (giao diện Facebook đầy đủ, khuyến nghị)", ""},
    {"android4", "Điện thoại Android cũ (bản lite Bloks sau đăng nhập, chỉ để thử)",
     "Mozilla/5.0 (Linux; Android 4.4.2; GT-I9505 Build/KOT49H) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/30.0.0.0 Mobile Safari/537.36"},
    {"kaios", "Điện thoại KaiOS (bản lite, Facebook báo không hỗ trợ)",
     "Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5"},
    {"iphone", "iPhone (Facebook vẫn trả bản lite Bloks)",
     "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.0 Mobile/15E148 Safari/604.1"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run.
const UserAgentRow* find_user_agent(std::string_view key) {
  for (const auto& r : USER_AGENTS)
    if (r.key == key) return &r;
  return nullptr;
}

std::mutex OPEN_LOCK;

std::string zalo_qr_host() { return "id.zalo.me"; }

// The mobile page needs a key whose row has a user agent: "iphone" gives that page, its user agent
// and BROWSER_ARGS_B. "desktop" has an empty one, and an unknown key has no row, so both fall to
// the desktop page with the engine's own user agent. The key is ignored for other kinds of
// account.
ViewChoice choose_view(const records::Account& account, std::string_view fb_user_agent_key) {
  if (account.kind != records::account_kind::kFacebook)
    return ViewChoice{config::site::zalo_start_page(), "", BROWSER_ARGS_A, false};
  const UserAgentRow* row = find_user_agent(fb_user_agent_key);
  if (row && !row->user_agent.empty())
    return ViewChoice{config::site::facebook_mobile_page(), std::string(row->user_agent), BROWSER_ARGS_B, true};
  return ViewChoice{config::site::facebook_desktop_page(), "", BROWSER_ARGS_A, true};
}

std::string init_script(bool facebook) {
#ifdef NDEBUG
  constexpr std::string_view flag = "false";
#else
  constexpr std::string_view flag = "true";
#endif
  const auto body = page_scripts::find(facebook ? "facebook_bridge.js" : "zalo_bridge.js");
  // The flag is set ahead of the body, so the bridge script can read it from its first statement.
  std::string script = fmt::format("window.__ZA_DEBUG = {};\n{}", flag, body);
  return config::site::account_script(std::move(script), facebook);
}

bool account_webview(app::AppState& state, std::string_view account_id) {
  return state.app.has_webview(view_label(account_id));
}

std::expected<std::filesystem::path, std::string> account_data_dir(app::AppState& state,
                                                                   std::string_view account_id) {
  const auto base = state.app.app_data_dir();
  // Without this check an empty base would give the relative path "accounts/{id}", which depends
  // on the current directory.
  if (base.empty()) return std::unexpected(std::string("Không xác định được thư mục dữ liệu của ứng dụng"));
  return base / "accounts" / std::string(account_id);
}

std::expected<void, std::string> open_account_window(app::AppState& state, const records::Account& account) {
  std::string ua_key;
  if (account.kind == records::account_kind::kFacebook)
    ua_key = state.with_db([&](db::Connection& c) { return settings::load_account_settings(c, account.id).fb_user_agent; });

  // Serialises openings, so two callers cannot both find the view missing and create it twice. The
  // account check below takes the database while this lock is held; code that holds the database
  // must therefore not wait for OPEN_LOCK, or the two could deadlock.
  std::lock_guard open_lock(OPEN_LOCK);
  // A removed account gets no view and no profile folder again: its removal
  // holds this lock while it closes the view and deletes the row.
  if (auto gone = refusal(state, for_account(account.id)); gone && gone->why == Refused::account_gone)
    return std::unexpected(std::move(gone->text));
  // A copy, so the viewport's lock is not held during the shell calls below. The stored placement
  // may name another account; place_account_window then parks this view.
  const auto placement = state.viewport.with([](auto& v) { return v; });
  const auto label = view_label(account.id);

  // An existing view is only placed again; it is not reloaded, and a changed user agent setting
  // has no effect on it here.
  if (state.app.has_webview(label)) {
    if (placement) place_account_window(state, *placement);
    return {};
  }
  if (!state.app.has_main_window()) return std::unexpected(std::string("Cửa sổ chính chưa sẵn sàng"));

  auto dir = account_data_dir(state, account.id);
  if (!dir) return std::unexpected(dir.error());
  // The profile holds the account's cookies: readable by the user only.
  if (auto made = runtime::files::create_private_dirs(*dir); !made) return std::unexpected(made.error());

  const auto choice = choose_view(account, ua_key);
  shell::WebViewSpec spec;
  spec.label = label;
  spec.url = choice.url;
  spec.profile_dir = *dir;
  spec.user_agent = choice.user_agent;
  spec.browser_args = std::string(choice.browser_args);
  // Only documents of the pages the permission data allows for this
  // account's kind run the bridge (and see its channel).
  spec.init_script = config::page_origin_guard(config::account_page_patterns(choice.facebook)) + init_script(choice.facebook);
  // A placement of 1 pixel or less either way, or with a NaN size, is not used for the first
  // bounds. It still goes to place_account_window below, which parks the view in that case.
  if (placement && placement->w > 1 && placement->h > 1)
    spec.bounds = shell::Rect{clamp_coord(placement->x), clamp_coord(placement->y), clamp_coord(placement->w),
                              clamp_coord(placement->h)};
  else
    spec.bounds = shell::Rect{0, 0, 800, 600};

  // Stored before the view exists, because the placing or parking at the end may look the size up.
  remember_size(label, spec.bounds.w, spec.bounds.h);
  // Known before the view's first load can end.
  track_page_loads(state, account.id, choice.url, choice.facebook);
  auto created = state.app.create_webview(spec);
  // An error counts only when there is no view afterwards. The page-load entry made above is then
  // taken back, as no view is left to report loads for it.
  if (!created && !state.app.has_webview(label)) {
    forget_page_loads(state, account.id);
    return std::unexpected(created.error());
  }
  // With a placement, all account views are arranged together. Without one, a newly created view
  // is moved out of sight, so it does not stay at the window's origin.
  if (placement) place_account_window(state, *placement);
  else if (created) park_account_window(state, label);
  return {};
}

void place_account_window(app::AppState& state, const app::ZaloViewport& vp) {
  for (const auto& label : state.app.webview_labels()) {
    auto id = account_of_label(label);
    // Views whose label is not an account's are passed over, so they are neither moved nor parked.
    if (!id) continue;
    // The named account is parked as well when it is hidden or its area has collapsed: 0 by 0
    // fails the size test, and the view keeps its last real size off screen.
    if (*id == vp.account_id && vp.visible && vp.w > 1 && vp.h > 1) {
      const shell::Rect r{clamp_coord(vp.x), clamp_coord(vp.y), clamp_coord(vp.w), clamp_coord(vp.h)};
      remember_size(label, r.w, r.h);
      (void)state.app.set_webview_bounds(label, r);
      (void)state.app.show_webview(label);
      // Checked first so that the shell is asked for the window's size only when the line will be
      // written.
      if (logger()->should_log(spdlog::level::debug)) {
        const auto inner = state.app.main_inner_size();
        logger()->debug("zalo bounds {}: asked ({},{} {}x{}) got ({},{} {}x{}), window {}x{}", vp.account_id, vp.x, vp.y,
                        vp.w, vp.h, r.x, r.y, r.w, r.h, inner ? inner->width : 0.0, inner ? inner->height : 0.0);
      }
    } else {
      park_account_window(state, label);
    }
  }
}

// The view is moved far to the left and kept shown, not hidden. Taking the last size from the
// table means that the page inside sees no resize when it is parked.
void park_account_window(app::AppState& state, const std::string& label) {
  // Parking keeps the size the view last had.
  const auto [w, h] = last_size(label);
  (void)state.app.set_webview_bounds(label, shell::Rect{kParkX, 0, w, h});
  (void)state.app.show_webview(label);
  logger()->debug("parked {}: ({},{}) {}x{}", label, kParkX, 0, w, h);
}

void close_account_window(app::AppState& state, std::string_view account_id) {
  const auto label = view_label(account_id);
  if (!state.app.has_webview(label)) return;
  (void)state.app.close_webview(label);
  // With the size forgotten, a later view under this label does not inherit it. Dropping the
  // page-load entry makes a reload still waiting end without loading anything.
  forget_size(label);
  forget_page_loads(state, account_id);
}

} // namespace bridge
