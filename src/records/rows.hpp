/*
 * Value types for stored rows, together with the words their text columns hold. The words sit in
 * one namespace per column, and several records use them as defaults, so a default-built row
 * starts in a definite state. Members that may lack a value are std::optional and go through
 * optional() in fields(); plain ones go through required(), or defaulted() for at_page. Two
 * records leave the plain pattern: Contact passes its raw text through raw_json_value, and
 * AccountOverview spreads AccountStats into its own object.
 */
#pragma once
// Stored row records as the UI receives them, and the words the tables store.
//
// Members carry the column values; each record's `fields()` lists its JSON
// keys in declared order (not always the column order), and `to_json` writes
// every key, null for an absent value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/fields.hpp"
#include "records/write.hpp"
#include "runtime/json.hpp"

namespace records {

// ---- status and kind words (stored exactly, lower case)
namespace job_status {
// Being inline, each word is one object for the whole program, however many sources include this
// header. Stored rows hold these texts, so a changed spelling would no longer match rows already
// written. Batch has a count for each of these five.
inline constexpr std::string_view kPending = "pending";
// Covers two stages which the word alone does not tell apart: waiting for the page, and handed to
// it. Job::at_page makes the difference.
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
} // namespace job_status

namespace fb_post_status {
// A waiting post is "queued" while a waiting job is "pending". The constants share a type, so
// taking one from the wrong namespace compiles and then fails to match.
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kPosting = "posting";
inline constexpr std::string_view kPosted = "posted";
// A different word from job_status::kPending: equality keeps them apart, but a test on the
// beginning of the text would mix them up.
inline constexpr std::string_view kPendingApproval = "pending_approval";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kSkipped = "skipped";
} // namespace fb_post_status

namespace friend_request_status {
// Starting state of a FriendRequest.
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kFailed = "failed";
// FriendRequest has recalled_at beside sent_at, so a recalled request can keep both times.
inline constexpr std::string_view kRecalled = "recalled";
inline constexpr std::string_view kSkipped = "skipped";
} // namespace friend_request_status

namespace account_status {
inline constexpr std::string_view kLoggedIn = "logged_in";
// Starting state of an Account, so a new one does not pass for logged in before its status is set.
inline constexpr std::string_view kLoggedOut = "logged_out";
inline constexpr std::string_view kCheckpoint = "checkpoint";
} // namespace account_status

namespace account_kind {
// The default kind; code that makes a Facebook account must set the kind itself.
inline constexpr std::string_view kZalo = "zalo";
inline constexpr std::string_view kFacebook = "facebook";
} // namespace account_kind

namespace contact_kind {
// Spelled like the words of the same name in reply_scope, but that set also has "all", which no
// contact kind equals.
inline constexpr std::string_view kFriend = "friend";
inline constexpr std::string_view kGroup = "group";
} // namespace contact_kind

namespace contact_source {
// Contact::source is optional, so a reader must handle an absent source besides these three.
inline constexpr std::string_view kDom = "dom";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kThread = "thread";
} // namespace contact_source

namespace match_mode {
// The default mode of an AutoReply.
inline constexpr std::string_view kContains = "contains";
inline constexpr std::string_view kExact = "exact";
inline constexpr std::string_view kStarts = "starts";
} // namespace match_mode

namespace reply_scope {
// The widest scope, and the default of an AutoReply. Since it equals no contact kind, a plain
// comparison of scope with kind would miss it; it needs a test of its own.
inline constexpr std::string_view kAll = "all";
inline constexpr std::string_view kFriend = "friend";
inline constexpr std::string_view kGroup = "group";
} // namespace reply_scope

namespace thread_autoreply_mode {
// A word of its own, which makes the mode three-way: a thread left at the default is not the same
// as one switched on or off, so a bool could not hold it.
inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kOff = "off";
} // namespace thread_autoreply_mode

namespace thread_autoreply_source {
// ThreadAutoreply takes neither of these as a default; the filling code has to choose.
inline constexpr std::string_view kTemplate = "template";
inline constexpr std::string_view kRule = "rule";
} // namespace thread_autoreply_source

namespace fb_group_privacy {
// The default of an FbGroup, so that a group whose privacy has not been set passes for neither
// public nor private.
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kPublic = "public";
inline constexpr std::string_view kPrivate = "private";
} // namespace fb_group_privacy

namespace fb_group_source {
// The default source, in step with FbGroup::joined, which starts as true.
inline constexpr std::string_view kJoined = "joined";
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kImport = "import";
} // namespace fb_group_source

// The stored raw text as the JSON it holds (object keys sorted); null when
// absent or not JSON.
runtime::ojson raw_json_value(const std::optional<std::string>& text);

// ---- rows

// Row of `accounts`. JSON key order: id, name, kind, zaloName, status,
// createdAt, lastSeen, avatar, fbProfileId, fbProfileName, fbProfileKind.
struct Account {
  std::string id;
  std::string name;
  // Braces are needed here: the std::string constructor that takes a string_view is explicit, so
  // initialising with = would not compile. The same holds for the other word defaults below.
  std::string kind{account_kind::kZalo};
  std::optional<std::string> zalo_name;
  std::string status{account_status::kLoggedOut};
  std::int64_t created_at = 0;
  // Absent until a time is set, unlike created_at, which is plain and starts at 0.
  std::optional<std::int64_t> last_seen;
  std::optional<std::string> avatar;
  // The three profile members start absent, which fits the default kind, zalo. Test them for a
  // value before use, whatever the kind.
  std::optional<std::string> fb_profile_id;
  std::optional<std::string> fb_profile_name;
  std::optional<std::string> fb_profile_kind;

