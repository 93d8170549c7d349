#include "records/replies.hpp"

namespace records {

using runtime::ojson;
using runtime::jw::opt;

std::vector<UserAgentChoice> user_agent_choices() {
  return {
      {"desktop", "Máy tính (giao diện Facebook đầy đủ, khuyến nghị)"},
      {"android4", "Điện thoại Android cũ (bản lite Bloks sau đăng nhập, chỉ để thử)"},
      {"kaios", "Điện thoại KaiOS (bản lite, Facebook báo không hỗ trợ)"},
      {"iphone", "iPhone (Facebook vẫn trả bản lite Bloks)"},
  };
}

ojson to_json(const UserAgentChoice& r) {
  ojson o = ojson::object();
  o["key"] = r.key;
  o["label"] = r.label;
  return o;
}

ojson to_json(const ConversationExportResult& r) {
  ojson o = ojson::object();
  o["dir"] = r.dir;
  o["html"] = r.html;
  o["messages"] = r.messages;
  o["images"] = r.images;
  o["failedImages"] = r.failed_images;
  o["firstTs"] = opt(r.first_ts);
  o["lastTs"] = opt(r.last_ts);
  return o;
}

ojson to_json(const MembersExportResult& r) {
  ojson o = ojson::object();
  o["dir"] = r.dir;
  o["csv"] = r.csv;
  o["members"] = r.members;
  o["withIds"] = r.with_ids;
  o["idOnly"] = r.id_only;
  o["total"] = opt(r.total);
  o["restricted"] = r.restricted;
  return o;
}

ojson to_json(const PhoneTarget& r) {
  ojson o = ojson::object();
  o["phone"] = r.phone;
  o["name"] = r.name;
  return o;
}

ojson to_json(const PhoneImportResult& r) {
  ojson o = ojson::object();
  o["targets"] = to_json_array(r.targets);
  o["invalid"] = r.invalid;
  return o;
}

ojson to_json(const MemberTarget& r) {
  ojson o = ojson::object();
  o["uid"] = r.uid;
  o["name"] = r.name;
  o["groupId"] = r.group_id;
  o["groupName"] = r.group_name;
  o["isFriend"] = r.is_friend;
  return o;
}

ojson to_json(const GroupAddResult& r) {
  ojson o = ojson::object();
  o["found"] = r.found;
  o["added"] = r.added;
  o["ids"] = r.ids;
  return o;
}

ojson to_json(const SendStatus& r) {
  ojson o = ojson::object();
  o["accountId"] = r.account_id;
  o["paused"] = r.paused;
  o["quietNow"] = r.quiet_now;
  o["quietEnabled"] = r.quiet_enabled;
  o["quietFrom"] = r.quiet_from;
  o["quietTo"] = r.quiet_to;
  o["dailyCap"] = r.daily_cap;
  o["sentToday"] = r.sent_today;
  o["capped"] = r.capped;
  o["phoneDailyCap"] = r.phone_daily_cap;
  o["phoneSentToday"] = r.phone_sent_today;
  o["phoneCapped"] = r.phone_capped;
  return o;
}

ojson to_json(const FbSchedulerInfo& r) {
  ojson o = ojson::object();
  o["paused"] = r.paused;
  o["quietNow"] = r.quiet_now;
  o["dailyCap"] = r.daily_cap;
  o["postedToday"] = r.posted_today;
  o["capped"] = r.capped;
  o["queued"] = r.queued;
  o["nextRunAt"] = opt(r.next_run_at);
  o["busy"] = r.busy;
  return o;
}

ojson to_json(const GateHolder& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["note"] = r.note;
  o["since"] = r.since;
  return o;
}

ojson to_json(const GateAccount& r) {
  ojson o = ojson::object();
  o["accountId"] = r.account_id;
  o["holder"] = r.holder ? to_json(*r.holder) : ojson(nullptr);
  o["waiting"] = to_json_array(r.waiting);
  return o;
}

ojson to_json(const GateHistoryEntry& r) {
  ojson o = ojson::object();
  o["accountId"] = r.account_id;
  o["note"] = r.note;
  o["started"] = r.started;
  o["ended"] = r.ended;
  o["waited"] = r.waited;
  return o;
}

ojson to_json(const GateSnapshot& r) {
  ojson o = ojson::object();
  o["accounts"] = to_json_array(r.accounts);
  o["history"] = to_json_array(r.history);
  return o;
}

ojson to_json(const FriendImportResult& r) {
  ojson o = ojson::object();
  o["added"] = r.added;
  o["alreadyListed"] = r.already_listed;
  o["alreadyFriends"] = r.already_friends;
  o["me"] = r.me;
  o["invalid"] = r.invalid;
  o["groupName"] = r.group_name;
  return o;
}

} // namespace records
