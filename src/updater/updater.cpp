/*
 * Turns the configured endpoints, key and version into a Facility, asks those endpoints for a
 * newer release, and offers the result to the program as a background loop and two commands. build
 * and check are plain blocking functions that never touch AppState; fetch_update joins them and
 * moves check onto the blocking executor. The loop, check_update and install_update all go through
 * fetch_update, so each run rebuilds the facility and no found update is kept between calls. That
 * is why install_update checks again before it downloads.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "config/context.hpp"
#include "config/site.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"

namespace updater {
namespace {

auto logger() { return runtime::log::get("updater"); }

std::string config_error(std::string_view detail) {
  return fmt::format("cấu hình cập nhật không hợp lệ: {}", detail);
}

// The user's text for a failed check.
std::string check_error(const std::string& e) {
  // Matched as a substring because check may add the address and size limit after
  // kReleaseNotFound. An oversized manifest therefore shows the same text as a missing one, and
  // its details are dropped here.
  if (e.find(kReleaseNotFound) != std::string::npos) return std::string(kNotPublished);
  return fmt::format("{}{}", kCheckFailed, e);
}

// The result of the emit is discarded, so a failure it reports stops neither a check nor a
// download.
void emit(app::AppState& state, std::string_view event, const runtime::ojson& payload) {
  (void)state.app.emit(std::string(event), runtime::to_sorted(payload));
}

} // namespace

Source product_source() {
  Source s;
  s.config = config::updater_config();
  s.loopback_http = config::site::update_over_loopback_http();
  s.version = std::string(config::kVersion);
  std::error_code ec;
  // Resolved to the real file because an update is renamed over this path. The error_code form
  // reports failure without throwing, and program is then left empty.
  s.program = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) s.program.clear();
  return s;
}

runtime::ojson to_json(const UpdateInfo& u) {
  runtime::ojson o = runtime::ojson::object();
  o["version"] = u.version;
  o["current"] = u.current;
  // Absent notes and date become null, so the object has the same four keys every time.
  o["notes"] = u.notes ? runtime::ojson(*u.notes) : runtime::ojson(nullptr);
  o["date"] = u.date ? runtime::ojson(*u.date) : runtime::ojson(nullptr);
  return o;
}

std::expected<Facility, std::string> build(const Source& src) {
  Facility f;
  const auto& c = src.config;
  if (!c.is_object()) return std::unexpected(config_error("không phải một đối tượng"));
  auto ep = c.find("endpoints");
  if (ep == c.end() || !ep->is_array() || ep->empty())
    return std::unexpected(config_error("thiếu địa chỉ máy chủ (endpoints)"));
  // One bad entry rejects the whole configuration; it is not skipped in favour of the others.
  for (const auto& e : *ep) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty())
      return std::unexpected(config_error("địa chỉ máy chủ không hợp lệ"));
    f.endpoints.push_back(e.get<std::string>());
  }
  auto pk = c.find("pubkey");
  if (pk == c.end() || !pk->is_string()) return std::unexpected(config_error("thiếu khoá công khai (pubkey)"));
  // The pubkey value is the base64 of a whole public key file, so there are two layers: this call
  // removes the outer one, and parse_public_key reads the key line inside.
  auto pk_text = minisign::base64_decode(pk->get_ref<const std::string&>());
  if (!pk_text) return std::unexpected(config_error("pubkey " + pk_text.error()));
  auto key = minisign::parse_public_key(*pk_text);
  if (!key) return std::unexpected(config_error(key.error()));
  f.key = *key;
  auto current = parse_version(src.version);
  if (!current) return std::unexpected(config_error(current.error()));
  f.current = std::move(*current);
  f.program = src.program;
  f.manifest_http = http::Options{src.manifest_limits, src.loopback_http};
  f.package_http = http::Options{src.package_limits, src.loopback_http};
  return f;
}

std::expected<std::optional<Update>, std::string> check(const Facility& f) {
  // As the endpoints are tried in order: the first manifest found is used; a
  // transport failure moves on to the next address and is reported when no
  // address answered with a manifest.
  std::optional<std::string> body;
  // Holds only the latest transport failure. An answer with a status such as 404 leaves it in
  // place: if the first address times out and the second gives 404, the timeout is reported,
  // whereas 404 from both gives kReleaseNotFound.
  std::optional<std::string> last_error;
  for (const auto& url : f.endpoints) {
    auto r = http::get(url, f.manifest_http);
    if (!r) {
      last_error = std::move(r.error());
      continue;
    }
    // 204 is the server's "no update": a success with an empty optional, and later addresses are
    // not asked.
    if (r->status == 204) return std::optional<Update>{};
    if (r->too_large)
      return std::unexpected(fmt::format("{}: {} lớn hơn giới hạn {}", kReleaseNotFound, url,
                                         http::size_text(f.manifest_http.limits.max_bytes)));
    if (r->status >= 200 && r->status < 300) {
      body = std::move(r->body);
      // Without this reset, a failure at an earlier address would be returned below although a
      // manifest was found.
      last_error.reset();
      break;
    }
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  if (!body) return std::unexpected(std::string(kReleaseNotFound));
  auto rel = read_manifest(*body, f.current, platform_key());
  if (!rel) return std::unexpected(std::move(rel.error()));
  if (!*rel) return std::optional<Update>{};
  auto& r = **rel;
  // Takes along the key, running version, program path and package options, so
  // download_and_install needs no Facility.
  return std::optional<Update>{Update{std::move(r.version), std::move(r.notes), std::move(r.date), std::move(r.url),
                                      std::move(r.signature), f.key, f.current, std::string(platform_key()),
                                      f.program, f.package_http}};
}

asio::awaitable<std::expected<std::optional<Update>, std::string>> fetch_update(app::AppState& state) {
  auto facility = build(state.update_source);
  // Configuration errors already carry their own text and skip check_error, which words only the
  // failures of check.
  if (!facility) co_return std::unexpected(std::move(facility.error()));
  // The closure owns the facility, so the worker thread shares nothing with the state during the
  // requests.
  auto work = [f = std::move(*facility)] { return check(f); };
  auto ex = state.rt.blocking_executor();
  auto r = co_await runtime::run_on(ex, std::move(work));
  if (!r) co_return std::unexpected(check_error(r.error()));
  co_return r;
}

UpdateInfo update_info(const app::AppState& state, const Update& u) {
  // The current version is taken from the source because u.current is a parsed Version, not text.
  return UpdateInfo{u.version, state.update_source.version, u.notes, u.date};
}

// The shared_ptr is taken by value so that the coroutine frame keeps the state alive across its
// sleeps.
asio::awaitable<void> update_check_loop(std::shared_ptr<app::AppState> state) {
  // Leftovers of an install that was cut short; named lambda and executor,
  // as elsewhere, so no temporary lives across the suspension.
  auto cleanup = [program = state->update_source.program] {
    auto n = remove_stale_update_files(program);
    if (n > 0) logger()->info("removed {} unfinished update file(s) beside {}", n, program.string());
  };
  auto blocking = state->rt.blocking_executor();
  co_await runtime::run_on(blocking, std::move(cleanup));
  co_await state->sleeper.sleep_ms(kFirstCheckDelayMs);
  for (;;) {
    auto r = co_await fetch_update(*state);
    // A failed check is only logged; the loop carries on and tries again after the usual period.
    if (!r) {
      logger()->warn("{}", r.error());
    } else if (!*r) {
      logger()->info("no update");
    } else {
      logger()->info("update available: {}", (*r)->version);
      emit(*state, app::events::kUpdateAvailable, to_json(update_info(*state, **r)));
    }
    co_await state->sleeper.sleep_ms(kCheckPeriodMs);
  }
}

void spawn_update_check(const std::shared_ptr<app::AppState>& state) {
  runtime::spawn(state->rt.executor(), update_check_loop(state), "update_check_loop");
}

asio::awaitable<runtime::Result<runtime::ojson>> check_update(app::AppState& state) {
  auto r = co_await fetch_update(state);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (!*r) co_return runtime::ojson(nullptr);
  auto info = to_json(update_info(state, **r));
  // Sent as well as returned, so listeners to the event learn of a check made by command just as
  // of one made by the loop.
  emit(state, app::events::kUpdateAvailable, info);
  co_return info;
}

asio::awaitable<runtime::Result<runtime::ojson>> install_update(app::AppState& state) {
  auto r = co_await fetch_update(state);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (!*r) co_return std::unexpected(std::string(kNoUpdate));
  Update update = std::move(**r);
  logger()->info("installing update {}", update.version);

  // Progress events go out from the download thread in chunk order.
  app::AppState* st = &state;
  // update is copied, not moved, because its version and program are still needed after the
  // download.
  auto work = [st, update] {
    std::uint64_t downloaded = 0;
    // Captures the counter by reference, which holds because the callback is used within this same
    // call of work. Chunks of 1000 and 500 bytes report 1000, then 1500; total is null when the
    // size is unknown.
    http::ChunkFn on_chunk = [st, &downloaded](std::size_t len, std::optional<std::uint64_t> total) {
      downloaded += len;
      runtime::ojson p = runtime::ojson::object();
      p["downloaded"] = downloaded;
      p["total"] = total ? runtime::ojson(*total) : runtime::ojson(nullptr);
      emit(*st, app::events::kUpdateProgress, p);
    };
    return download_and_install(update, on_chunk);
  };
  auto ex = state.rt.blocking_executor();
  auto done = co_await runtime::run_on(ex, std::move(work));
  if (!done) {
    logger()->warn("update {} not installed: {}", update.version, done.error());
    co_return std::unexpected(fmt::format("{}{}", kInstallFailed, done.error()));
  }
  logger()->info("update {} installed; restarting", update.version);
  // Reached only after a successful install, when this path already names the new program.
  state.app.restart(update.program);
  co_return runtime::ojson(nullptr);
}

} // namespace updater
