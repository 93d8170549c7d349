#pragma once
// Records the core reads from page replies (bridge `data`) and from record
// arguments of commands. Texts are kept exactly as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.hpp"

namespace records {

// ---- conversation export and group members

// One picture of a photo or album message.
struct ExportImage {
  std::int64_t idx = 0;
  std::optional<std::string> url;
  std::optional<std::string> blob;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string title;
  std::optional<std::string> file;  // set by the export: saved path
  std::optional<std::string> error; // set by the export: why it failed

  bool operator==(const ExportImage&) const = default;
};

struct ExportMessage {
  std::string msg_id;
  std::optional<std::string> cli_msg_id;
  std::optional<std::int64_t> ts; // Unix milliseconds
  std::optional<std::string> from_uid;
  std::string sender;
  bool me = false;
  std::string kind;
  std::string text;
  std::vector<ExportImage> images;
  std::optional<runtime::json> extra; // kept unchanged

  bool operator==(const ExportMessage&) const = default;
};

// Reply of `exportConversation`.
struct BridgeExport {
  std::string name;
  std::optional<std::string> me;
  std::int64_t loaded = 0;
  std::vector<ExportMessage> messages;

  bool operator==(const BridgeExport&) const = default;
};

struct GroupMember {
  std::optional<std::string> uid;
  std::string name;
  std::optional<std::string> avatar;
  std::string role = "member";
  bool me = false;
  bool is_friend = false;

  bool operator==(const GroupMember&) const = default;
};

// Reply of `groupMembers`.
struct BridgeMembers {
  std::optional<std::string> group_id;
  std::optional<std::int64_t> total;
  bool restricted = false;
  std::vector<GroupMember> members;
  std::vector<std::string> member_ids;
  std::vector<std::string> friend_ids;

  bool operator==(const BridgeMembers&) const = default;
};

// ---- contacts, conversations, inbox, Facebook groups, send targets

struct RawContact {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> avatar;
  std::optional<std::string> source;
  bool hidden = false;
  std::optional<runtime::json> raw; // kept unchanged; null reads as none

  bool operator==(const RawContact&) const = default;
};

struct RawThread {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> avatar;
  bool pinned = false;
  std::int64_t unread = 0;
  std::optional<std::int64_t> last_msg_at; // Unix seconds

  bool operator==(const RawThread&) const = default;
};

struct InboxItem {
  std::string id;
  std::string name;
  std::string kind;
  std::int64_t unread = 0;
  std::int64_t last_msg_ms = 0; // Unix milliseconds; 0 when unknown
  std::string text;
  std::optional<std::string> sender;
  bool system = false;
  bool hidden = false;

  bool operator==(const InboxItem&) const = default;
};

// One group of a Facebook account's joined-groups list.
struct PageGroup {
  std::string fb_id;
  std::string name;
  std::string url;
  std::optional<std::string> note;

  bool operator==(const PageGroup&) const = default;
};

// One group found by a search (also sent back by the UI, and built from
// CSV rows by the group import).
struct FoundGroup {
  std::string fb_id;
  std::string name;
  std::string url;
  std::optional<std::string> privacy;
  std::optional<std::string> members;
  std::optional<bool> joined;

  bool operator==(const FoundGroup&) const = default;
};

// One recipient chosen in the send panel.
struct NewJobTarget {
  std::string id;
  std::string name;
  std::optional<std::string> via_group_id;
  std::optional<std::string> via_group_name;
  std::optional<std::string> phone;

  bool operator==(const NewJobTarget&) const = default;
};

// ---- readers (object or positional form); list readers need an array
runtime::Result<ExportImage> read_export_image(const runtime::json& v);
runtime::Result<ExportMessage> read_export_message(const runtime::json& v);
runtime::Result<BridgeExport> read_bridge_export(const runtime::json& v);
runtime::Result<GroupMember> read_group_member(const runtime::json& v);
runtime::Result<BridgeMembers> read_bridge_members(const runtime::json& v);

runtime::Result<RawContact> read_raw_contact(const runtime::json& v);
runtime::Result<RawThread> read_raw_thread(const runtime::json& v);
runtime::Result<InboxItem> read_inbox_item(const runtime::json& v);
runtime::Result<PageGroup> read_page_group(const runtime::json& v);
runtime::Result<FoundGroup> read_found_group(const runtime::json& v);
runtime::Result<NewJobTarget> read_new_job_target(const runtime::json& v);

runtime::Result<std::vector<RawContact>> read_raw_contacts(const runtime::json& v);
runtime::Result<std::vector<RawThread>> read_raw_threads(const runtime::json& v);
runtime::Result<std::vector<InboxItem>> read_inbox_items(const runtime::json& v);
runtime::Result<std::vector<PageGroup>> read_page_groups(const runtime::json& v);
runtime::Result<std::vector<FoundGroup>> read_found_groups(const runtime::json& v);
runtime::Result<std::vector<NewJobTarget>> read_new_job_targets(const runtime::json& v);

// ---- writers
runtime::ojson to_json(const GroupMember& r);
runtime::ojson to_json(const FoundGroup& r);

} // namespace records
