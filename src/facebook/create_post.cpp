// The immediate post (fb_create_post).
#include "facebook/create_post.hpp"

#include <utility>

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "facebook/groups.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"
#include "runtime/text.hpp"

namespace facebook {
namespace {

std::int64_t int_or_zero(const runtime::json& reply, std::string_view key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

void emit_changed(app::AppState& state, const std::string& account_id, bool groups_too) {
  const runtime::json payload = {{"accountId", account_id}};
  (void)state.app.emit(std::string(app::events::kFbPostsChanged), payload);
  if (groups_too) (void)state.app.emit(std::string(app::events::kFbGroupsChanged), payload);
}

} // namespace

std::string create_gate_note(std::string_view group_name) {
  return fmt::format("Đang đăng bài vào nhóm {}", group_name);
}

asio::awaitable<std::expected<records::FbPost, std::string>> fb_create_post(app::AppState& state, CreatePost req) {
  PostRoutine routine = default_post_routine();
  auto r = co_await fb_create_post(state, std::move(req), std::move(routine));
  co_return r;
}

asio::awaitable<std::expected<records::FbPost, std::string>> fb_create_post(app::AppState& state, CreatePost req,
                                                                           PostRoutine routine) {
  // 1-2. content, account
  std::string text = runtime::text::trim(req.text);
  if (auto e = validate_post_input(text, req.images.size())) co_return std::unexpected(std::move(*e));
  auto account = require_facebook_account(state, req.account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));

  // 3. the group
  auto group = state.with_db([&](db::Connection& c) { return db::get_fb_group(c, req.account_id, req.group_id); });
  if (!group) co_return std::unexpected(db::db_err(group.error()));
  if (!*group) co_return std::unexpected(group_not_found_error());
  const records::FbGroup g = std::move(**group);

  // 4. identity
  if (g.profile_id && account->fb_profile_id && *g.profile_id != *account->fb_profile_id)
    co_return std::unexpected(fmt::format(
        "Nhóm này được đọc dưới hồ sơ khác (id {}); Facebook đang dùng \"{}\". Chuyển hồ sơ trong tab Facebook "
        "hoặc đọc lại danh sách nhóm",
        *g.profile_id, account->fb_profile_name.value_or("")));

  // 5-6. the row, stored unless a dry run
  const std::int64_t now = state.now_secs();
  records::FbPost row = new_post_row(*account, g, text, req.images, now, std::nullopt,
                                     records::fb_post_status::kPosting, now);
  if (!req.dry_run) {
    auto r = state.with_db([&](db::Connection& c) { return db::insert_fb_post(c, row); });
    if (!r) co_return std::unexpected(db::db_err(r.error()));
    emit_changed(state, req.account_id, false);
  }

  // 7-9. the gate in arrival order, the routine, the gate back at once (no
  // pause). A real post's outcome is written while the gate is still held:
  // a "post now" on this row during the run put it back in the queue, and
  // the post scheduler, which may take the account as soon as the gate is
  // free, must not find it queued and post it a second time.
  PostOutcome outcome;
  {
    std::string note = create_gate_note(g.name);
    queue::GateGuard guard = co_await queue::acquire(state.gate, req.account_id, std::move(note));
    records::Account acc = *account;
    records::FbPost post = row;
    const bool dry = req.dry_run;
    outcome = co_await run_post_routine(routine, state, std::move(acc), std::move(post), dry);
    // A post withdrawn while it waited keeps the row the user left.
    const bool withdrawn = !outcome && outcome.error().kind == PostFailure::withdrawn;
    if (!req.dry_run && !withdrawn) record_post_result(state, row, outcome);
  }

  // 10. dry run: nothing stored, nothing emitted
  if (req.dry_run) {
    if (!outcome) co_return std::unexpected(strip_skip(outcome.error().text));
    row.status = std::string(kDryRunStatus);
    row.error = fmt::format("Thử khô: gõ {} ký tự, đính {} ảnh, nút Đăng sáng, đã đóng hộp soạn",
                            int_or_zero(*outcome, "typedChars"), int_or_zero(*outcome, "attached"));
    co_return row;
  }

  // 11. real post (outcome recorded above)
  emit_changed(state, req.account_id, true);
  auto stored = state.with_db([&](db::Connection& c) { return db::get_fb_post(c, row.id); });
  if (!stored) co_return std::unexpected(db::db_err(stored.error()));
  if (!outcome) co_return std::unexpected(std::move(outcome.error().text));
  if (*stored) co_return std::move(**stored);
  co_return row;
}

} // namespace facebook