  bool operator==(const Account&) const = default;

  static constexpr auto fields() {
    using S = Account;
    return describe<S>("Account",
        required("id", &S::id),
        required("name", &S::name),
        required("kind", &S::kind),
        optional("zaloName", &S::zalo_name),
        required("status", &S::status),
        required("createdAt", &S::created_at),
        optional("lastSeen", &S::last_seen),
        optional("avatar", &S::avatar),
        optional("fbProfileId", &S::fb_profile_id),
        optional("fbProfileName", &S::fb_profile_name),
        optional("fbProfileKind", &S::fb_profile_kind));
  }
};

// The twelve per-account figures; written only inside AccountOverview.
struct AccountStats {
  std::int64_t sent_today = 0;
  std::int64_t pending = 0;
  std::int64_t running = 0;
  std::int64_t done_total = 0;
  std::int64_t failed_7d = 0;
  // This time and the next may be absent, for instance when there is no send to date; the other
  // ten figures are plain numbers where 0 means none.
  std::optional<std::int64_t> last_sent_at;
  std::optional<std::int64_t> next_run_at;
  std::int64_t batches_active = 0;
  std::int64_t friends = 0;
  std::int64_t groups = 0;
  std::int64_t unread = 0;
  std::int64_t pinned = 0;

  bool operator==(const AccountStats&) const = default;

  // The order here also sets the order of the first twelve keys of AccountOverview.
  static constexpr auto fields() {
    using S = AccountStats;
    return describe<S>("AccountStats",
        required("sentToday", &S::sent_today),
        required("pending", &S::pending),
        required("running", &S::running),
        required("doneTotal", &S::done_total),
        required("failed7d", &S::failed_7d),
        optional("lastSentAt", &S::last_sent_at),
        optional("nextRunAt", &S::next_run_at),
        required("batchesActive", &S::batches_active),
        required("friends", &S::friends),
        required("groups", &S::groups),
        required("unread", &S::unread),
        required("pinned", &S::pinned));
  }
};

// One flat object of 16 keys: the AccountStats keys, then dailyCap,
// syncedAt, quietNow, paused.
struct AccountOverview {
  // A nested member in C++ but not in the JSON: code reads stats.pending, while the UI finds
  // pending at the top level.
  AccountStats stats;
  std::int64_t daily_cap = 0;
  std::optional<std::int64_t> synced_at;
  bool quiet_now = false;
  bool paused = false;

  bool operator==(const AccountOverview&) const = default;

  static constexpr auto fields() {
    using S = AccountOverview;
    // flatten puts the stats keys straight into this object, so sentToday stands beside dailyCap
    // with no "stats" key around it. Both sets share one level, so a key added here must not
    // repeat a name from AccountStats.
    return describe<S>("AccountOverview",
        flatten(&S::stats),
        required("dailyCap", &S::daily_cap),
        optional("syncedAt", &S::synced_at),
        required("quietNow", &S::quiet_now),
        required("paused", &S::paused));
  }
};

// Row of `contacts` with its tags (13 keys, column order, tags last).
struct Contact {
  std::string account_id;
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> avatar;
  // Where the contact was found, as one of the contact_source words, or absent.
  std::optional<std::string> source;
  bool hidden = false;
  // The stored raw text; written as the JSON it parses to, null when it is
  // absent or does not parse.
  std::optional<std::string> raw;
  bool pinned = false;
  std::int64_t unread = 0;
  std::optional<std::int64_t> last_msg_at;
  bool excluded = false;
  // A contact without tags has an empty list, not an absent value.
  std::vector<std::string> tags;

