// The group list of a Facebook account and the page commands that feed it.
#include "facebook/groups.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "config/site.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "queue/gate.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace facebook {
namespace {

using runtime::json;
using runtime::Result;

// Callers append paths that begin with a slash, so every trailing slash of the configured page is
// cut first; otherwise a base ending in "/" would yield "//groups/...".
std::string site() {
  std::string s = config::site::facebook_desktop_page();
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A reply that is not an object, a missing key and a value of another type all read as nullopt, so
// an odd page reply cannot throw here.
std::optional<std::string> text_field(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Keeps "not reported" apart from false: only a JSON boolean counts, so the number 1 or the string
// "true" gives nullopt.
std::optional<bool> bool_field(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

} // namespace

// The tests must keep this order, because each reads through the one before: row holds either an
// error or an optional, and the optional must be set before its kind is looked at.
Result<records::Account> require_facebook_account(app::AppState& state, std::string_view account_id) {
  auto row = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  if (!row) return std::unexpected(db::db_err(row.error()));
  if (!*row) return std::unexpected(std::string(kNoAccount));
  if ((*row)->kind != records::account_kind::kFacebook) return std::unexpected(std::string(kNotFacebook));
  return std::move(**row);
}

// The emit result is dropped on purpose of the signature: callers have already stored their
// change, and a failed event does not turn that into an error.
void groups_changed(app::AppState& state, std::string_view account_id) {
  json payload = json::object();
  payload["accountId"] = std::string(account_id);
  (void)state.app.emit(std::string(app::events::kFbGroupsChanged), payload);
}

std::string group_url(std::string_view fb_id) { return fmt::format("{}/groups/{}/", site(), fb_id); }

Result<std::vector<records::FbGroup>> list_groups(app::AppState& state, std::string_view account_id) {
  auto r = state.with_db([&](db::Connection& c) { return db::list_fb_groups(c, account_id); });
  if (!r) return std::unexpected(db::db_err(r.error()));
  return std::move(*r);
}

Result<records::GroupAddResult> add_groups(app::AppState& state, std::string_view account_id,
                                           const std::vector<records::FoundGroup>& groups) {
  // The empty choice is refused here because merge_groups has no such test and would go on to the
  // account check, the upsert and the event.
  if (groups.empty()) return std::unexpected(std::string(kNoGroupChosen));
  return merge_groups(state, account_id, records::fb_group_source::kSearch, groups);
}

Result<records::GroupAddResult> merge_groups(app::AppState& state, std::string_view account_id,
                                             std::string_view source, const std::vector<records::FoundGroup>& groups) {
  auto account = require_facebook_account(state, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  // The profile id passed along comes from the stored account row, not from a live page;
  // sync_groups takes it from the page status instead.
  auto merged = state.with_db([&](db::Connection& c) {
    return db::upsert_fb_groups(c, account_id, source, groups, account->fb_profile_id);
  });
  if (!merged) return std::unexpected(db::db_err(merged.error()));
  groups_changed(state, account_id);
  // The first figure is how many groups were submitted, not how many were new: five submitted with
  // two inserted gives 5 and 2, followed by the ids from the upsert.
  return records::GroupAddResult{groups.size(), static_cast<std::uint64_t>(merged->inserted), std::move(merged->ids)};
}

Result<std::int64_t> delete_group(app::AppState& state, std::string_view account_id, std::string_view id) {
  auto n = state.with_db([&](db::Connection& c) {
    return db::guard([&] {
      // Both columns must match, so a row id belonging to another account deletes nothing and the
      // call returns 0 rather than an error.
      db::Stmt s(c, "DELETE FROM fb_groups WHERE account_id = ?1 AND id = ?2");
      s.bind(1, account_id).bind(2, id);
      return s.run();
    });
  });
  if (!n) return std::unexpected(db::db_err(n.error()));
  groups_changed(state, account_id);
  return *n;
}

// ---- search address

std::int64_t search_limit(std::optional<std::int64_t> limit) {
  // Out-of-range requests are pulled in, not refused: 0 or -5 becomes 1, and 250 becomes 100.
  if (!limit) return 100;
  return std::clamp<std::int64_t>(*limit, 1, 100);
}

std::uint64_t search_timeout_secs(std::int64_t effective_limit) {
  // A negative limit counts as 0 before the unsigned arithmetic; cast directly, -1 would wrap
  // round and give 58 instead of 60. A limit of 100 gives 260 s, and the 600 s cap starts to bite
  // above 270, beyond what search_limit returns.
  const std::uint64_t n = effective_limit < 0 ? 0 : static_cast<std::uint64_t>(effective_limit);
  return std::min<std::uint64_t>(60 + 2 * n, 600);
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that those from 0x80 up shift to an index of 0 to 15; a
  // negative char would index outside kHex.
  for (unsigned char b : value) {
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
                      b == '-' || b == '.' || b == '_';
    if (keep) {
      out.push_back(static_cast<char>(b));
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first, then low half: byte 0xC3 gives 12 and 3, written as "%C3".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Takes the keyword raw and encodes it here, so callers must not encode it beforehand: "mua bán"
// ends the address as "mua+b%C3%A1n".
std::string search_url(std::string_view keyword) {
  return fmt::format("{}/groups/search/groups/?q={}", site(), form_encode(keyword));
}

// ---- page commands

asio::awaitable<Result<std::vector<records::FbGroup>>> sync_groups(app::AppState& state, std::string account_id,
                                                                   const GroupPageSteps& steps) {
  // The account is checked before the gate is requested, so a wrong id fails at once instead of
  // waiting its turn.
  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));

  std::string note = "Đang đọc danh sách nhóm Facebook";
  std::string gate_id = account_id;
  // The guard lives until the coroutine ends, so the account's page stays reserved through
  // navigation, the page call and the database write, and every early co_return gives it back.
  auto gate = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));

  auto status = co_await steps.wait_ready(state, *account);
  if (!status) co_return std::unexpected(std::move(status.error()));

  std::string nav_id = account_id;
  std::string joins = site() + "/groups/joins/";
  // The joined-groups address has to be loaded before "myGroups" is called, since that call
  // carries no parameters and no address of its own.
  auto loaded = co_await steps.navigate(state, std::move(nav_id), std::move(joins));
  if (!loaded) co_return std::unexpected(std::move(loaded.error().text));

  bridge::For call_id = bridge::for_account(account_id);
  std::string method = "myGroups";
  json no_params = nullptr;
  const auto timeout = bridge::Timeout::seconds(kMyGroupsTimeoutSecs);
  auto reply = co_await bridge::call_page(state, std::move(call_id), std::move(method), std::move(no_params), timeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  auto groups = records::read_page_groups(*reply);
  if (!groups) co_return std::unexpected("Danh sách nhóm không đọc được: " + groups.error());

  // The identity stored with the groups is the one the page reported when it became ready; nullopt
  // is passed on if the status lacks it.
  const auto identity = text_field(*status, "fbProfileId");
  bool gone = false;
  // The existence check, the store and the re-read share one with_db call, so they work under a
  // single hold of the database connection. The list returned is the account's whole stored list,
  // not just what the page sent.
  auto list = state.with_db([&](db::Connection& c) -> Result<std::vector<records::FbGroup>> {
    // An account removed while its page listed the groups gets no rows.
    if (auto exists = db::account_exists(c, account_id); exists && !*exists) {
      // The empty list returned next is a placeholder; this flag is what tells a removed account
      // from one that has no groups.
      gone = true;
      return std::vector<records::FbGroup>{};
    }
    auto stored = db::sync_joined_fb_groups(c, account_id, *groups, identity);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return db::list_fb_groups(c, account_id);
  });
  // Tested before the list so that a removed account gets its own message, without passing through
  // db_err, and no change event is sent.
  if (gone) co_return std::unexpected(std::string(bridge::kAccountGone));
  if (!list) co_return std::unexpected(db::db_err(list.error()));
  groups_changed(state, account_id);
  co_return std::move(*list);
}

asio::awaitable<Result<std::vector<records::FoundGroup>>> search_groups(app::AppState& state, std::string account_id,
                                                                        std::string keyword,
                                                                        std::optional<std::int64_t> limit,
                                                                        const GroupPageSteps& steps) {
  // Keyword and limit are settled before any database or page work; a keyword of blanks only trims
  // to empty and is refused.
  const std::string word = runtime::text::trim(keyword);
  if (word.empty()) co_return std::unexpected(std::string(kNoKeyword));
  const std::int64_t wanted = search_limit(limit);

  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));

  std::string note = "Đang tìm nhóm Facebook: " + word;
  std::string gate_id = account_id;
  auto gate = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));

