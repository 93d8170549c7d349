// Group members: the listing for the send tab, the members export to CSV
// and its cancel.
#include <unordered_map>
#include <unordered_set>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "export_cmd/detail.hpp"
#include "export_cmd/export_cmd.hpp"
#include "queue/gate.hpp"
#include "runtime/log.hpp"

namespace export_cmd {
namespace {

// Reads a group's members from the account's page and turns them either into a list for sending or
// into a CSV file. Both paths look up the account and the hidden-chat data first, then take the
// account's gate, wait for a ready page and call read_members. The export additionally holds the
// export slot, can be cancelled at each wait, and merges the reply with stored friends in
// build_member_rows before writing. Cancelling works through the shared export_cancel flag plus a
// stop request to the page, so both have to be kept in step.
struct PageTarget {
  records::Account account;
  HiddenTarget hidden;
};

// Builds the same request for the listing and the export, so the two differ only in the values
// passed. Absent PINs travel as an explicit null, and maxMembers is the limit that
// build_member_rows applies again when it adds id-only rows.
runtime::json members_params(const std::string& query, const std::string& target_id, const HiddenTarget& t,
                             bool with_ids) {
  return runtime::json{
      {"query", query},
      {"targetId", target_id},
      {"hidden", t.hidden},
      {"hiddenPin", t.pin ? runtime::json(*t.pin) : runtime::json(nullptr)},
      {"withIds", with_ids},
      {"maxMembers", kMemberLimit},
  };
}

// Sets the page's cancel mark (5 s); the outcome is only logged.
asio::awaitable<void> stop_page_task(app::AppState& state, std::string account_id) {
  std::string method = "cancelTask";
  runtime::json params = nullptr;
  bridge::For work = bridge::for_account(std::move(account_id));
  auto r = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params),
                                      bridge::kCancelTaskTimeout);
  if (!r) runtime::log::get("export_cmd")->debug("cancelTask: {}", r.error());
}

// Reads the group's members and parses the reply. A read cut off by its
// timeout is stopped on the page too, before the caller lets go of the
// page: else the page would go on opening profile cards while the next
// automation drives it.
asio::awaitable<Result<records::BridgeMembers>> read_members(app::AppState& state, std::string account_id,
                                                             runtime::json params, bridge::StillWanted still_wanted) {
  std::string method = "groupMembers";
  // The account id is copied here, not moved, because the timeout branch below still needs it to
  // stop the page.
  bridge::For work{account_id, std::move(still_wanted)};
  auto answer = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params),
                                           bridge::kGroupMembersTimeout);
  if (!answer) {
    // A timeout is recognised by its text alone, so the duration and the method name here must
    // match those of the call above. If they drift apart, the branch is not taken and the page is
    // not told to stop. Other errors return without a stop request.
    if (answer.error() == bridge::timeout_text(bridge::kGroupMembersTimeout.whole_secs(), "groupMembers"))
      co_await stop_page_task(state, std::move(account_id));
    co_return std::unexpected(std::move(answer.error()));
  }
  auto parsed = records::read_bridge_members(*answer);
  if (!parsed) co_return std::unexpected("đọc danh sách thành viên: " + parsed.error());
  co_return std::move(*parsed);
}

} // namespace

