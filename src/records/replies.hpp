/*
 * Plain value types that carry the outcome of a command to the UI. The command fills the members,
 * and fields() pairs them with the JSON keys the writer uses: std::optional members go through
 * optional(), the others through required(). Equality is defaulted, so a new member joins the
 * comparison by itself but reaches the JSON once fields() names it too. The records compute and
 * check nothing, so flags, counts and list orders are whatever the filling code sets.
 */
#pragma once
// Records that commands return to the UI (other than stored rows and
// settings). Counts are unsigned; numbers and times are signed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/fields.hpp"
#include "records/write.hpp"
#include "runtime/json.hpp"

namespace records {

// One browser identity a Facebook account's page may use.
struct UserAgentChoice {
  std::string key;
  // Text for people to read; tell identities apart by key, not by this.
  std::string label;

  bool operator==(const UserAgentChoice&) const = default;

  // A record copied from this one must change S as well; left alone, the member pointers would
  // still name the old type.
  static constexpr auto fields() {
    using S = UserAgentChoice;
    return describe<S>("UserAgentChoice",
        required("key", &S::key),
        required("label", &S::label));
  }
};

// The four identities, always in this order (desktop, android4, kaios, iphone).
std::vector<UserAgentChoice> user_agent_choices();

// Outcome of exporting one conversation: where the output went and what was counted on the way. A
// default-built record reads as an empty export, with counts of 0 and both times absent.
struct ConversationExportResult {
  std::string dir;
  std::string html;
  std::uint64_t messages = 0;
  std::uint64_t images = 0;
  std::uint64_t failed_images = 0;
  // Optional because 0 is itself a valid Unix millisecond value, the start of 1 January 1970 UTC,
  // and could not stand for "no time".
  std::optional<std::int64_t> first_ts; // Unix milliseconds
  std::optional<std::int64_t> last_ts;  // Unix milliseconds

  bool operator==(const ConversationExportResult&) const = default;

  static constexpr auto fields() {
    using S = ConversationExportResult;
    return describe<S>("ConversationExportResult",
        required("dir", &S::dir),
        required("html", &S::html),
        required("messages", &S::messages),
        required("images", &S::images),
        required("failedImages", &S::failed_images),
        optional("firstTs", &S::first_ts),
        optional("lastTs", &S::last_ts));
  }
};

// Outcome of exporting a member list as CSV, with the tallies and a flag to show beside it.
struct MembersExportResult {
  std::string dir;
  std::string csv;
  std::uint64_t members = 0;
  std::uint64_t with_ids = 0;
  std::uint64_t id_only = 0;
  // A missing total stays distinct from a total of 0. The members count above is plain, so it has
  // no such state.
  std::optional<std::int64_t> total;
  bool restricted = false;

  bool operator==(const MembersExportResult&) const = default;

  static constexpr auto fields() {
    using S = MembersExportResult;
    return describe<S>("MembersExportResult",
        required("dir", &S::dir),
        required("csv", &S::csv),
        required("members", &S::members),
        required("withIds", &S::with_ids),
        required("idOnly", &S::id_only),
        optional("total", &S::total),
        required("restricted", &S::restricted));
  }
};

// One recipient of a phone-list file.
struct PhoneTarget {
  std::string phone; // normalised
  std::string name;  // empty when the line gives none

  bool operator==(const PhoneTarget&) const = default;

  static constexpr auto fields() {
    using S = PhoneTarget;
    return describe<S>("PhoneTarget",
        required("phone", &S::phone),
        required("name", &S::name));
  }
};

// Result of reading a phone list. Refused entries survive as a number and not as text, so the UI
// can say how many were refused but not which ones.
struct PhoneImportResult {
  std::vector<PhoneTarget> targets;
  std::uint64_t invalid = 0;

  bool operator==(const PhoneImportResult&) const = default;

  static constexpr auto fields() {
    using S = PhoneImportResult;
    return describe<S>("PhoneImportResult",
        required("targets", &S::targets),
        required("invalid", &S::invalid));
  }
};

// One recipient of a group-members file.
struct MemberTarget {
  std::string uid;
  std::string name;
  // The group is repeated in each recipient, so one list can hold members of several groups.
  std::string group_id;
  std::string group_name;
  bool is_friend = false;

  bool operator==(const MemberTarget&) const = default;

  static constexpr auto fields() {
    using S = MemberTarget;
    return describe<S>("MemberTarget",
        required("uid", &S::uid),
        required("name", &S::name),
        required("groupId", &S::group_id),
        required("groupName", &S::group_name),
        required("isFriend", &S::is_friend));
  }
};

// Outcome of adding to a group. The type does not tie added to the length of ids; the filling code
// sets each by itself.
struct GroupAddResult {
  std::uint64_t found = 0;
  std::uint64_t added = 0;
  std::vector<std::string> ids;

  bool operator==(const GroupAddResult&) const = default;

  static constexpr auto fields() {
    using S = GroupAddResult;
    return describe<S>("GroupAddResult",
        required("found", &S::found),
        required("added", &S::added),
        required("ids", &S::ids));
  }
};

// Whether an account's scheduled sends are held back now, and why.
struct SendStatus {
  std::string account_id;
  // Pause, quiet hours and cap are separate flags because several can hold at once; clearing one
  // does not mean that sends go out again.
  bool paused = false;
  bool quiet_now = false;
  // Differs from quiet_now: quiet hours can be switched on while the present moment lies outside
  // them, giving true here and false there.
  bool quiet_enabled = false;
  std::string quiet_from;
  std::string quiet_to;
  std::int64_t daily_cap = 0;
  std::int64_t sent_today = 0;
  // Set by the filling code, not derived from the two numbers above. With daily_cap 50 and
  // sent_today 50 it still reads false until it is assigned.
  bool capped = false;
  // Phone sends have their own cap, tally and flag, so one kind can be capped while the other is
  // not.
  std::int64_t phone_daily_cap = 0;
  std::int64_t phone_sent_today = 0;
  bool phone_capped = false;

