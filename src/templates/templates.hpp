#pragma once
// Message templates of an account: the template commands, the preview, and
// the quick-reply chips pushed into the account's Zalo page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"
#include "shell/app.hpp"

namespace templates {

using Db = runtime::Guarded<db::Connection>;
template <class T>
using Result = runtime::Result<T>;

// A template as the page's chips show it (unrendered text, no images).
struct QuickReplyItem {
  std::string id;
  std::string name;
  std::string text;

  bool operator==(const QuickReplyItem&) const = default;
};
runtime::ojson to_json(const QuickReplyItem& item);

std::vector<QuickReplyItem> quick_reply_items(const std::vector<records::Template>& list);

// The template's text rendered for a conversation name, with the thread's
// random source, now.
std::string render_for_name(const records::Template& t, std::string_view conversation_name);

// Sends the account's templates to its open page as quick-reply chips
// ("setQuickReplies"); does nothing when the page is not open. Takes the
// database lock itself.
void push_quick_replies(Db& db, shell::App& app, std::string_view account_id);

// ---- commands
struct SaveTemplate {
  std::string account_id;
  std::optional<std::string> id;
  std::string name;
  std::string text;
  std::optional<std::vector<std::string>> images;
  std::optional<bool> split_images;
};

Result<std::vector<records::Template>> list_templates(Db& db, std::string_view account_id);
Result<records::Template> save_template(Db& db, shell::App& app, const SaveTemplate& req, std::int64_t now);
Result<std::uint64_t> delete_template(Db& db, shell::App& app, std::string_view id);
std::string render_preview(std::string_view text, std::string_view name, runtime::Random& rng,
                           std::int64_t now);

} // namespace templates
