/*
 * Declares plain value structs, each with a fields() list that ties JSON keys to members. The list
 * drives both directions: read_record fills a record from it, and to_json writes the members back
 * in the same order. The order of entries is therefore part of the format, since the positional
 * form matches array elements to entries by place. A member's initial value is what an absent
 * defaulted key leaves behind, so changing one changes how replies are read. Nested records are
 * declared innermost first, because the outer ones hold them by value in vectors.
 */
#pragma once
// Records the core reads from page replies (bridge `data`) and from record
// arguments of commands. Texts are kept exactly as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/fields.hpp"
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

  // Compares file and error as well, so a picture the export has filled in no longer equals the
  // same picture as first read.
  bool operator==(const ExportImage&) const = default;

  // A member left out of this list is neither read nor written, yet still takes part in ==.
  // Nothing reports the omission, so add the entry together with the member.
  static constexpr auto fields() {
    using S = ExportImage;
    // As an object, {"idx":0} is enough. In the positional form with_element makes the first five
    // places compulsory even when empty: [0,null,null,null,null] reads, while [0] does not. The
    // title, file and error may be left off the end.
    return describe<S>("ExportImage",
        required("idx", &S::idx),
        optional("url", &S::url).with_element(),
        optional("blob", &S::blob).with_element(),
        optional("width", &S::width).with_element(),
        optional("height", &S::height).with_element(),
        defaulted("title", &S::title),
        optional("file", &S::file),
        optional("error", &S::error));
  }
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
  // A null reads as none, so a sent null and an absent key look the same afterwards, and to_json
  // writes null for both.
  std::optional<runtime::json> extra; // kept unchanged

  bool operator==(const ExportMessage&) const = default;

  static constexpr auto fields() {
    using S = ExportMessage;
    // The entry for kind is seventh and required, so a positional message needs at least seven
    // elements. The places of cliMsgId, fromUid and me must then be filled too, although those
    // fields need no element of their own.
    return describe<S>("ExportMessage",
        required("msgId", &S::msg_id),
        optional("cliMsgId", &S::cli_msg_id),
        optional("ts", &S::ts).with_element(),
        optional("fromUid", &S::from_uid),
        required("sender", &S::sender),
        defaulted("me", &S::me),
        required("kind", &S::kind),
        defaulted("text", &S::text),
        defaulted("images", &S::images),
        optional("extra", &S::extra));
  }
};

// Reply of `exportConversation`.
struct BridgeExport {
  std::string name;
  std::optional<std::string> me;
  // Read as sent: the reader does not compare it with the size of messages.
  std::int64_t loaded = 0;
  std::vector<ExportMessage> messages;

  bool operator==(const BridgeExport&) const = default;

  static constexpr auto fields() {
    using S = BridgeExport;
    // All four places are needed in the positional form; me is optional only in that it may be
    // null there, or absent from an object.
    return describe<S>("BridgeExport",
        required("name", &S::name),
        optional("me", &S::me).with_element(),
        required("loaded", &S::loaded),
        required("messages", &S::messages));
  }
};

struct GroupMember {
  std::optional<std::string> uid;
  std::string name;
  std::optional<std::string> avatar;
  // This initialiser is the role of a member sent without one, because the entry below is
  // defaulted.
  std::string role = "member";
  bool me = false;
  bool is_friend = false;

  bool operator==(const GroupMember&) const = default;

  static constexpr auto fields() {
    using S = GroupMember;
    // No key is required, so {} reads as a member with no uid, an empty name and the role
    // "member". Callers that need a uid must check for it. Only an absent key keeps a default; a
    // null goes on to the member's own reader.
    return describe<S>("GroupMember",
        optional("uid", &S::uid),
        defaulted("name", &S::name),
        optional("avatar", &S::avatar),
        defaulted("role", &S::role),
        defaulted("me", &S::me),
        defaulted("isFriend", &S::is_friend));
  }
};

// Reply of `groupMembers`.
struct BridgeMembers {
  std::optional<std::string> group_id;
  std::optional<std::int64_t> total;
  bool restricted = false;
  std::vector<GroupMember> members;
  // Both id lists are read independently of members, and nothing here checks that the three agree.
  std::vector<std::string> member_ids;
  std::vector<std::string> friend_ids;

  bool operator==(const BridgeMembers&) const = default;

  static constexpr auto fields() {
    using S = BridgeMembers;
    // An empty object is a successful read: no members, not restricted, total none. Success alone
    // therefore does not show that the page sent a list.
    return describe<S>("BridgeMembers",
        optional("groupId", &S::group_id),
        optional("total", &S::total),
        defaulted("restricted", &S::restricted),
        defaulted("members", &S::members),
        defaulted("memberIds", &S::member_ids),
        defaulted("friendIds", &S::friend_ids));
  }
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

