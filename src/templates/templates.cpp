/*
 * Keeps an account's message templates in the database and mirrors them as quick-reply chips in
 * its open page. Saving and deleting do their database work inside one db.with call and refresh
 * the chips after it has returned, because push_quick_replies takes the same lock itself. Database
 * errors are turned into text by err, while a failed chip refresh does not change a command's
 * result. Rendering is handed on to template_.
 */
#include "templates/templates.hpp"

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/templates.hpp"
#include "runtime/text.hpp"
#include "template/render.hpp"

namespace templates {
namespace {

std::string err(std::string_view e) { return db::db_err(e); }

std::string page_label(std::string_view account_id) { return "zalo-" + std::string(account_id); }

} // namespace

runtime::ojson to_json(const QuickReplyItem& item) {
  runtime::ojson o = runtime::ojson::object();
  o["id"] = item.id;
  o["name"] = item.name;
  o["text"] = item.text;
  return o;
}

std::vector<QuickReplyItem> quick_reply_items(const std::vector<records::Template>& list) {
  std::vector<QuickReplyItem> out;
  out.reserve(list.size());
  for (const auto& t : list) out.push_back({t.id, t.name, t.text});
  return out;
}

std::string render_for_name(const records::Template& t, std::string_view conversation_name) {
  return template_::render_message(t.text, conversation_name, runtime::thread_random());
}

void push_quick_replies(Db& db, shell::App& app, std::string_view account_id) {
  const std::string label = page_label(account_id);
  // Checked before the database is used, so a closed page costs neither the lock nor a query.
  if (!app.has_webview(label)) return;
  auto items = db.with([&](db::Connection& c) {
    auto list = db::list_templates(c, account_id);
    // A failed read becomes an empty list, so the page is then handed [].
    return list ? quick_reply_items(*list) : std::vector<QuickReplyItem>{};
  });
  runtime::ojson arr = runtime::ojson::array();
  for (const auto& i : items) arr.push_back(to_json(i));
  (void)app.eval(label, "window.__za && window.__za.setQuickReplies(" + runtime::dump(arr) + ");");
}

Result<std::vector<records::Template>> list_templates(Db& db, std::string_view account_id) {
  auto r = db.with([&](db::Connection& c) { return db::list_templates(c, account_id); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

Result<records::Template> save_template(Db& db, shell::App& app, const SaveTemplate& req, std::int64_t now) {
  std::string name = runtime::text::trim(req.name);
  if (name.empty()) return std::unexpected(std::string("Đặt tên cho mẫu tin"));
  // An absent image list and an empty one count the same: blank text with one image passes, blank
  // text with [] is refused.
  const bool no_images = !req.images || req.images->empty();
  if (runtime::text::trim(req.text).empty() && no_images)
    return std::unexpected(std::string("Mẫu tin chưa có nội dung hoặc ảnh"));

  auto saved = db.with([&](db::Connection& c) -> db::Result<records::Template> {
    std::optional<records::Template> found;
    // Only an id that finds a row of this account keeps its id and created_at; otherwise the
    // template gets a new UUID and created_at = now.
    if (req.id) {
      auto got = db::get_template(c, req.account_id, *req.id);
      if (got) found = std::move(*got);
    }
    records::Template t;
    t.id = found ? found->id : runtime::uuid_v4();
    t.account_id = req.account_id;
    t.name = std::move(name);
    t.text = req.text;
    t.images = req.images.value_or(std::vector<std::string>{});
    t.split_images = req.split_images.value_or(false);
    t.created_at = found ? found->created_at : now;
    t.updated_at = now;
    auto w = db::save_template(c, t);
    if (!w) return std::unexpected(std::move(w.error()));
    return t;
  });
  if (!saved) return std::unexpected(err(saved.error()));
  push_quick_replies(db, app, req.account_id);
  return std::move(*saved);
}

Result<std::uint64_t> delete_template(Db& db, shell::App& app, std::string_view id) {
  std::vector<std::string> account_ids;
  auto n = db.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto d = db::guard([&] {
      db::Stmt s(c, "DELETE FROM templates WHERE id = ?1");
      s.bind(1, id);
      return s.run();
    });
    if (!d) return d;
    // The delete goes by template id alone and does not tell whose row it was, so the ids of all
    // accounts are gathered for the refresh. If they cannot be listed, the delete still counts as
    // done and no chips are pushed.
    if (auto accounts = db::list_accounts(c))
      for (const auto& a : *accounts) account_ids.push_back(a.id);
    return d;
  });
  if (!n) return std::unexpected(err(n.error()));
  for (const auto& a : account_ids) push_quick_replies(db, app, a);
  return static_cast<std::uint64_t>(*n);
}

std::string render_preview(std::string_view text, std::string_view name, runtime::Random& rng,
                           std::int64_t now) {
  return template_::render_message_at(text, name, rng, now);
}

} // namespace templates
