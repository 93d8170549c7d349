#pragma once
// Keyword auto-reply: the account's rules and how a message is matched
// against them, the per-conversation overrides, the reply log, the rule
// commands, and the background loop that answers new incoming messages.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "records/payloads.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace autoreply {

using Db = runtime::Guarded<db::Connection>;
template <class T>
using Result = runtime::Result<T>;

inline constexpr std::uint64_t kPassPeriodMs = 5000;
inline constexpr std::uint64_t kPauseAfterReplyMs = 1500;
inline constexpr std::int64_t kOverrideCooldownSecs = 90;
inline constexpr std::int64_t kLogKeepPerAccount = 500;
inline constexpr std::size_t kIncomingChars = 300;
inline constexpr std::int64_t kDefaultLogLimit = 50;
inline constexpr std::string_view kGateNote = "Đang trả lời tự động";
// The page's sender name of the account's own messages.
inline constexpr std::string_view kOwnSender = "Bạn";
// Prefix of the rule id of a reply made from a template.
inline constexpr std::string_view kTemplateRulePrefix = "tpl:";

inline constexpr std::string_view kNeedKeyword = "Nhập ít nhất một từ khoá";
inline constexpr std::string_view kNeedReply = "Nhập nội dung trả lời";
inline constexpr std::string_view kBadModeOrScope = "Cách so khớp hoặc phạm vi không hợp lệ";

// ---- matching

// Runs of white space become one blank, both ends are trimmed, and the whole
// is lower-cased (full Unicode lower-casing).
std::string normalize_text(std::string_view text);
// Splits at line breaks, "," and ";", normalises each piece and drops the
// empty ones; order kept.
std::vector<std::string> split_keywords(std::string_view keywords);
// Whether the rule answers `text` in a conversation of `kind` ("friend" or
// "group"): enabled, in scope, and one keyword matching by the rule's mode
// ("exact", "starts", anything else: whole-word "contains").
bool match_rule(const records::AutoReply& rule, std::string_view kind, std::string_view text);
// The same with the rule's keywords already split and the text already
// normalised (the loop prepares both once).
bool match_prepared(const records::AutoReply& rule, std::span<const std::string> keywords, std::string_view kind,
                    std::string_view normalized_text);
// Whether the text is only the page's placeholder for a photo, file, sticker,
// call and the like.
bool is_media_preview(std::string_view text);
std::vector<records::AutoReply> enabled_rules(std::vector<records::AutoReply> rules);

// ---- replies

// What a conversation is answered with.
struct Reply {
  std::string rule_id; // the rule's id, or "tpl:{templateId}"
  std::string text;    // unrendered
  std::int64_t cooldown_secs = 0;
  bool operator==(const Reply&) const = default;
};

// The reply of a conversation switched "on": its template (90 s cooldown) or
// its rule (the rule's cooldown, at least 90 s), whatever the rule's state,
// scope and keywords. None when the template or rule is gone or unreadable.
std::optional<Reply> thread_override_reply(db::Connection& c, const records::ThreadAutoreply& row);

// One auto-reply sent or tried.
struct LogEntry {
  std::string account_id;
  std::string target_id;
  std::string target_name;
  std::string rule_id;
  std::string incoming; // cut to its first 300 characters when stored
  std::string reply;
  std::optional<std::string> error;
  std::int64_t at = 0;
};
// Inserts the row, then keeps only the account's newest 500 rows.
db::Result<void> log_reply(db::Connection& c, const LogEntry& e);

// ---- commands

Result<std::vector<records::AutoReply>> list_auto_replies(Db& db, std::string_view account_id);

struct SaveAutoReply {
  std::string account_id;
  std::optional<std::string> id;
  std::string keywords;
  std::string match_mode;
  std::string scope;
  std::string reply;
  std::optional<std::int64_t> cooldown_secs;
  std::optional<bool> enabled;
};
Result<records::AutoReply> save_auto_reply(Db& db, const SaveAutoReply& req, std::int64_t now);
Result<std::uint64_t> delete_auto_reply(Db& db, std::string_view id);
// 50 when absent, else held within 1 to 500.
std::int64_t log_limit(std::optional<std::int64_t> limit);
Result<std::vector<records::AutoReplyLog>> auto_reply_log(Db& db, std::string_view account_id,
                                                          std::optional<std::int64_t> limit);

// ---- the loop

// What the loop remembers between passes (memory only; a restart forgets it).
struct LoopState {
  // Accounts polled since auto-reply became active for them.
  std::set<std::string, std::less<>> primed;
  // (account id, conversation id) -> the last message time recorded (ms).
  std::map<std::pair<std::string, std::string>, std::int64_t> last_seen;
  // (rule id, conversation id) -> Unix time of the last answer.
  std::map<std::pair<std::string, std::string>, std::int64_t> cooldowns;
};

struct PassSeams {
  // Draws for the reply's alternatives; null: the thread's own.
  runtime::Random* rng = nullptr;
};

// One pass over every Zalo account: poll its page's inbox and answer the new
// incoming messages. Page calls, clock, sleeps and events go through `state`.
asio::awaitable<void> run_pass(app::AppState& state, LoopState& loop, const PassSeams& seams = {});

// The background task: sleep 5 s, one pass, again; never returns.
asio::awaitable<void> auto_reply_loop(std::shared_ptr<app::AppState> state);

} // namespace autoreply