  auto status = co_await steps.wait_ready(state, *account);
  if (!status) co_return std::unexpected(std::move(status.error()));

  std::string nav_id = account_id;
  std::string address = search_url(word);
  auto loaded = co_await steps.navigate(state, std::move(nav_id), std::move(address));
  if (!loaded) co_return std::unexpected(std::move(loaded.error().text));

  bridge::For call_id = bridge::for_account(account_id);
  std::string method = "searchGroups";
  json params = json::object();
  // The same clamped number goes to the page and into the timeout, so the two stay in step: a
  // limit of 20 allows 60 + 40 = 100 s.
  params["limit"] = wanted;
  const auto timeout = bridge::Timeout::seconds(search_timeout_secs(wanted));
  auto reply = co_await bridge::call_page(state, std::move(call_id), std::move(method), std::move(params), timeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  // The results go straight back to the caller; add_groups is the separate step that puts chosen
  // ones into the list.
  auto found = records::read_found_groups(*reply);
  if (!found) co_return std::unexpected("Kết quả tìm nhóm không đọc được: " + found.error());
  co_return std::move(*found);
}

asio::awaitable<Result<std::int64_t>> enrich_groups(app::AppState& state, std::string account_id,
                                                    std::vector<std::string> ids, const GroupPageSteps& steps) {
  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));

  // The candidates come from this account's own rows, read before the gate is held, so the later
  // work runs on a snapshot of names and addresses.
  auto rows = list_groups(state, account_id);
  if (!rows) co_return std::unexpected(std::move(rows.error()));

  std::vector<records::FbGroup> chosen;
  // As a set, repeated ids collapse into one visit, and ids that match none of the account's rows
  // simply drop out.
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  for (auto& g : *rows) {
    // With no ids given, a group is picked if its privacy is unknown or its member count is
    // missing; with ids given, the named groups are read again even if complete.
    const bool pick = wanted.empty() ? (g.privacy == records::fb_group_privacy::kUnknown || !g.members)
                                     : wanted.contains(g.id);
    if (pick) chosen.push_back(std::move(g));
  }
  // Nothing to read returns 0 without waiting for the gate, opening a page or sending a progress
  // event.
  if (chosen.empty()) co_return std::int64_t{0};
  const auto total = static_cast<std::int64_t>(chosen.size());

  std::string note = fmt::format("Đang đọc thông tin {} nhóm Facebook", total);
  std::string gate_id = account_id;
  auto gate = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));

  auto status = co_await steps.wait_ready(state, *account);
  if (!status) co_return std::unexpected(std::move(status.error()));

  // The done figure counts groups already passed, not the one being read: three groups give 0, 1
  // and 2 with their names, then a closing 3 with an empty name.
  auto progress = [&](std::int64_t done, const std::string& name) {
    json p = json::object();
    p["accountId"] = account_id;
    p["done"] = done;
    p["total"] = total;
    p["name"] = name;
    (void)state.app.emit(std::string(app::events::kFbEnrichProgress), p);
  };
  auto log = runtime::log::get("facebook");
  runtime::Random& rng = steps.rng ? *steps.rng : runtime::thread_random();

  std::int64_t written = 0;
  for (std::int64_t i = 0; i < total; ++i) {
    const auto& g = chosen[static_cast<std::size_t>(i)];
    progress(i, g.name);

    std::string nav_id = account_id;
    std::string address = g.url;
    auto loaded = co_await steps.navigate(state, std::move(nav_id), std::move(address));
    // A failed load leaves the row as it was and moves on, skipping the count and the pause too.
    // Only an answered error that needs_user recognises ends the run; rows written before it stay
    // stored, and the closing progress event is not sent.
    if (!loaded) {
      const PageError& e = loaded.error();
      log->warn("enrich {}: {}", g.name, e.text);
      // A page that did not answer in time skips the group like any other
      // failure: the bridge's timeout text is no sign of a login page.
      if (!e.no_answer && steps.needs_user(e.text)) co_return std::unexpected(e.text);
      continue;
    }

    bridge::For call_id = bridge::for_account(account_id);
    std::string method = "groupState";
    json no_params = nullptr;
    const auto timeout = bridge::Timeout::seconds(kGroupStateTimeoutSecs);
    auto page = co_await bridge::call_page(state, std::move(call_id), std::move(method), std::move(no_params), timeout);
    // Unlike a failed load, an error from this call is never tested with needs_user; it costs this
    // one group and the loop goes on.
    if (!page) {
      log->warn("enrich {}: {}", g.name, page.error());
      continue;
    }

    // A reply without a boolean "unavailable" is treated as a readable page.
    const bool unavailable = bool_field(*page, "unavailable").value_or(false);
    auto stored = state.with_db([&](db::Connection& c) {
      // For an unavailable page one flag is set to false and the other two are passed as nullopt;
      // the reply's privacy, joined and members fields are not read.
      if (unavailable) return db::set_fb_group_flags(c, g.id, std::nullopt, false, std::nullopt);
      return db::update_fb_group_state(c, g.id, text_field(*page, "privacy"), bool_field(*page, "joined"),
                                       text_field(*page, "members"));
    });
    // A database error ends the whole run, whereas a page error costs one group.
    if (!stored) co_return std::unexpected(db::db_err(stored.error()));

    ++written;
    // Sent after each stored group rather than once at the end, so listeners hear of rows as they
    // are filled in, even if the run later stops early.
    groups_changed(state, account_id);
    // The wait is 800 ms plus the random draw, so a draw of 700 waits 1500 ms. It also follows the
    // last group when that one was stored, with the gate still held.
    const auto pause = 800 + static_cast<std::uint64_t>(rng.uniform(0, 1499));
    co_await state.sleeper.sleep_ms(pause);
  }
  // Reaching the total means the pass is over, not that every group was written; the returned
  // count leaves out skipped groups.
  progress(total, "");
  co_return written;
}

