// Sending, recalling and checking friend requests through the account's
// page, and the two commands that do one request at once.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "friends/friends.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"

namespace friends {
namespace {

namespace st = records::friend_request_status;

bool is_true(const runtime::json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::string string_field(const runtime::json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A failure of the page step itself (the page's own error, a database write).
std::unexpected<bridge::CallError> failed(std::string text) {
  return std::unexpected(bridge::CallError{bridge::CallFailure::page, std::move(text)});
}

// The status update of an outcome; its failure replaces the result.
PageDone record_status(app::AppState& state, const std::string& id, std::string_view status,
                   std::optional<std::string> error) {
  auto r = state.with_db([&](db::Connection& c) { return set_request_status(c, id, status, error); });
  if (!r) return failed(std::move(r.error()));
  return {};
}

// The status of a request as the friends tab names it.
std::string_view status_label(std::string_view status) {
  if (status == st::kQueued) return "Chờ gửi";
  if (status == st::kSent) return "Đã gửi";
  if (status == st::kAccepted) return "Đã kết bạn";
  if (status == st::kRecalled) return "Đã thu hồi";
  if (status == st::kFailed) return "Lỗi";
  if (status == st::kSkipped) return "Bỏ qua";
  return status;
}

} // namespace

std::optional<bridge::Refusal> request_changed(db::Connection& c, const FriendRequest& asked, bool recall) {
  // A request that cannot be read is not acted on: the failure is said.
  auto now = get_request(c, asked.id);
  if (!now) return bridge::Refusal{bridge::Refused::withdrawn, std::move(now.error())};
  const std::string_view not_done = recall ? "nên không thu hồi" : "nên không gửi";
  if (!*now)
    return bridge::Refusal{bridge::Refused::withdrawn,
                           fmt::format("Lời mời này đã bị xoá trong lúc chờ trang Zalo, {}.", not_done)};
  if ((*now)->status != asked.status)
    return bridge::Refusal{bridge::Refused::withdrawn,
                           fmt::format("Lời mời này đã chuyển sang \"{}\" trong lúc chờ trang Zalo, {}.",
                                       status_label((*now)->status), not_done)};
  return std::nullopt;
}

bridge::StillWanted request_unchanged(const FriendRequest& asked, bool recall) {
  return [asked, recall](db::Connection& c) { return request_changed(c, asked, recall); };
}

Seams default_seams(app::AppState& state) {
  Seams s;
  s.wait_ready = [&state](records::Account a, bridge::StillWanted still_wanted) {
    return accounts::wait_zalo_ready(state, std::move(a), std::move(still_wanted));
  };
  return s;
}

asio::awaitable<PageDone> send_one(app::AppState& state, const records::Account& account, const FriendRequest& r,
                               runtime::Random& rng, bridge::StillWanted still_wanted) {
  const Settings settings = state.with_db([&](db::Connection& c) { return load_settings(c, account.id); });
  const std::string& tpl = r.phone ? settings.phone_message : settings.message;
  const std::string me = account.zalo_name ? *account.zalo_name : account.name;
  const std::string greeting = render_request_message(tpl, r.name, me, r.group_name, rng);

  runtime::json params = bridge_target_params(r);
  params["message"] = greeting;
  std::string method = r.phone ? "addFriendByPhone" : "addFriend";
  bridge::For work{account.id, std::move(still_wanted)};
  auto reply = co_await bridge::call_page_checked(state, std::move(work), std::move(method), std::move(params),
                                                  bridge::kFriendRequestTimeout);

  if (!reply) {
    // The script never ran in the page, or the request is no longer wanted:
    // nothing was asked, the row stays as it is.
    if (reply.error().kind == bridge::CallFailure::not_made || reply.error().kind == bridge::CallFailure::refused)
      co_return std::unexpected(std::move(reply.error()));
    auto rec = record_status(state, r.id, st::kFailed, reply.error().text);
    if (!rec) co_return rec;
    co_return std::unexpected(std::move(reply.error()));
  }
  const std::string already = string_field(*reply, "already");
  if (is_true(*reply, "sent")) {
    (void)state.with_db([&](db::Connection& c) { return store_message(c, r.id, greeting, db::now_secs()); });
    co_return record_status(state, r.id, st::kSent, std::nullopt);
  }
  if (already == "pending") co_return record_status(state, r.id, st::kSent, std::nullopt);
  if (already == "friend") co_return record_status(state, r.id, st::kAccepted, std::nullopt);
  co_return record_status(state, r.id, st::kFailed, std::string(kNoAddButton));
}

asio::awaitable<PageDone> recall_one(app::AppState& state, const records::Account& account, const FriendRequest& r,
                                 bridge::StillWanted still_wanted) {
  runtime::json params = bridge_target_params(r);
  std::string method = r.phone ? "recallFriendRequestByPhone" : "recallFriendRequest";
  bridge::For work{account.id, std::move(still_wanted)};
  auto reply = co_await bridge::call_page_checked(state, std::move(work), std::move(method), std::move(params),
                                                  bridge::kFriendRequestTimeout);
  if (!reply) {
    // A request no longer wanted was not asked for: its row stays as it is.
    if (reply.error().kind == bridge::CallFailure::refused) co_return std::unexpected(std::move(reply.error()));
    const std::string note = "thu hồi: " + reply.error().text;
    (void)state.with_db([&](db::Connection& c) { return store_error(c, r.id, note, db::now_secs()); });
    co_return std::unexpected(std::move(reply.error()));
  }
  const std::string page_state = string_field(*reply, "state");
  if (is_true(*reply, "recalled")) co_return record_status(state, r.id, st::kRecalled, std::nullopt);
  if (page_state == "not_pending") co_return record_status(state, r.id, st::kRecalled, std::string(kNotPending));
  if (page_state == "friend") co_return record_status(state, r.id, st::kAccepted, std::nullopt);
  co_return failed(std::string(kNoRecallButton));
}

asio::awaitable<Result<std::uint64_t>> check_accepted(app::AppState& state, std::string account_id) {
  std::string method = "friendIds";
  bridge::For work = bridge::for_account(account_id);
  runtime::json no_params; // null: the method takes none
  auto reply = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(no_params),
                                          bridge::kFriendIdsTimeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::unordered_set<std::string> ids;
  if (reply->is_array() && std::all_of(reply->begin(), reply->end(), [](const auto& v) { return v.is_string(); }))
    for (const auto& v : *reply) ids.insert(v.template get<std::string>());
  if (ids.empty()) co_return 0u;
  auto n = state.with_db([&](db::Connection& c) { return mark_accepted(c, account_id, ids); });
  if (!n) co_return std::unexpected(std::move(n.error()));
  co_return static_cast<std::uint64_t>(*n);
}

asio::awaitable<Done> run_one_now(app::AppState& state, FriendRequest r, bool recall, const Seams& seams) {
  auto account = state.with_db([&](db::Connection& c) { return db::get_account(c, r.account_id); });
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!*account) co_return std::unexpected(std::string(kNoAccount));
  const records::Account acc = std::move(**account);

  std::string account_id = acc.id;
  std::string note(kSendHolder);
  queue::GateGuard guard = co_await queue::acquire(state.gate, std::move(account_id), std::move(note));
  // Every step on the page (readiness polls, the send or recall) asks again
  // whether the request is still as the user left it.
  records::Account for_ready = acc;
  bridge::StillWanted question = request_unchanged(r, recall);
  auto ready = co_await seams.wait_ready(std::move(for_ready), question);
  if (!ready) co_return ready; // the guard goes with the frame
  runtime::Random& rng = seams.rng ? *seams.rng : runtime::thread_random();
  PageDone result;
  if (recall) result = co_await recall_one(state, acc, r, std::move(question));
  else result = co_await send_one(state, acc, r, rng, std::move(question));
  guard.release();
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return Done{};
}

asio::awaitable<Result<FriendRequest>> send_or_recall_now(app::AppState& state, std::string id, bool recall,
                                                          Seams seams) {
  auto read = [&]() -> Result<FriendRequest> {
    auto r = state.with_db([&](db::Connection& c) { return get_request(c, id); });
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::unexpected(std::string(kNoRequest));
    return std::move(**r);
  };
  auto request = read();
  if (!request) co_return request;
  auto done = co_await run_one_now(state, std::move(*request), recall, seams);
  if (!done) co_return std::unexpected(std::move(done.error()));
  (void)state.app.emit(std::string(app::events::kFriendsChanged), nullptr);
  co_return read();
}

} // namespace friends