  // raw is compared as text. Two contacts whose raw JSON differs just in spacing or key order are
  // unequal here, although they are written alike.
  bool operator==(const Contact&) const = default;

  static constexpr auto fields() {
    using S = Contact;
    // written_by sends raw through raw_json_value. Without it the text would go out as a quoted
    // string: a stored {"a":1} is meant to reach the UI as an object, not as "{\"a\":1}". The
    // member itself keeps the stored text unchanged.
    return describe<S>("Contact",
        required("accountId", &S::account_id),
        required("id", &S::id),
        required("kind", &S::kind),
        required("name", &S::name),
        optional("avatar", &S::avatar),
        optional("source", &S::source),
        required("hidden", &S::hidden),
        optional("raw", &S::raw).written_by(raw_json_value),
        required("pinned", &S::pinned),
        required("unread", &S::unread),
        optional("lastMsgAt", &S::last_msg_at),
        required("excluded", &S::excluded),
        required("tags", &S::tags));
  }
};

// Row of `jobs`. JSON key order: id, accountId, targetId, targetName, text,
// runAt, status, result, sentText, error, attempts, createdAt, images,
// splitImages, batchId, sentAt, viaGroupId, viaGroupName, phone.
struct Job {
  std::string id;
  std::string account_id;
  std::string target_id;
  std::string target_name;
  std::string text;
  // When the job is due; sent_at below is a separate, optional time, so a late send does not
  // overwrite the plan.
  std::int64_t run_at = 0;
  std::string status{job_status::kPending};
  std::optional<std::string> result;
  // Held apart from text, so the wording that was sent can differ from the wording that was asked
  // for, and both can be shown.
  std::optional<std::string> sent_text;
  std::optional<std::string> error;
  std::int64_t attempts = 0;
  std::int64_t created_at = 0;
  std::vector<std::string> images;
  bool split_images = false;
  // Optional, since a job can exist without a batch.
  std::optional<std::string> batch_id;
  std::optional<std::int64_t> sent_at;
  std::optional<std::string> via_group_id;
  std::optional<std::string> via_group_name;
  std::optional<std::string> phone;
  // Running and already handed to its page (the page may be sending it);
  // a running job without it still waits for its page.
  bool at_page = false;

  // at_page takes part, so a job compares unequal before and after it is handed to its page,
  // although its status stays "running". Code that looks for changes by comparison sees that step.
  bool operator==(const Job&) const = default;

  static constexpr auto fields() {
    using S = Job;
    // atPage is written last, after phone. Read it together with status, as it tells two kinds of
    // running job apart.
    return describe<S>("Job",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("targetId", &S::target_id),
        required("targetName", &S::target_name),
        required("text", &S::text),
        required("runAt", &S::run_at),
        required("status", &S::status),
        optional("result", &S::result),
        optional("sentText", &S::sent_text),
        optional("error", &S::error),
        required("attempts", &S::attempts),
        required("createdAt", &S::created_at),
        required("images", &S::images),
        required("splitImages", &S::split_images),
        optional("batchId", &S::batch_id),
        optional("sentAt", &S::sent_at),
        optional("viaGroupId", &S::via_group_id),
        optional("viaGroupName", &S::via_group_name),
        optional("phone", &S::phone),
        defaulted("atPage", &S::at_page));
  }
};

// Row of `batches` with the counts over its jobs.
struct Batch {
  std::string id;
  std::string account_id;
  std::string name;
  std::int64_t created_at = 0;
  // The five status counts split the jobs, while at_page is a part of running and must not be
  // added. With pending 4, running 2, at_page 1, done 3, failed 1 and cancelled 0, the jobs number
  // 10, not 11, and one running job still waits for its page.
  std::int64_t total = 0;
  std::int64_t pending = 0;
  std::int64_t running = 0;
  std::int64_t at_page = 0; // of the running ones, those handed to their page
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  // Absent when there is no next run to show, for example once nothing is pending.
  std::optional<std::int64_t> next_run_at;

