// Main-document loads of the account views: a start page that failed to load
// is shown as a short Vietnamese page and loaded again by itself.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "config/site.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace bridge {
namespace {

auto logger() { return runtime::log::get("bridge"); }

// "{scheme}://{host}[:{port}]" of an address, lower-cased; empty when it has
// no such part.
std::string origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  auto rest = url.substr(sep + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string out;
  for (char c : url.substr(0, sep + 3)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (char c : authority) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

std::string host_of(std::string_view url) {
  auto o = origin_of(url);
  if (o.empty()) return {};
  o = o.substr(o.find("://") + 3);
  if (o.starts_with('[')) return o.substr(0, o.find(']') + 1); // IPv6 literal
  return o.substr(0, o.find(':'));
}

bool web_address(std::string_view url) {
  const auto o = origin_of(url);
  return o.starts_with("http://") || o.starts_with("https://");
}

std::string reason_text(const shell::PageLoad& load) {
  const auto host = host_of(load.url);
  using F = shell::PageLoad::Failure;
  switch (load.failure) {
    // on_page_load asks for a reason only after a failed load, so no network failure here means an
    // HTTP status of 400 or more.
    case F::none: return fmt::format("máy chủ {} trả lỗi HTTP {}", host, load.http_status);
    case F::name_not_resolved: return fmt::format("không tìm thấy máy chủ {}, hãy kiểm tra kết nối mạng", host);
    case F::connection_refused: return fmt::format("máy chủ {} từ chối kết nối", host);
    case F::network_unreachable: return "máy không có kết nối mạng";
    case F::timed_out: return fmt::format("máy chủ {} không trả lời", host);
    case F::tls: return fmt::format("không tạo được kết nối an toàn tới {}", host);
    case F::other: break;
  }
  return "lỗi mạng";
}

// "15 giây", "1 phút", "5 phút 30 giây".
std::string duration_text(std::int64_t secs) {
  if (secs < 60) return fmt::format("{} giây", secs);
  if (secs % 60 == 0) return fmt::format("{} phút", secs / 60);
  return fmt::format("{} phút {} giây", secs / 60, secs % 60);
}

std::string site_name(bool facebook) { return facebook ? "Facebook" : "Zalo"; }

// "Không tải được trang Zalo: {reason}", with " ({detail})" when asked for
// and there is one.
std::string headline(bool facebook, const app::PageLoadFailure& f, bool with_detail) {
  std::string s = fmt::format("Không tải được trang {}: {}", site_name(facebook), f.reason);
  if (with_detail && !f.detail.empty()) s += fmt::format(" ({})", f.detail);
  return s;
}

// No time, or none left, means the load is under way or due at once, so a countdown of zero is
// never shown.
std::string reload_text(std::optional<std::int64_t> in_secs) {
  if (!in_secs || *in_secs <= 0) return "Đang tải lại…";
  return fmt::format("Tự tải lại sau {}.", duration_text(*in_secs));
}

// The page shown in the view in place of the failed one: no script, no
// address of its own (the account's script does not run in it).
std::string trouble_page(bool facebook, const app::PageLoadFailure& f, std::uint64_t pause_ms) {
  // Rounded up to whole seconds and at least 1: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms
  // gives 1.
  const auto secs = std::max<std::int64_t>(1, static_cast<std::int64_t>((pause_ms + 999) / 1000));
  // Doubled braces are literal CSS braces to fmt; single ones are arguments, with the site name
  // used twice. Reason and detail carry text from the address and the engine, so both are
  // HTML-escaped before they enter the page.
  return fmt::format(
      "<!doctype html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Không tải được trang {0}</title>"
      "<style>body{{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#f4f5f7;color:#1f2328;font:15px/1.5 system-ui,sans-serif}}"
      "main{{max-width:560px;margin:24px;padding:24px 28px;background:#fff;border:1px solid #d8dbe0;"
      "border-radius:10px}}h1{{font-size:18px;margin:0 0 8px}}p{{margin:8px 0}}"
      ".detail{{color:#656d76;font-size:13px;word-break:break-word}}</style></head><body><main>"
      "<h1>Không tải được trang {0}</h1><p>Lý do: {1}.</p>"
      "<p>Quorvane sẽ tự tải lại trang sau {2}, và cứ thế tải lại cho tới khi được. Bạn không cần làm gì thêm.</p>"
      "{3}</main></body></html>",
      site_name(facebook), runtime::text::html_escape(f.reason), duration_text(secs),
      f.detail.empty() ? std::string()
                       : fmt::format("<p class=\"detail\">Chi tiết kỹ thuật: {}</p>", runtime::text::html_escape(f.detail)));
}

// One such task is spawned for each counted failure. The account id is taken by value because the
// coroutine outlives the on_page_load call that started it; state is a reference and must outlive
// the sleep.
asio::awaitable<void> reload_later(app::AppState& state, std::string account_id, std::uint64_t episode,
                                   std::uint32_t failures, std::uint64_t pause_ms) {
  co_await state.sleeper.sleep_ms(pause_ms);
  // Only the newest failure of a run still open may load the page again.
  std::string url;
  const bool due = state.page_loads.with([&](auto& m) {
    auto it = m.find(account_id);
    if (it == m.end() || !it->second.failure) return false;
    auto& f = *it->second.failure;
    // Both numbers are needed. If a page arrives during the pause and a later load fails, the
    // count is 1 again and would match the old task, but the episode has moved on. Within one
    // episode the count tells an older failure from the newest.
    if (f.episode != episode || f.failures != failures) return false;
    // Only the time is cleared: page_load_trouble then reports a load under way, while the failure
    // stays so that another failed load continues the count and gets the longer pause.
    f.reload_at_ms.reset();
    url = it->second.start_url;
    return true;
  });
  if (!due) co_return;
  const auto label = view_label(account_id);
  logger()->info("loading {} again after {} failed load(s): {}", label, failures, url);
  // Called after the page_loads lock is released. If the shell refuses the load, no page-load
  // report can be counted on to continue the cycle, so the account's entry is dropped and its
  // status no longer announces a reload.
  if (auto r = state.app.load_url(label, url); !r) {
    logger()->warn("load {} again: {}", label, r.error());
    forget_page_loads(state, account_id);
  }
}

} // namespace

// The first failure takes the first pause, and failures past the end of the list keep the last
// one: with three pauses, 5 failures give min(4, 2) = 2, the third. A count of 0 is treated like
// 1, and an empty list gives five minutes.
std::uint64_t reload_pause_ms(std::uint32_t failures) {
  const auto pauses = config::site::reload_pauses_ms();
  if (pauses.empty()) return 300'000;
  const std::size_t i = failures == 0 ? 0 : std::min<std::size_t>(failures - 1, pauses.size() - 1);
  return pauses[i];
}

// Replaces an entry left under the same id, so a new view starts with no failure and its own start
// page.
void track_page_loads(app::AppState& state, std::string_view account_id, std::string start_url, bool facebook) {
  state.page_loads.with([&](auto& m) {
    m.insert_or_assign(std::string(account_id), app::PageLoadState{std::move(start_url), facebook, std::nullopt});
  });
}

// This also disarms a sleeping reload_later: it wakes, finds no entry and ends without touching a
// view.
void forget_page_loads(app::AppState& state, std::string_view account_id) {
  state.page_loads.with([&](auto& m) {
    if (auto it = m.find(account_id); it != m.end()) m.erase(it);
  });
}

// The handler keeps a reference to state, so state must live as long as the shell can report
// loads.
void watch_page_loads(app::AppState& state) {
  state.app.set_page_load_handler([&state](const shell::PageLoad& load) { return on_page_load(state, load); });
}

// The load is judged and the account's entry updated in one hold of the page_loads lock. What
// follows from it is carried out in a Step, so that logging and spawning the reload happen after
// the lock is released.
std::optional<std::string> on_page_load(app::AppState& state, const shell::PageLoad& load) {
  const auto account = account_of_label(load.label);
  // Our own trouble page (no web address) neither fails nor ends a failure.
  if (!account || !web_address(load.url)) return std::nullopt;

  struct Step {
    std::optional<std::string> page;
    std::uint64_t episode = 0;
    std::uint32_t failures = 0;
    std::uint64_t pause_ms = 0;
    std::uint32_t recovered_after = 0;
  };
  // An error status comes with a document that did arrive, so the engine reports no failure and
  // the status has to be checked separately.
  const bool http_error = load.failure == shell::PageLoad::Failure::none && load.http_status >= 400;
  const bool failed = load.failure != shell::PageLoad::Failure::none || http_error;
  const auto now = state.mono.now_ms();

  const Step step = state.page_loads.with([&](auto& m) {
    Step s;
    auto it = m.find(*account);
    // A view without an entry is not tracked; the empty Step leads to no page, no reload and no
    // log line.
    if (it == m.end()) return s;
    auto& page = it->second;
    // A network failure counts wherever the page was sent (the start page
    // may redirect to a login page of another host); an error status only
    // on the start page's own site.
    const bool start_site = origin_of(load.url) == origin_of(page.start_url);
    // A failed load that is left alone, such as a 404 on another host or a dead link the user
    // followed, returns without clearing a running failure, so a reload already scheduled still
    // happens.
    if (!failed || (http_error && !start_site) || load.user_started) {
      // A document arrived (a user's own page or another site's counts too),
      // or a load this view leaves alone failed: no reload is due.
      if (!failed && page.failure) {
        s.recovered_after = page.failure->failures;
        page.failure.reset();
      }
      return s;
    }
    static std::uint64_t next_episode = 0; // under the page_loads lock
    // Only the first failure in a row takes a new episode; later ones keep it and raise the count.
    // Numbers start at 1 and are shared by all accounts, so none is used twice in a run of the
    // program.
    if (!page.failure) page.failure = app::PageLoadFailure{.episode = ++next_episode};
    auto& f = *page.failure;
    f.failures += 1;
    f.url = runtime::text::decode_utf8_lossy(load.url);
    f.reason = reason_text(load);
    f.detail = http_error ? std::string() : runtime::text::decode_utf8_lossy(load.detail);
    s.pause_ms = reload_pause_ms(f.failures);
    // The pause is capped at half the int64 range before the cast, so adding the current time
    // cannot overflow.
    f.reload_at_ms = now + static_cast<std::int64_t>(std::min<std::uint64_t>(s.pause_ms, INT64_MAX / 2));
    s.episode = f.episode;
    s.failures = f.failures;
    s.page = trouble_page(page.facebook, f, s.pause_ms);
    return s;
  });

  if (step.recovered_after > 0)
    logger()->info("{} loaded {} after {} failed load(s)", load.label, load.url, step.recovered_after);
  if (!step.page) return std::nullopt;
  logger()->warn("{}: page failed to load ({} in a row), start page again in {} ms: {}", load.label, step.failures,
                 step.pause_ms, load.url);
  // The task gets copies of the account id and the numbers from the Step, which is how it later
  // recognises whether its failure is still the newest.
  runtime::spawn(state.rt.executor(), reload_later(state, *account, step.episode, step.failures, step.pause_ms),
                 "reload_start_page");
  return step.page;
}

std::optional<LoadTrouble> page_load_trouble(app::AppState& state, std::string_view account_id) {
  // The same monotonic clock that set reload_at_ms, so changes of the system time do not disturb
  // the countdown.
  const auto now = state.mono.now_ms();
  return state.page_loads.with([&](auto& m) -> std::optional<LoadTrouble> {
    auto it = m.find(account_id);
    if (it == m.end() || !it->second.failure) return std::nullopt;
    const auto& f = *it->second.failure;
    LoadTrouble t;
    t.reason = f.reason;
    t.detail = f.detail;
    t.url = f.url;
    t.failures = f.failures;
    // Rounded up, so 14,200 ms left reads as 15 seconds. A time already past gives 0, which
    // reload_text words as loading now; with no time set the field stays empty.
    if (f.reload_at_ms) t.reload_in_secs = std::max<std::int64_t>(0, (*f.reload_at_ms - now + 999) / 1000);
    t.text = headline(it->second.facebook, f, false) + ". " + reload_text(t.reload_in_secs);
    t.full_text = headline(it->second.facebook, f, true) + ". " + reload_text(t.reload_in_secs);
    return t;
  });
}

} // namespace bridge