MemberRows build_member_rows(const records::BridgeMembers& reply, const std::vector<records::Contact>& friends) {
  // Maps a name to all friend ids that carry it, so that a shared name can be told from a unique
  // one. The pointers refer into `friends`, which must stay unchanged while the map is used.
  std::unordered_map<std::string, std::vector<const std::string*>> by_name;
  // Ids starting with "h:" mark hidden chats and are left out, so they neither fill a uid nor make
  // a name ambiguous.
  for (const auto& c : friends)
    if (!c.id.starts_with("h:")) by_name[c.name].push_back(&c.id);

  MemberRows out;
  out.rows = reply.members;
  if (!by_name.empty()) {
    for (auto& r : out.rows) {
      if (r.uid || !r.is_friend) continue;
      auto it = by_name.find(r.name);
      // One stored friend named "Lan" gives the row that friend's id; two friends named "Lan" make
      // the size 2, and the row stays without a uid, as picking one could name the wrong person.
      if (it != by_name.end() && it->second.size() == 1) r.uid = *it->second.front();
    }
  }

  // Collected after the name matching, so a uid just filled in counts as listed. Built earlier, it
  // would miss those ids and the same person could get a second, id-only row.
  std::unordered_set<std::string> listed;
  for (const auto& r : out.rows)
    if (r.uid) listed.insert(*r.uid);
  const std::unordered_set<std::string> friend_ids(reply.friend_ids.begin(), reply.friend_ids.end());
  for (const auto& id : reply.member_ids) {
    // The limit counts the rows already present. With 4998 members and 10 unlisted ids, two rows
    // are added and id_only ends at 2. It stops additions only; members from the reply are not
    // cut.
    if (out.rows.size() >= static_cast<std::size_t>(kMemberLimit)) break;
    if (listed.contains(id)) continue;
    // The name stays empty, which is how note_of recognises a row known only by its id.
    records::GroupMember m;
    m.uid = id;
    m.role = "member";
    m.is_friend = friend_ids.contains(id);
    out.rows.push_back(std::move(m));
    ++out.id_only;
  }
  return out;
}