  static constexpr auto fields() {
    using S = RawContact;
    // Since raw needs its element and comes seventh, a positional contact must fill the place of
    // hidden as well. In an object the id, kind and name are enough.
    return describe<S>("RawContact",
        required("id", &S::id),
        required("kind", &S::kind),
        required("name", &S::name),
        optional("avatar", &S::avatar).with_element(),
        optional("source", &S::source).with_element(),
        defaulted("hidden", &S::hidden),
        optional("raw", &S::raw).with_element());
  }
};

struct RawThread {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> avatar;
  bool pinned = false;
  std::int64_t unread = 0;
  // The unit differs from InboxItem::last_msg_ms: 1700000000 here is the moment written
  // 1700000000000 there, so scale before comparing the two.
  std::optional<std::int64_t> last_msg_at; // Unix seconds

  bool operator==(const RawThread&) const = default;

  static constexpr auto fields() {
    using S = RawThread;
    // Four elements are enough in the positional form: ["1","k","A",null] gives no avatar, not
    // pinned, 0 unread and no last message time.
    return describe<S>("RawThread",
        required("id", &S::id),
        required("kind", &S::kind),
        required("name", &S::name),
        optional("avatar", &S::avatar).with_element(),
        defaulted("pinned", &S::pinned),
        defaulted("unread", &S::unread),
        optional("lastMsgAt", &S::last_msg_at));
  }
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

  static constexpr auto fields() {
    using S = InboxItem;
    // Here name comes before kind, the reverse of RawContact and RawThread. Both are strings, so a
    // positional item in the wrong order would be read without an error.
    return describe<S>("InboxItem",
        required("id", &S::id),
        required("name", &S::name),
        required("kind", &S::kind),
        defaulted("unread", &S::unread),
        defaulted("lastMsgMs", &S::last_msg_ms),
        defaulted("text", &S::text),
        optional("sender", &S::sender),
        defaulted("system", &S::system),
        defaulted("hidden", &S::hidden));
  }
};

// One group of a Facebook account's joined-groups list.
struct PageGroup {
  std::string fb_id;
  std::string name;
  std::string url;
  std::optional<std::string> note;

  bool operator==(const PageGroup&) const = default;

  static constexpr auto fields() {
    using S = PageGroup;
    return describe<S>("PageGroup",
        required("fbId", &S::fb_id),
        required("name", &S::name),
        required("url", &S::url),
        optional("note", &S::note));
  }
};

// One group found by a search (also sent back by the UI, and built from
// CSV rows by the group import).
struct FoundGroup {
  std::string fb_id;
  std::string name;
  std::string url;
  std::optional<std::string> privacy;
  // Held as text, not as a count, so it must be converted before any arithmetic or numeric
  // ordering.
  std::optional<std::string> members;
  // Three states: none means the reply did not say, which differs from a sent false.
  std::optional<bool> joined;

  bool operator==(const FoundGroup&) const = default;

  static constexpr auto fields() {
    using S = FoundGroup;
    return describe<S>("FoundGroup",
        required("fbId", &S::fb_id),
        required("name", &S::name),
        required("url", &S::url),
        optional("privacy", &S::privacy),
        optional("members", &S::members),
        optional("joined", &S::joined));
  }
};

// One recipient chosen in the send panel.
struct NewJobTarget {
  std::string id;
  std::string name;
  std::optional<std::string> via_group_id;
  std::optional<std::string> via_group_name;
  std::optional<std::string> phone;

  bool operator==(const NewJobTarget&) const = default;

  static constexpr auto fields() {
    using S = NewJobTarget;
    // The two group fields are read separately, so either may be present without the other.
    return describe<S>("NewJobTarget",
        required("id", &S::id),
        required("name", &S::name),
        optional("viaGroupId", &S::via_group_id),
        optional("viaGroupName", &S::via_group_name),
        optional("phone", &S::phone));
  }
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

// An empty array succeeds with an empty vector; tell failure from an empty list by the Result, not
// by the size.
runtime::Result<std::vector<RawContact>> read_raw_contacts(const runtime::json& v);
runtime::Result<std::vector<RawThread>> read_raw_threads(const runtime::json& v);
runtime::Result<std::vector<InboxItem>> read_inbox_items(const runtime::json& v);
runtime::Result<std::vector<PageGroup>> read_page_groups(const runtime::json& v);
runtime::Result<std::vector<FoundGroup>> read_found_groups(const runtime::json& v);
runtime::Result<std::vector<NewJobTarget>> read_new_job_targets(const runtime::json& v);

} // namespace records
