#include "records/rows.hpp"

namespace records {

using runtime::ojson;
using runtime::jw::opt;

ojson to_json(const Account& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["name"] = r.name;
  o["kind"] = r.kind;
  o["zaloName"] = opt(r.zalo_name);
  o["status"] = r.status;
  o["createdAt"] = r.created_at;
  o["lastSeen"] = opt(r.last_seen);
  o["avatar"] = opt(r.avatar);
  o["fbProfileId"] = opt(r.fb_profile_id);
  o["fbProfileName"] = opt(r.fb_profile_name);
  o["fbProfileKind"] = opt(r.fb_profile_kind);
  return o;
}

ojson to_json(const AccountOverview& r) {
  const AccountStats& s = r.stats;
  ojson o = ojson::object();
  o["sentToday"] = s.sent_today;
  o["pending"] = s.pending;
  o["running"] = s.running;
  o["doneTotal"] = s.done_total;
  o["failed7d"] = s.failed_7d;
  o["lastSentAt"] = opt(s.last_sent_at);
  o["nextRunAt"] = opt(s.next_run_at);
  o["batchesActive"] = s.batches_active;
  o["friends"] = s.friends;
  o["groups"] = s.groups;
  o["unread"] = s.unread;
  o["pinned"] = s.pinned;
  o["dailyCap"] = r.daily_cap;
  o["syncedAt"] = opt(r.synced_at);
  o["quietNow"] = r.quiet_now;
  o["paused"] = r.paused;
  return o;
}

namespace {
// The stored raw text as the JSON it holds; null when absent or not JSON.
ojson raw_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = runtime::parse_json(*text);
  if (!parsed) return nullptr;
  return runtime::to_ordered(*parsed);
}
} // namespace

ojson to_json(const Contact& r) {
  ojson o = ojson::object();
  o["accountId"] = r.account_id;
  o["id"] = r.id;
  o["kind"] = r.kind;
  o["name"] = r.name;
  o["avatar"] = opt(r.avatar);
  o["source"] = opt(r.source);
  o["hidden"] = r.hidden;
  o["raw"] = raw_value(r.raw);
  o["pinned"] = r.pinned;
  o["unread"] = r.unread;
  o["lastMsgAt"] = opt(r.last_msg_at);
  o["excluded"] = r.excluded;
  o["tags"] = r.tags;
  return o;
}

ojson to_json(const Job& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["targetId"] = r.target_id;
  o["targetName"] = r.target_name;
  o["text"] = r.text;
  o["runAt"] = r.run_at;
  o["status"] = r.status;
  o["result"] = opt(r.result);
  o["sentText"] = opt(r.sent_text);
  o["error"] = opt(r.error);
  o["attempts"] = r.attempts;
  o["createdAt"] = r.created_at;
  o["images"] = r.images;
  o["splitImages"] = r.split_images;
  o["batchId"] = opt(r.batch_id);
  o["sentAt"] = opt(r.sent_at);
  o["viaGroupId"] = opt(r.via_group_id);
  o["viaGroupName"] = opt(r.via_group_name);
  o["phone"] = opt(r.phone);
  return o;
}

ojson to_json(const Batch& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["name"] = r.name;
  o["createdAt"] = r.created_at;
  o["total"] = r.total;
  o["pending"] = r.pending;
  o["running"] = r.running;
  o["done"] = r.done;
  o["failed"] = r.failed;
  o["cancelled"] = r.cancelled;
  o["nextRunAt"] = opt(r.next_run_at);
  return o;
}

ojson to_json(const Template& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["name"] = r.name;
  o["text"] = r.text;
  o["images"] = r.images;
  o["splitImages"] = r.split_images;
  o["createdAt"] = r.created_at;
  o["updatedAt"] = r.updated_at;
  return o;
}

ojson to_json(const AutoReply& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["keywords"] = r.keywords;
  o["matchMode"] = r.match_mode;
  o["scope"] = r.scope;
  o["reply"] = r.reply;
  o["cooldownSecs"] = r.cooldown_secs;
  o["enabled"] = r.enabled;
  o["createdAt"] = r.created_at;
  o["updatedAt"] = r.updated_at;
  return o;
}

ojson to_json(const AutoReplyLog& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["targetId"] = r.target_id;
  o["targetName"] = r.target_name;
  o["ruleId"] = r.rule_id;
  o["incoming"] = r.incoming;
  o["reply"] = r.reply;
  o["error"] = opt(r.error);
  o["at"] = r.at;
  return o;
}

ojson to_json(const FriendRequest& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["uid"] = r.uid;
  o["name"] = r.name;
  o["groupId"] = r.group_id;
  o["groupName"] = r.group_name;
  o["status"] = r.status;
  o["message"] = opt(r.message);
  o["error"] = opt(r.error);
  o["createdAt"] = r.created_at;
  o["sentAt"] = opt(r.sent_at);
  o["recalledAt"] = opt(r.recalled_at);
  o["updatedAt"] = r.updated_at;
  o["phone"] = opt(r.phone);
  return o;
}

ojson to_json(const FbGroup& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["fbId"] = r.fb_id;
  o["name"] = r.name;
  o["url"] = r.url;
  o["note"] = opt(r.note);
  o["syncedAt"] = r.synced_at;
  o["lastPostedAt"] = opt(r.last_posted_at);
  o["createdAt"] = r.created_at;
  o["privacy"] = r.privacy;
  o["joined"] = r.joined;
  o["source"] = r.source;
  o["members"] = opt(r.members);
  o["postable"] = opt(r.postable);
  o["profileId"] = opt(r.profile_id);
  return o;
}

ojson to_json(const FbPost& r) {
  ojson o = ojson::object();
  o["id"] = r.id;
  o["accountId"] = r.account_id;
  o["groupId"] = opt(r.group_id);
  o["groupName"] = r.group_name;
  o["groupUrl"] = r.group_url;
  o["text"] = r.text;
  o["images"] = r.images;
  o["status"] = r.status;
  o["postUrl"] = opt(r.post_url);
  o["error"] = opt(r.error);
  o["createdAt"] = r.created_at;
  o["postedAt"] = opt(r.posted_at);
  o["runAt"] = r.run_at;
  o["batchId"] = opt(r.batch_id);
  o["attempts"] = r.attempts;
  o["profileId"] = opt(r.profile_id);
  o["profileName"] = opt(r.profile_name);
  return o;
}

} // namespace records
