#include "records/payloads.hpp"

namespace records {

using runtime::json;
using runtime::ojson;
namespace jr = runtime::jr;

namespace {

// An optional field that still needs its element in the positional form.
template <class T>
jr::Field<T> positional(jr::Field<T> f) {
  f.positional_required = true;
  return f;
}

template <class T, class F>
auto list_of(F elem) {
  return [elem](const json& v) { return jr::read_vec<T>(v, elem); };
}

} // namespace

// ---- conversation export and group members

runtime::Result<ExportImage> read_export_image(const json& v) {
  using S = ExportImage;
  static const jr::Fields<S> fields{
      jr::field<S>("idx", &S::idx, jr::read_i64),
      positional(jr::field_opt<S>("url", &S::url, jr::read_string)),
      positional(jr::field_opt<S>("blob", &S::blob, jr::read_string)),
      positional(jr::field_opt<S>("width", &S::width, jr::read_i64)),
      positional(jr::field_opt<S>("height", &S::height, jr::read_i64)),
      jr::field_or<S>("title", &S::title, jr::read_string, std::string{}),
      jr::field_opt<S>("file", &S::file, jr::read_string),
      jr::field_opt<S>("error", &S::error, jr::read_string),
  };
  return jr::read_record(v, "ExportImage", fields);
}

runtime::Result<ExportMessage> read_export_message(const json& v) {
  using S = ExportMessage;
  static const jr::Fields<S> fields{
      jr::field<S>("msgId", &S::msg_id, jr::read_string),
      jr::field_opt<S>("cliMsgId", &S::cli_msg_id, jr::read_string),
      positional(jr::field_opt<S>("ts", &S::ts, jr::read_i64)),
      jr::field_opt<S>("fromUid", &S::from_uid, jr::read_string),
      jr::field<S>("sender", &S::sender, jr::read_string),
      jr::field_or<S>("me", &S::me, jr::read_bool, false),
      jr::field<S>("kind", &S::kind, jr::read_string),
      jr::field_or<S>("text", &S::text, jr::read_string, std::string{}),
      jr::field_or<S>("images", &S::images, list_of<ExportImage>(read_export_image),
                      std::vector<ExportImage>{}),
      jr::field_opt<S>("extra", &S::extra, jr::read_any),
  };
  return jr::read_record(v, "ExportMessage", fields);
}

runtime::Result<BridgeExport> read_bridge_export(const json& v) {
  using S = BridgeExport;
  static const jr::Fields<S> fields{
      jr::field<S>("name", &S::name, jr::read_string),
      positional(jr::field_opt<S>("me", &S::me, jr::read_string)),
      jr::field<S>("loaded", &S::loaded, jr::read_i64),
      jr::field<S>("messages", &S::messages, list_of<ExportMessage>(read_export_message)),
  };
  return jr::read_record(v, "BridgeExport", fields);
}

runtime::Result<GroupMember> read_group_member(const json& v) {
  using S = GroupMember;
  static const jr::Fields<S> fields{
      jr::field_opt<S>("uid", &S::uid, jr::read_string),
      jr::field_or<S>("name", &S::name, jr::read_string, std::string{}),
      jr::field_opt<S>("avatar", &S::avatar, jr::read_string),
      jr::field_or<S>("role", &S::role, jr::read_string, std::string("member")),
      jr::field_or<S>("me", &S::me, jr::read_bool, false),
      jr::field_or<S>("isFriend", &S::is_friend, jr::read_bool, false),
  };
  return jr::read_record(v, "GroupMember", fields);
}

runtime::Result<BridgeMembers> read_bridge_members(const json& v) {
  using S = BridgeMembers;
  static const jr::Fields<S> fields{
      jr::field_opt<S>("groupId", &S::group_id, jr::read_string),
      jr::field_opt<S>("total", &S::total, jr::read_i64),
      jr::field_or<S>("restricted", &S::restricted, jr::read_bool, false),
      jr::field_or<S>("members", &S::members, list_of<GroupMember>(read_group_member),
                      std::vector<GroupMember>{}),
      jr::field_or<S>("memberIds", &S::member_ids, jr::read_string_vec, std::vector<std::string>{}),
      jr::field_or<S>("friendIds", &S::friend_ids, jr::read_string_vec, std::vector<std::string>{}),
  };
  return jr::read_record(v, "BridgeMembers", fields);
}

// ---- contacts, conversations, inbox, Facebook groups, send targets

runtime::Result<RawContact> read_raw_contact(const json& v) {
  using S = RawContact;
  static const jr::Fields<S> fields{
      jr::field<S>("id", &S::id, jr::read_string),
      jr::field<S>("kind", &S::kind, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      positional(jr::field_opt<S>("avatar", &S::avatar, jr::read_string)),
      positional(jr::field_opt<S>("source", &S::source, jr::read_string)),
      jr::field_or<S>("hidden", &S::hidden, jr::read_bool, false),
      positional(jr::field_opt<S>("raw", &S::raw, jr::read_any)),
  };
  return jr::read_record(v, "RawContact", fields);
}

runtime::Result<RawThread> read_raw_thread(const json& v) {
  using S = RawThread;
  static const jr::Fields<S> fields{
      jr::field<S>("id", &S::id, jr::read_string),
      jr::field<S>("kind", &S::kind, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      positional(jr::field_opt<S>("avatar", &S::avatar, jr::read_string)),
      jr::field_or<S>("pinned", &S::pinned, jr::read_bool, false),
      jr::field_or<S>("unread", &S::unread, jr::read_i64, std::int64_t{0}),
      jr::field_opt<S>("lastMsgAt", &S::last_msg_at, jr::read_i64),
  };
  return jr::read_record(v, "RawThread", fields);
}

runtime::Result<InboxItem> read_inbox_item(const json& v) {
  using S = InboxItem;
  static const jr::Fields<S> fields{
      jr::field<S>("id", &S::id, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      jr::field<S>("kind", &S::kind, jr::read_string),
      jr::field_or<S>("unread", &S::unread, jr::read_i64, std::int64_t{0}),
      jr::field_or<S>("lastMsgMs", &S::last_msg_ms, jr::read_i64, std::int64_t{0}),
      jr::field_or<S>("text", &S::text, jr::read_string, std::string{}),
      jr::field_opt<S>("sender", &S::sender, jr::read_string),
      jr::field_or<S>("system", &S::system, jr::read_bool, false),
      jr::field_or<S>("hidden", &S::hidden, jr::read_bool, false),
  };
  return jr::read_record(v, "InboxItem", fields);
}

runtime::Result<PageGroup> read_page_group(const json& v) {
  using S = PageGroup;
  static const jr::Fields<S> fields{
      jr::field<S>("fbId", &S::fb_id, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      jr::field<S>("url", &S::url, jr::read_string),
      jr::field_opt<S>("note", &S::note, jr::read_string),
  };
  return jr::read_record(v, "PageGroup", fields);
}

runtime::Result<FoundGroup> read_found_group(const json& v) {
  using S = FoundGroup;
  static const jr::Fields<S> fields{
      jr::field<S>("fbId", &S::fb_id, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      jr::field<S>("url", &S::url, jr::read_string),
      jr::field_opt<S>("privacy", &S::privacy, jr::read_string),
      jr::field_opt<S>("members", &S::members, jr::read_string),
      jr::field_opt<S>("joined", &S::joined, jr::read_bool),
  };
  return jr::read_record(v, "FoundGroup", fields);
}

runtime::Result<NewJobTarget> read_new_job_target(const json& v) {
  using S = NewJobTarget;
  static const jr::Fields<S> fields{
      jr::field<S>("id", &S::id, jr::read_string),
      jr::field<S>("name", &S::name, jr::read_string),
      jr::field_opt<S>("viaGroupId", &S::via_group_id, jr::read_string),
      jr::field_opt<S>("viaGroupName", &S::via_group_name, jr::read_string),
      jr::field_opt<S>("phone", &S::phone, jr::read_string),
  };
  return jr::read_record(v, "NewJobTarget", fields);
}

runtime::Result<std::vector<RawContact>> read_raw_contacts(const json& v) {
  return jr::read_vec<RawContact>(v, read_raw_contact);
}
runtime::Result<std::vector<RawThread>> read_raw_threads(const json& v) {
  return jr::read_vec<RawThread>(v, read_raw_thread);
}
runtime::Result<std::vector<InboxItem>> read_inbox_items(const json& v) {
  return jr::read_vec<InboxItem>(v, read_inbox_item);
}
runtime::Result<std::vector<PageGroup>> read_page_groups(const json& v) {
  return jr::read_vec<PageGroup>(v, read_page_group);
}
runtime::Result<std::vector<FoundGroup>> read_found_groups(const json& v) {
  return jr::read_vec<FoundGroup>(v, read_found_group);
}
runtime::Result<std::vector<NewJobTarget>> read_new_job_targets(const json& v) {
  return jr::read_vec<NewJobTarget>(v, read_new_job_target);
}

// ---- writers

ojson to_json(const GroupMember& r) {
  ojson o = ojson::object();
  o["uid"] = runtime::jw::opt(r.uid);
  o["name"] = r.name;
  o["avatar"] = runtime::jw::opt(r.avatar);
  o["role"] = r.role;
  o["me"] = r.me;
  o["isFriend"] = r.is_friend;
  return o;
}

ojson to_json(const FoundGroup& r) {
  ojson o = ojson::object();
  o["fbId"] = r.fb_id;
  o["name"] = r.name;
  o["url"] = r.url;
  o["privacy"] = runtime::jw::opt(r.privacy);
  o["members"] = runtime::jw::opt(r.members);
  o["joined"] = runtime::jw::opt(r.joined);
  return o;
}

} // namespace records
