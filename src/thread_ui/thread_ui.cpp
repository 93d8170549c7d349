#include "thread_ui/thread_ui.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/clock.hpp"
#include "db/templates.hpp"
#include "runtime/text.hpp"

namespace thread_ui {

runtime::ojson to_json(const ThreadAutoreplyItem& r) {
  runtime::ojson o = runtime::ojson::object();
  o["targetId"] = r.target_id;
  o["targetName"] = r.target_name;
  o["mode"] = r.mode;
  o["label"] = r.label;
  o["updatedAt"] = r.updated_at;
  return o;
}

std::string join_labels(const records::AutoReply& rule) {
  std::vector<std::string> pieces;
  std::string_view rest = rule.keywords;
  while (pieces.size() < 3) {
    const auto cut = rest.find_first_of("\n,");
    auto piece = runtime::text::trim(rest.substr(0, cut));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string out = fmt::format("{}", fmt::join(pieces, ", "));
  out += " → ";
  out += runtime::text::take_chars(rule.reply, 40);
  if (runtime::text::char_count(rule.reply) > 40) out += "…";
  return out;
}

std::string override_label(db::Connection& c, const records::ThreadAutoreply& row) {
  if (row.source == records::thread_autoreply_source::kTemplate) {
    auto t = db::get_template(c, row.account_id, row.ref_id);
    if (t && *t) return fmt::format("mẫu \"{}\"", (*t)->name);
    return "mẫu đã xoá";
  }
  auto r = db::get_auto_reply(c, row.account_id, row.ref_id);
  if (r && *r) return fmt::format("luật \"{}\"", join_labels(**r));
  return "luật đã xoá";
}

runtime::Result<std::vector<ThreadAutoreplyItem>> list_thread_autoreply(db::Connection& c,
                                                                        std::string_view account_id) {
  auto rows = db::list_thread_autoreply(c, account_id);
  if (!rows) return std::unexpected(db::db_err(rows.error()));
  std::vector<ThreadAutoreplyItem> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    ThreadAutoreplyItem item;
    item.label = row.mode == records::thread_autoreply_mode::kOn ? override_label(c, row) : std::string();
    item.target_id = std::move(row.target_id);
    item.target_name = std::move(row.target_name);
    item.mode = std::move(row.mode);
    item.updated_at = row.updated_at;
    out.push_back(std::move(item));
  }
  return out;
}

} // namespace thread_ui