asio::awaitable<Result<json>> leave_group(app::AppState& state, std::string account_id, std::string group_id,
                                          bool dry_run, const GroupPageSteps& steps) {
  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));

  // Looked up by account and group together, so another account's group is reported as not found
  // before any page is touched.
  auto row = state.with_db([&](db::Connection& c) { return db::get_fb_group(c, account_id, group_id); });
  if (!row) co_return std::unexpected(db::db_err(row.error()));
  if (!*row) co_return std::unexpected(std::string(kNoGroup));
  const records::FbGroup group = std::move(**row);

  std::string note = "Đang rời nhóm " + group.name;
  std::string gate_id = account_id;
  auto gate = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));

  auto status = co_await steps.wait_ready(state, *account);
  if (!status) co_return std::unexpected(std::move(status.error()));

  const auto acting = text_field(*status, "fbProfileId");
  // The live profile is compared with the one stored on the group, and only when both are known;
  // if either is missing the run continues. This must come before navigation, so a mismatch never
  // reaches the leave call.
  if (acting && group.profile_id && *acting != *group.profile_id) {
    co_return std::unexpected(fmt::format(
        "Nhóm này thuộc hồ sơ khác (id {}), Facebook đang dùng \"{}\" ({}). Chuyển hồ sơ ở tab Facebook rồi thử lại",
        *group.profile_id, account->fb_profile_name.value_or(""), *acting));
  }

  std::string nav_id = account_id;
  std::string address = group.url;
  auto loaded = co_await steps.navigate(state, std::move(nav_id), std::move(address));
  if (!loaded) co_return std::unexpected(std::move(loaded.error().text));

  bridge::For call_id = bridge::for_account(account_id);
  std::string method = "leaveGroup";
  json params = json::object();
  // A dry run still takes the gate, loads the group's page and makes the call; this flag is what
  // tells the page not to go through with it.
  params["dryRun"] = dry_run;
  const auto timeout = bridge::Timeout::seconds(kLeaveGroupTimeoutSecs);
  auto reply = co_await bridge::call_page(state, std::move(call_id), std::move(method), std::move(params), timeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  // The row changes only on an explicit true: false, a missing "left" or a non-boolean leaves it
  // alone, and the reply is still returned as a success for the caller to read.
  if (!dry_run && bool_field(*reply, "left") == true) {
    (void)state.with_db(
        [&](db::Connection& c) { return db::set_fb_group_flags(c, group.id, false, std::nullopt, std::nullopt); });
    groups_changed(state, account_id);
  }
  co_return std::move(*reply);
}

} // namespace facebook