  bool operator==(const SendStatus&) const = default;

  static constexpr auto fields() {
    using S = SendStatus;
    return describe<S>("SendStatus",
        required("accountId", &S::account_id),
        required("paused", &S::paused),
        required("quietNow", &S::quiet_now),
        required("quietEnabled", &S::quiet_enabled),
        required("quietFrom", &S::quiet_from),
        required("quietTo", &S::quiet_to),
        required("dailyCap", &S::daily_cap),
        required("sentToday", &S::sent_today),
        required("capped", &S::capped),
        required("phoneDailyCap", &S::phone_daily_cap),
        required("phoneSentToday", &S::phone_sent_today),
        required("phoneCapped", &S::phone_capped));
  }
};

// State of the Facebook post scheduler at one moment. As in SendStatus, capped is assigned and
// does not follow from daily_cap and posted_today.
struct FbSchedulerInfo {
  bool paused = false;
  bool quiet_now = false;
  std::int64_t daily_cap = 0;
  std::int64_t posted_today = 0;
  bool capped = false;
  std::int64_t queued = 0;
  // Absent when there is no next run to name, which a time of 0 could not express.
  std::optional<std::int64_t> next_run_at;
  bool busy = false;

  bool operator==(const FbSchedulerInfo&) const = default;

  static constexpr auto fields() {
    using S = FbSchedulerInfo;
    return describe<S>("FbSchedulerInfo",
        required("paused", &S::paused),
        required("quietNow", &S::quiet_now),
        required("dailyCap", &S::daily_cap),
        required("postedToday", &S::posted_today),
        required("capped", &S::capped),
        required("queued", &S::queued),
        optional("nextRunAt", &S::next_run_at),
        required("busy", &S::busy));
  }
};

// ---- the per-account gate as the UI sees it
struct GateHolder {
  std::uint64_t id = 0; // ticket number
  std::string note;
  std::int64_t since = 0;

  bool operator==(const GateHolder&) const = default;

  static constexpr auto fields() {
    using S = GateHolder;
    return describe<S>("GateHolder",
        required("id", &S::id),
        required("note", &S::note),
        required("since", &S::since));
  }
};

// One account's gate: who holds it and who waits. GateHolder must stay above this type, since
// std::optional needs a complete type.
struct GateAccount {
  std::string account_id;
  // Holder and waiters share one type, so an entry looks the same in both places; only its
  // position tells which it is.
  std::optional<GateHolder> holder;
  std::vector<GateHolder> waiting;

  bool operator==(const GateAccount&) const = default;

  static constexpr auto fields() {
    using S = GateAccount;
    return describe<S>("GateAccount",
        required("accountId", &S::account_id),
        optional("holder", &S::holder),
        required("waiting", &S::waiting));
  }
};

// One finished use of the gate, kept for display.
struct GateHistoryEntry {
  std::string account_id;
  std::string note;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  // Needs its own member: started and ended do not tell when the wait began, so it cannot be
  // worked out from them.
  std::int64_t waited = 0; // seconds

  bool operator==(const GateHistoryEntry&) const = default;

  static constexpr auto fields() {
    using S = GateHistoryEntry;
    return describe<S>("GateHistoryEntry",
        required("accountId", &S::account_id),
        required("note", &S::note),
        required("started", &S::started),
        required("ended", &S::ended),
        required("waited", &S::waited));
  }
};

// Copy of the gate's state for the UI. The orders and the limit noted below are kept by the
// filling code; the vectors neither sort nor trim.
struct GateSnapshot {
  // Byte order is not number order or dictionary order: "10" comes before "9", and "Z" before "a".
  std::vector<GateAccount> accounts;      // by account id, ascending bytes
  std::vector<GateHistoryEntry> history;  // newest first, at most 100

  // Vectors compare position by position, so two snapshots with the same accounts in another order
  // are unequal.
  bool operator==(const GateSnapshot&) const = default;

  static constexpr auto fields() {
    using S = GateSnapshot;
    return describe<S>("GateSnapshot",
        required("accounts", &S::accounts),
        required("history", &S::history));
  }
};

// Reply of the friend-request imports.
struct FriendImportResult {
  // The tallies split the imported entries by outcome, so the UI can explain why fewer were added
  // than were given.
  std::uint64_t added = 0;
  std::uint64_t already_listed = 0;
  std::uint64_t already_friends = 0;
  std::uint64_t me = 0;
  std::uint64_t invalid = 0;
  // A plain string, so an import without a group name is written as empty text and not as null.
  std::string group_name;

  bool operator==(const FriendImportResult&) const = default;

  static constexpr auto fields() {
    using S = FriendImportResult;
    return describe<S>("FriendImportResult",
        required("added", &S::added),
        required("alreadyListed", &S::already_listed),
        required("alreadyFriends", &S::already_friends),
        required("me", &S::me),
        required("invalid", &S::invalid),
        required("groupName", &S::group_name));
  }
};

} // namespace records