  bool operator==(const Batch&) const = default;

  static constexpr auto fields() {
    using S = Batch;
    // atPage stands next to running here, whereas Job puts it at the end; the two records do not
    // share an order.
    return describe<S>("Batch",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("name", &S::name),
        required("createdAt", &S::created_at),
        required("total", &S::total),
        required("pending", &S::pending),
        required("running", &S::running),
        defaulted("atPage", &S::at_page),
        required("done", &S::done),
        required("failed", &S::failed),
        required("cancelled", &S::cancelled),
        optional("nextRunAt", &S::next_run_at));
  }
};

// Row of `templates`. JSON key order: id, accountId, name, text, images,
// splitImages, createdAt, updatedAt. The column is nullable in old files;
// after the open sequence every template has an account.
struct Template {
  std::string id;
  // A plain string although the column is nullable: it relies on the open sequence having given
  // each template an account before rows are read.
  std::string account_id;
  std::string name;
  std::string text;
  std::vector<std::string> images;
  bool split_images = false;
  std::int64_t created_at = 0;
  // Nothing in the type stamps the time; code that changes a template has to set this itself.
  std::int64_t updated_at = 0;

  bool operator==(const Template&) const = default;

  static constexpr auto fields() {
    using S = Template;
    return describe<S>("Template",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("name", &S::name),
        required("text", &S::text),
        required("images", &S::images),
        required("splitImages", &S::split_images),
        required("createdAt", &S::created_at),
        required("updatedAt", &S::updated_at));
  }
};

// Row of `auto_replies`.
struct AutoReply {
  std::string id;
  std::string account_id;
  // One string, not a list; whatever matches against it has to do any splitting.
  std::string keywords;
  // The initialiser names the namespace match_mode, not the member being declared: a name before
  // :: is looked up among namespaces and types, and data members are ignored.
  std::string match_mode{match_mode::kContains};
  std::string scope{reply_scope::kAll};
  std::string reply;
  // In seconds, so an hour is 3600. The default of 0 leaves no waiting time between replies.
  std::int64_t cooldown_secs = 0;
  // Starts as true, so a rule built without touching this member is live; a draft has to set
  // false.
  bool enabled = true;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const AutoReply&) const = default;

  static constexpr auto fields() {
    using S = AutoReply;
    return describe<S>("AutoReply",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("keywords", &S::keywords),
        required("matchMode", &S::match_mode),
        required("scope", &S::scope),
        required("reply", &S::reply),
        required("cooldownSecs", &S::cooldown_secs),
        required("enabled", &S::enabled),
        required("createdAt", &S::created_at),
        required("updatedAt", &S::updated_at));
  }
};

// Row of `auto_reply_log` (the one integer id).
struct AutoReplyLog {
  std::int64_t id = 0;
  std::string account_id;
  std::string target_id;
  std::string target_name;
  std::string rule_id;
  // The incoming text and the reply are held here beside rule_id, so an entry can be shown without
  // looking up its rule.
  std::string incoming;
  std::string reply;
  // Absent means no error was recorded, which differs from an error with empty text.
  std::optional<std::string> error;
  std::int64_t at = 0;

  bool operator==(const AutoReplyLog&) const = default;

  static constexpr auto fields() {
    using S = AutoReplyLog;
    return describe<S>("AutoReplyLog",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("targetId", &S::target_id),
        required("targetName", &S::target_name),
        required("ruleId", &S::rule_id),
        required("incoming", &S::incoming),
        required("reply", &S::reply),
        optional("error", &S::error),
        required("at", &S::at));
  }
};

// Row of `thread_autoreply`; never sent to the UI as it is.
struct ThreadAutoreply {
  std::string account_id;
  std::string target_id;
  std::string target_name;
  // mode and source have no default word, unlike match_mode and scope in AutoReply. A
  // default-built record holds empty strings here, which are none of the listed words, so the
  // filling code must set both.
  std::string mode;
  std::string source;
  std::string ref_id;
  std::int64_t updated_at = 0;

  bool operator==(const ThreadAutoreply&) const = default;
};

