#pragma once
// Records that commands return to the UI (other than stored rows and
// settings). Counts are unsigned; numbers and times are signed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/write.hpp"
#include "runtime/json.hpp"

namespace records {

// One browser identity a Facebook account's page may use.
struct UserAgentChoice {
  std::string key;
  std::string label;

  bool operator==(const UserAgentChoice&) const = default;
};

// The four identities, always in this order (desktop, android4, kaios, iphone).
std::vector<UserAgentChoice> user_agent_choices();

struct ConversationExportResult {
  std::string dir;
  std::string html;
  std::uint64_t messages = 0;
  std::uint64_t images = 0;
  std::uint64_t failed_images = 0;
  std::optional<std::int64_t> first_ts; // Unix milliseconds
  std::optional<std::int64_t> last_ts;  // Unix milliseconds

  bool operator==(const ConversationExportResult&) const = default;
};

struct MembersExportResult {
  std::string dir;
  std::string csv;
  std::uint64_t members = 0;
  std::uint64_t with_ids = 0;
  std::uint64_t id_only = 0;
  std::optional<std::int64_t> total;
  bool restricted = false;

  bool operator==(const MembersExportResult&) const = default;
};

// One recipient of a phone-list file.
struct PhoneTarget {
  std::string phone; // normalised
  std::string name;  // empty when the line gives none

  bool operator==(const PhoneTarget&) const = default;
};

struct PhoneImportResult {
  std::vector<PhoneTarget> targets;
  std::uint64_t invalid = 0;

  bool operator==(const PhoneImportResult&) const = default;
};

// One recipient of a group-members file.
struct MemberTarget {
  std::string uid;
  std::string name;
  std::string group_id;
  std::string group_name;
  bool is_friend = false;

  bool operator==(const MemberTarget&) const = default;
};

struct GroupAddResult {
  std::uint64_t found = 0;
  std::uint64_t added = 0;
  std::vector<std::string> ids;

  bool operator==(const GroupAddResult&) const = default;
};

// Whether an account's scheduled sends are held back now, and why.
struct SendStatus {
  std::string account_id;
  bool paused = false;
  bool quiet_now = false;
  bool quiet_enabled = false;
  std::string quiet_from;
  std::string quiet_to;
  std::int64_t daily_cap = 0;
  std::int64_t sent_today = 0;
  bool capped = false;
  std::int64_t phone_daily_cap = 0;
  std::int64_t phone_sent_today = 0;
  bool phone_capped = false;

  bool operator==(const SendStatus&) const = default;
};

struct FbSchedulerInfo {
  bool paused = false;
  bool quiet_now = false;
  std::int64_t daily_cap = 0;
  std::int64_t posted_today = 0;
  bool capped = false;
  std::int64_t queued = 0;
  std::optional<std::int64_t> next_run_at;
  bool busy = false;

  bool operator==(const FbSchedulerInfo&) const = default;
};

// ---- the per-account gate as the UI sees it
struct GateHolder {
  std::uint64_t id = 0; // ticket number
  std::string note;
  std::int64_t since = 0;

  bool operator==(const GateHolder&) const = default;
};

struct GateAccount {
  std::string account_id;
  std::optional<GateHolder> holder;
  std::vector<GateHolder> waiting;

  bool operator==(const GateAccount&) const = default;
};

struct GateHistoryEntry {
  std::string account_id;
  std::string note;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  std::int64_t waited = 0; // seconds

  bool operator==(const GateHistoryEntry&) const = default;
};

struct GateSnapshot {
  std::vector<GateAccount> accounts;      // by account id, ascending bytes
  std::vector<GateHistoryEntry> history;  // newest first, at most 100

  bool operator==(const GateSnapshot&) const = default;
};

// Reply of the friend-request imports.
struct FriendImportResult {
  std::uint64_t added = 0;
  std::uint64_t already_listed = 0;
  std::uint64_t already_friends = 0;
  std::uint64_t me = 0;
  std::uint64_t invalid = 0;
  std::string group_name;

  bool operator==(const FriendImportResult&) const = default;
};

// ---- JSON writers
runtime::ojson to_json(const UserAgentChoice& r);
runtime::ojson to_json(const ConversationExportResult& r);
runtime::ojson to_json(const MembersExportResult& r);
runtime::ojson to_json(const PhoneTarget& r);
runtime::ojson to_json(const PhoneImportResult& r);
runtime::ojson to_json(const MemberTarget& r);
runtime::ojson to_json(const GroupAddResult& r);
runtime::ojson to_json(const SendStatus& r);
runtime::ojson to_json(const FbSchedulerInfo& r);
runtime::ojson to_json(const GateHolder& r);
runtime::ojson to_json(const GateAccount& r);
runtime::ojson to_json(const GateHistoryEntry& r);
runtime::ojson to_json(const GateSnapshot& r);
runtime::ojson to_json(const FriendImportResult& r);

} // namespace records