// Needs no export slot and ignores the cancel flag, so it can be asked for during an export and
// then waits at the gate if that export holds the same account. The database look-up comes first,
// so an unknown account fails without queueing.
asio::awaitable<Result<std::vector<records::GroupMember>>> list_group_members(app::AppState& state,
                                                                              std::string account_id,
                                                                              std::string group_id,
                                                                              std::string group_name) {
  auto target = state.with_db([&](db::Connection& c) -> Result<PageTarget> {
    auto account = read_account(c, account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    return PageTarget{std::move(*account), hidden_target(c, account_id, group_id)};
  });
  if (!target) co_return std::unexpected(std::move(target.error()));

  std::string note(kListingNote);
  // Held until the coroutine ends, so the wait for the page and the read happen without another
  // gate holder in between.
  queue::GateGuard gate = co_await queue::acquire(state.gate, account_id, std::move(note));
  bridge::StillWanted only_the_account;
  auto ready = co_await accounts::wait_zalo_ready(state, std::move(target->account), only_the_account);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  // Ids are requested because members_to_rows drops every member without a uid.
  runtime::json params = members_params(group_name, group_id, target->hidden, true);
  auto reply = co_await read_members(state, std::move(account_id), std::move(params), std::move(only_the_account));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return members_to_rows(std::move(reply->members));
}

asio::awaitable<Result<records::MembersExportResult>> export_members_job(app::AppState& state, MembersRequest req) {
  // 1-2: the export slot (clears the cancel flag)
  auto slot = ExportSlot::take(state);
  if (!slot) co_return std::unexpected(std::string(kAnotherExport));

  // 3-5: what needs no page
  const bool with_ids = req.with_ids.value_or(true);
  // Checked before the database and the gate, so a wrong folder is reported at once rather than
  // after a long wait.
  auto folder = existing_folder(req.out_dir);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  struct Prepared {
    PageTarget target;
    std::vector<records::Contact> friends;
  };
  // Everything from the database is fetched in this one call, before the first co_await, so the
  // lock is not held while the export waits for the gate or the page.
  auto prepared = state.with_db([&](db::Connection& c) -> Result<Prepared> {
    auto account = read_account(c, req.account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    HiddenTarget hidden = hidden_target(c, req.account_id, req.target_id);
    auto friends = db::list_contacts(c, req.account_id, std::string("friend"));
    if (!friends) return std::unexpected(db::db_err(friends.error()));
    return Prepared{PageTarget{std::move(*account), std::move(hidden)}, std::move(*friends)};
  });
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  // 6-9: the account's page, and a ready page; a cancel ends the waits
  const auto cancelled = [] { return std::unexpected(std::string(kMembersCancelled)); };
  announce_if_window_busy(state.app, state, req.account_id);
  std::string note(kMembersNote);
  // (The awaited steps are built as named locals first: GCC 12 destroys
  // some temporaries of a co_await expression twice.)
  auto acquire = queue::acquire(state.gate, req.account_id, std::move(note));
  auto held = co_await unless_cancelled(state, std::move(acquire));
  if (!held) co_return cancelled();
  queue::GateGuard gate = std::move(*held);
  const bridge::StillWanted not_cancelled = export_not_cancelled(state, kMembersCancelled);
  auto wait_ready = accounts::wait_zalo_ready(state, std::move(prepared->target.account), not_cancelled);
  // Two layers come back: an empty optional means the user cancelled, while a present value may
  // still hold the error of a page that did not become ready. The outer layer has to be tested
  // first.
  auto ready = co_await unless_cancelled(state, std::move(wait_ready));
  if (!ready) co_return cancelled();
  if (!*ready) co_return std::unexpected(std::move(ready->error()));

  // 10-12: read the members. A read given up by a cancel is stopped on the
  // page before the gate goes (cancel_members_export asks the page itself,
  // cancel_export does not); the export does not wait for the page's answer.
  runtime::json params = members_params(req.target_name, req.target_id, prepared->target.hidden, with_ids);
  auto read = read_members(state, req.account_id, std::move(params), not_cancelled);
  auto reply = co_await unless_cancelled(state, std::move(read));
  if (!reply) {
    stop_page_work(state, req.account_id);
    co_return cancelled();
  }
  if (!*reply) co_return std::unexpected(std::move(reply->error()));

  // 13-16: rows and the file
  const records::BridgeMembers& members = **reply;
  // No cancel point follows. Once the reply has passed the check above, a later cancel no longer
  // keeps the file from being written.
  MemberRows rows = build_member_rows(members, prepared->friends);
  // The id reported by the page wins; the requested one fills the CSV column only when the reply
  // has none.
  const std::string group_id = members.group_id.value_or(req.target_id);
  const auto path = members_file_name(*folder, req.target_name, state.now_secs());
  if (auto w = write_members_csv(path, req.target_name, group_id, rows.rows); !w)
    co_return std::unexpected("ghi csv: " + w.error());

  records::MembersExportResult out;
  out.dir = *folder;
  out.csv = path.string();
  out.members = rows.rows.size();
  // Id-only rows have a uid and are counted here too. For example, 30 members of whom 12 have a
  // uid, plus 5 id-only rows, give members 35, with_ids 17 and id_only 5.
  for (const auto& r : rows.rows)
    if (r.uid) ++out.with_ids;
  out.id_only = rows.id_only;
  out.total = members.total;
  out.restricted = members.restricted;
  runtime::log::get("export_cmd")
      ->info("members export {}: {} rows ({} with id, {} id only) in {}", req.account_id, out.members, out.with_ids,
             out.id_only, out.csv);
  // 17: the gate goes before the slot (declaration order)
  co_return out;
}

asio::awaitable<Result<records::MembersExportResult>> export_group_members(app::AppState& state,
                                                                           MembersRequest req) {
  auto r = co_await export_members_job(state, std::move(req));
  co_return r;
}

asio::awaitable<void> cancel_members_export(app::AppState& state, std::string account_id) {
  // The flag is set before the page is asked to stop. The export then reports a cancel whatever
  // the interrupted page call answers, instead of taking an early reply as a complete one.
  state.export_cancel.store(true, std::memory_order_seq_cst);
  co_await stop_page_task(state, std::move(account_id));
}

} // namespace export_cmd