// Row of `friend_requests`.
struct FriendRequest {
  std::string id;
  std::string account_id;
  std::string uid;
  std::string name;
  std::string group_id;
  std::string group_name;
  std::string status{friend_request_status::kQueued};
  // Optional, so a request without a message can be told from one whose message is empty.
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  // The two times are independent: setting recalled_at does not clear sent_at, and status is not
  // derived from either. Code that changes the state must update status and the matching time
  // together.
  std::optional<std::int64_t> sent_at;
  std::optional<std::int64_t> recalled_at;
  std::int64_t updated_at = 0;
  // Optional, and the last key in the JSON as well; readers must expect null.
  std::optional<std::string> phone;

  bool operator==(const FriendRequest&) const = default;

  static constexpr auto fields() {
    using S = FriendRequest;
    return describe<S>("FriendRequest",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("uid", &S::uid),
        required("name", &S::name),
        required("groupId", &S::group_id),
        required("groupName", &S::group_name),
        required("status", &S::status),
        optional("message", &S::message),
        optional("error", &S::error),
        required("createdAt", &S::created_at),
        optional("sentAt", &S::sent_at),
        optional("recalledAt", &S::recalled_at),
        required("updatedAt", &S::updated_at),
        optional("phone", &S::phone));
  }
};

// Row of `fb_groups`.
struct FbGroup {
  std::string id;
  std::string account_id;
  // The group's identifier on Facebook, apart from the row's own id above; the two must not be
  // swapped in look-ups.
  std::string fb_id;
  std::string name;
  std::string url;
  std::optional<std::string> note;
  std::int64_t synced_at = 0;
  std::optional<std::int64_t> last_posted_at;
  std::int64_t created_at = 0;
  std::string privacy{fb_group_privacy::kUnknown};
  // Starts as true, in step with the default source below. Code that stores a group found by
  // search has to set both, or the group would pass for a joined one.
  bool joined = true;
  std::string source{fb_group_source::kJoined};
  // Text, not a number, so it must be parsed before it can be sorted or added up as a count.
  std::optional<std::string> members;
  // Three states: absent, false and true. Writing if (postable) tests whether a value is present,
  // so a stored false would pass; compare with true, or read the value after that test.
  std::optional<bool> postable;
  std::optional<std::string> profile_id;

  bool operator==(const FbGroup&) const = default;

  static constexpr auto fields() {
    using S = FbGroup;
    return describe<S>("FbGroup",
        required("id", &S::id),
        required("accountId", &S::account_id),
        required("fbId", &S::fb_id),
        required("name", &S::name),
        required("url", &S::url),
        optional("note", &S::note),
        required("syncedAt", &S::synced_at),
        optional("lastPostedAt", &S::last_posted_at),
        required("createdAt", &S::created_at),
        required("privacy", &S::privacy),
        required("joined", &S::joined),
        required("source", &S::source),
        optional("members", &S::members),
        optional("postable", &S::postable),
        optional("profileId", &S::profile_id));
  }
};

// Row of `fb_posts`.
struct FbPost {
  std::string id;
  std::string account_id;
  // The group reference may be absent while the name and URL are plain strings of the post itself.
  // A post can therefore be shown, and its target found, without the group's row, and a null
  // groupId does not mean that there is no target.
  std::optional<std::string> group_id;
  std::string group_name;
  std::string group_url;
  std::string text;
  std::vector<std::string> images;
  std::string status{fb_post_status::kQueued};
  std::optional<std::string> post_url;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  // Absent until the post has a posting time. run_at below is plain and holds the planned time, so
  // the two can differ and neither replaces the other.
  std::optional<std::int64_t> posted_at;
  std::int64_t run_at = 0;
  std::optional<std::string> batch_id;
  // Starts at 0 and is not tied to status; code that tries again must raise it itself.
  std::int64_t attempts = 0;
  // Profile id and name are each optional by themselves, so one being present does not promise the
  // other.
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;

  bool operator==(const FbPost&) const = default;

  static constexpr auto fields() {
    using S = FbPost;
    return describe<S>("FbPost",
        required("id", &S::id),
        required("accountId", &S::account_id),
        optional("groupId", &S::group_id),
        required("groupName", &S::group_name),
        required("groupUrl", &S::group_url),
        required("text", &S::text),
        required("images", &S::images),
        required("status", &S::status),
        optional("postUrl", &S::post_url),
        optional("error", &S::error),
        required("createdAt", &S::created_at),
        optional("postedAt", &S::posted_at),
        required("runAt", &S::run_at),
        optional("batchId", &S::batch_id),
        required("attempts", &S::attempts),
        optional("profileId", &S::profile_id),
        optional("profileName", &S::profile_name));
  }
};

} // namespace records
