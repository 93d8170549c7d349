/*
 * Stores and reads message templates, auto-reply rules and their log, conversation notes and
 * per-conversation overrides. The public functions run their SQL inside guard(), and the read_*
 * functions turn a row into a record by column position, so a column list, its reader and the
 * binds of its upsert must change together. Queries are limited to one account, so an id that
 * belongs to another account reads as not found. The two seeding functions share seed_once(),
 * which uses a kv flag per account to insert defaults at most once.
 */
#include "db/templates.hpp"

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/kv.hpp"
#include "db/rows.hpp"
#include "runtime/random.hpp"
#include "runtime/text.hpp"

namespace db {

namespace {

// The positions follow TEMPLATE_COLUMNS, the same order in which save_template() binds its eight
// values. The account is read as optional because the column was added without NOT NULL; a NULL
// becomes an empty string.
records::Template read_template(const Stmt& s) {
  records::Template t;
  t.id = s.text(0);
  t.name = s.text(1);
  t.text = s.text(2);
  t.images = parse_string_list(s.text(3));
  t.split_images = s.flag(4);
  t.created_at = s.i64(5);
  t.updated_at = s.i64(6);
  t.account_id = s.opt_text(7).value_or(std::string());
  return t;
}

// Reads the ten columns in the order of AUTO_REPLY_COLUMNS, which save_auto_reply() also binds. A
// NULL or a value of another storage class throws instead of being replaced by a default.
records::AutoReply read_auto_reply(const Stmt& s) {
  records::AutoReply r;
  r.id = s.text(0);
  r.account_id = s.text(1);
  r.keywords = s.text(2);
  r.match_mode = s.text(3);
  r.scope = s.text(4);
  r.reply = s.text(5);
  r.cooldown_secs = s.i64(6);
  r.enabled = s.flag(7);
  r.created_at = s.i64(8);
  r.updated_at = s.i64(9);
  return r;
}

// Matches the column list written out in list_auto_reply_log(). Only error may be NULL.
records::AutoReplyLog read_log(const Stmt& s) {
  records::AutoReplyLog l;
  l.id = s.i64(0);
  l.account_id = s.text(1);
  l.target_id = s.text(2);
  l.target_name = s.text(3);
  l.rule_id = s.text(4);
  l.incoming = s.text(5);
  l.reply = s.text(6);
  l.error = s.opt_text(7);
  l.at = s.i64(8);
  return l;
}

records::ThreadAutoreply read_thread_autoreply(const Stmt& s) {
  records::ThreadAutoreply t;
  t.account_id = s.text(0);
  t.target_id = s.text(1);
  t.target_name = s.text(2);
  t.mode = s.text(3);
  t.source = s.text(4);
  t.ref_id = s.text(5);
  t.updated_at = s.i64(6);
  return t;
}

// Ends in a space because the callers append their WHERE clause directly.
constexpr std::string_view kThreadAutoreplySelect =
    "SELECT account_id, target_id, target_name, mode, source, ref_id, updated_at FROM thread_autoreply ";

// Expects a query whose single parameter is the account. COUNT(*) yields a row even when it counts
// nothing, so the no-rows error is only for a query of another shape.
std::int64_t count_for(Connection& c, std::string_view sql, std::string_view account_id) {
  Stmt s(c, sql);
  s.bind(1, account_id);
  if (!s.step()) throw_no_rows();
  return s.i64(0);
}

// The seeding steps shared by templates and rules: a present flag row (any
// value) means done; existing rows of the account mean nothing is inserted;
// the flag is written after the inserts.
template <class Insert>
std::int64_t seed_once(Connection& c, std::string_view flag_prefix, std::string_view count_sql,
                       std::string_view account_id, Insert&& insert_all) {
  const std::string key = fmt::format("{}:{}", flag_prefix, account_id);
  if (take(kv_get(c, key))) return 0;
  std::int64_t inserted = 0;
  // An account that already has rows gets no defaults but still gets its flag, so deleting those
  // rows later does not bring the defaults in.
  if (count_for(c, count_sql, account_id) == 0) inserted = insert_all(now_secs());
  // Reached only if the inserts did not throw; otherwise the flag stays unwritten and a later call
  // looks again.
  take(kv_put(c, key, "1"));
  return inserted;
}

} // namespace

// ---- templates

Result<records::Template> template_from_row(const Stmt& row) {
  // The row must already be stepped to, and its SELECT must list TEMPLATE_COLUMNS from column 0,
  // or values land in the wrong fields or fail the type check.
  return guard([&] { return read_template(row); });
}

Result<std::optional<records::Template>> get_template(Connection& c, std::string_view account_id,
                                                      std::string_view id) {
  return guard([&]() -> std::optional<records::Template> {
    Stmt s(c, fmt::format("SELECT {} FROM templates WHERE account_id = ?1 AND id = ?2", TEMPLATE_COLUMNS));
    s.bind(1, account_id).bind(2, id);
    return first(s, read_template);
  });
}

// NOCASE folds only the ASCII letters: "apple" and "Apple" sort as equal, while accented letters
// are ordered by their bytes.
Result<std::vector<records::Template>> list_templates(Connection& c, std::string_view account_id) {
  return guard([&] {
    Stmt s(c, fmt::format("SELECT {} FROM templates WHERE account_id = ?1 ORDER BY name COLLATE NOCASE",
                          TEMPLATE_COLUMNS));
    s.bind(1, account_id);
    return collect(s, read_template);
  });
}

// Inserts, or updates the row with the same id. account_id and created_at are missing from the
// update, so an existing row keeps both: saving id X, created at 100, with created_at 500 leaves
// 100. Text, images and updated_at are replaced.
Result<void> save_template(Connection& c, const records::Template& t) {
  return guard([&] {
    Stmt s(c, fmt::format("INSERT INTO templates({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) "
                          "ON CONFLICT(id) DO UPDATE SET name = excluded.name, text = excluded.text, "
                          "images = excluded.images, split_images = excluded.split_images, "
                          "updated_at = excluded.updated_at",
                          TEMPLATE_COLUMNS));
    s.bind(1, t.id).bind(2, t.name).bind(3, t.text).bind(4, string_list_json(t.images));
    s.bind_flag(5, t.split_images).bind(6, t.created_at).bind(7, t.updated_at).bind(8, t.account_id);
    s.run();
  });
}

// Returns how many templates were inserted, which is 0 when the flag is set or the account already
// has some. A failed save_template() comes back as a Result, and take() throws it again so that it
// ends the seeding and reaches the outer guard().
Result<std::int64_t> seed_default_templates(Connection& c, std::string_view account_id,
                                            std::span<const DefaultTemplate> defaults) {
  return guard([&] {
    return seed_once(c, "templates_seeded", "SELECT COUNT(*) FROM templates WHERE account_id = ?1",
                     account_id, [&](std::int64_t now) {
                       std::int64_t n = 0;
                       for (const auto& d : defaults) {
                         records::Template t;
                         t.id = runtime::uuid_v4();
                         t.account_id = std::string(account_id);
                         t.name = std::string(d.name);
                         t.text = std::string(d.text);
                         t.split_images = false;
                         t.created_at = now;
                         t.updated_at = now;
                         take(save_template(c, t));
                         ++n;
                       }
                       return n;
                     });
  });
}

// ---- auto-reply rules

Result<records::AutoReply> auto_reply_from_row(const Stmt& row) {
  // Same conditions as template_from_row(), with AUTO_REPLY_COLUMNS as the column list.
  return guard([&] { return read_auto_reply(row); });
}

Result<std::optional<records::AutoReply>> get_auto_reply(Connection& c, std::string_view account_id,
                                                         std::string_view id) {
  return guard([&]() -> std::optional<records::AutoReply> {
    Stmt s(c, fmt::format("SELECT {} FROM auto_replies WHERE account_id = ?1 AND id = ?2", AUTO_REPLY_COLUMNS));
    s.bind(1, account_id).bind(2, id);
    return first(s, read_auto_reply);
  });
}

// Oldest rule first. Rules with an equal created_at have no defined order between them, which is
// why the seeding spaces its values.
Result<std::vector<records::AutoReply>> list_auto_replies(Connection& c, std::string_view account_id) {
  return guard([&] {
    Stmt s(c, fmt::format("SELECT {} FROM auto_replies WHERE account_id = ?1 ORDER BY created_at",
                          AUTO_REPLY_COLUMNS));
    s.bind(1, account_id);
    return collect(s, read_auto_reply);
  });
}

// As with templates, a second save under the same id keeps the stored account_id and created_at
// and replaces the rest.
Result<void> save_auto_reply(Connection& c, const records::AutoReply& r) {
  return guard([&] {
    Stmt s(c, fmt::format("INSERT INTO auto_replies({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
                          "ON CONFLICT(id) DO UPDATE SET keywords = excluded.keywords, "
                          "match_mode = excluded.match_mode, scope = excluded.scope, "
                          "reply = excluded.reply, cooldown_secs = excluded.cooldown_secs, "
                          "enabled = excluded.enabled, updated_at = excluded.updated_at",
                          AUTO_REPLY_COLUMNS));
    s.bind(1, r.id).bind(2, r.account_id).bind(3, r.keywords).bind(4, r.match_mode).bind(5, r.scope);
    s.bind(6, r.reply).bind(7, r.cooldown_secs).bind_flag(8, r.enabled).bind(9, r.created_at);
    s.bind(10, r.updated_at);
    s.run();
  });
}

Result<std::int64_t> seed_default_auto_replies(Connection& c, std::string_view account_id,
                                               std::span<const DefaultAutoReply> defaults) {
  return guard([&] {
    return seed_once(c, "auto_replies_seeded", "SELECT COUNT(*) FROM auto_replies WHERE account_id = ?1",
                     account_id, [&](std::int64_t now) {
                       // Serves both as the count returned and as the offset of created_at: with
                       // now at 1000, three rules get 1000, 1001 and 1002, while updated_at is
                       // 1000 for all of them.
                       std::int64_t n = 0;
                       for (const auto& d : defaults) {
                         records::AutoReply r;
                         r.id = runtime::uuid_v4();
                         r.account_id = std::string(account_id);
                         r.keywords = std::string(d.keywords);
                         r.match_mode = std::string(d.match_mode);
                         r.scope = std::string(d.scope);
                         r.reply = std::string(d.reply);
                         r.cooldown_secs = d.cooldown_secs;
                         r.enabled = true;
                         // One second apart, so the list keeps the table's order.
                         r.created_at = now + n;
                         r.updated_at = now;
                         take(save_auto_reply(c, r));
                         ++n;
                       }
                       return n;
                     });
  });
}

// ---- auto-reply log

Result<std::vector<records::AutoReplyLog>> list_auto_reply_log(Connection& c, std::string_view account_id,
                                                               std::int64_t limit) {
  // Newest entries first. SQLite takes a negative limit as no limit at all, and 0 gives an empty
  // list.
  return guard([&] {
    Stmt s(c,
           "SELECT id, account_id, target_id, target_name, rule_id, incoming, reply, error, at FROM "
           "auto_reply_log WHERE account_id = ?1 ORDER BY at DESC LIMIT ?2");
    s.bind(1, account_id).bind(2, limit);
    return collect(s, read_log);
  });
}

// ---- conversation notes

Result<std::optional<std::string>> get_thread_note(Connection& c, std::string_view account_id,
                                                   std::string_view target_id) {
  // None means that no note is stored; save_thread_note() removes the row for a blank text, so it
  // leaves no blank note to be found here.
  return guard([&]() -> std::optional<std::string> {
    Stmt s(c, "SELECT text FROM thread_notes WHERE account_id = ?1 AND target_id = ?2");
    s.bind(1, account_id).bind(2, target_id);
    return first(s, text0);
  });
}

Result<void> save_thread_note(Connection& c, std::string_view account_id, std::string_view target_id,
                              std::string_view text) {
  return guard([&] {
    // A text of nothing but whitespace deletes the note. Deleting one that does not exist changes
    // no rows and is still a success.
    if (runtime::text::trim(text).empty()) {
      Stmt s(c, "DELETE FROM thread_notes WHERE account_id = ?1 AND target_id = ?2");
      s.bind(1, account_id).bind(2, target_id);
      s.run();
      return;
    }
    Stmt s(c,
           "INSERT INTO thread_notes(account_id, target_id, text, updated_at) VALUES(?1, ?2, ?3, ?4) "
           "ON CONFLICT(account_id, target_id) DO UPDATE SET text = excluded.text, "
           "updated_at = excluded.updated_at");
    // Trimming serves only the test above: the text is stored as given, with its outer spaces.
    // updated_at is taken at each save, for an update as well as an insert.
    s.bind(1, account_id).bind(2, target_id).bind(3, text).bind(4, now_secs());
    s.run();
  });
}

// ---- per-conversation auto-reply overrides

Result<records::ThreadAutoreply> thread_autoreply_from_row(const Stmt& row) {
  // The row must have the seven columns of kThreadAutoreplySelect in that order.
  return guard([&] { return read_thread_autoreply(row); });
}

// The pair is the table's primary key, so at most one row can match; none means the conversation
// has no override stored.
Result<std::optional<records::ThreadAutoreply>> get_thread_autoreply(Connection& c,
                                                                     std::string_view account_id,
                                                                     std::string_view target_id) {
  return guard([&]() -> std::optional<records::ThreadAutoreply> {
    Stmt s(c, std::string(kThreadAutoreplySelect) + "WHERE account_id = ?1 AND target_id = ?2");
    s.bind(1, account_id).bind(2, target_id);
    return first(s, read_thread_autoreply);
  });
}

// Gives the account's overrides with the most recently changed first; an account without any gives
// an empty list, not an error.
Result<std::vector<records::ThreadAutoreply>> list_thread_autoreply(Connection& c,
                                                                    std::string_view account_id) {
  return guard([&] {
    Stmt s(c, std::string(kThreadAutoreplySelect) + "WHERE account_id = ?1 ORDER BY updated_at DESC");
    s.bind(1, account_id);
    return collect(s, read_thread_autoreply);
  });
}

} // namespace db
