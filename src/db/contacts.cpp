/*
 * Stores an account's contacts, their tags and the user's exclusion marks in SQLite. The public
 * functions run inside guard, which turns a thrown database error into the error side of the
 * Result. Exclusion lives in two places: the excluded flag on the contact row, which the listing
 * reads, and an entry in contact_exclusions, which outlives the row. The writers carry marks over
 * from one to the other, and the exclusion checks look at both. The two listings share one SQL
 * text and one row reader, tied together by column position.
 */
#include "db/contacts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/clock.hpp"
#include "db/rows.hpp"
#include "records/json_text.hpp"

namespace db {

// read_contact picks these columns by position, so a change to the list has to be matched there;
// the joined tags are the thirteenth column, index 12. A NULL ?2 switches the kind filter off.
const std::string CONTACT_LIST_SQL =
    std::string("SELECT c.account_id, c.id, c.kind, c.name, c.avatar, c.source, c.hidden, c.raw, "
                "c.pinned, c.unread, c.last_msg_at, c.excluded, (SELECT group_concat(t.tag, '") +
    TAG_SEPARATOR +
    "') FROM contact_tags t WHERE t.account_id = c.account_id AND t.contact_id = c.id) "
    "FROM contacts c WHERE c.account_id = ?1 AND (?2 IS NULL OR c.kind = ?2) "
    "ORDER BY c.name COLLATE NOCASE";

namespace {

// Cuts the text at each separator and sorts the parts, since group_concat here promises no order.
// With tags b and a joined as b, U+001F, a, the separator is found at 1, b is stored, start
// becomes 2, nothing more is found, a is stored, and the sort gives a, b.
std::vector<std::string> split_tags(std::string_view joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = joined.find(TAG_SEPARATOR, start);
    if (at == std::string_view::npos) {
      out.emplace_back(joined.substr(start));
      break;
    }
    out.emplace_back(joined.substr(start, at - start));
    start = at + 1;
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

records::Contact read_contact(const Stmt& s) {
  records::Contact r;
  r.account_id = s.text(0);
  r.id = s.text(1);
  r.kind = s.text(2);
  r.name = s.text(3);
  r.avatar = s.opt_text(4);
  r.source = s.opt_text(5);
  r.hidden = s.flag(6);
  // Kept only when it is one valid JSON document. The texts the sync stores
  // are already in dump form, which the quick check recognises.
  if (auto raw = s.opt_text(7); raw && (records::is_canonical_json(*raw) || nlohmann::json::accept(*raw)))
    r.raw = std::move(raw);
  r.pinned = s.flag(8);
  r.unread = s.i64(9);
  r.last_msg_at = s.opt_i64(10);
  r.excluded = s.flag(11);
  // The subquery gives NULL for a contact without tags. Passing an empty text to split_tags would
  // yield one empty tag rather than none.
  if (auto tags = s.opt_text(12)) r.tags = split_tags(*tags);
  return r;
}

// The account's excluded ids: the marks kept by id, whether or not the
// contact has a row at the moment, and any row flagged excluded.
std::unordered_set<std::string> read_excluded(Connection& c, std::string_view account_id) {
  // An id can come from both tables; UNION returns it once.
  Stmt s(c,
         "SELECT contact_id FROM contact_exclusions WHERE account_id = ?1 "
         "UNION SELECT id FROM contacts WHERE account_id = ?1 AND excluded = 1");
  s.bind(1, account_id);
  std::unordered_set<std::string> out;
  while (s.step()) out.insert(s.text(0));
  return out;
}

// The per-id setters: one statement, ?1 account, ?2 id, ?3 value; the sum of
// the rows each run changed.
template <class V>
std::int64_t run_per_id(Connection& c, std::string_view sql, std::string_view account_id,
                        const std::vector<std::string>& ids, const V& value) {
  Tx tx(c);
  std::int64_t total = 0;
  {
    Stmt s(c, sql);
    for (const auto& id : ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the binds.
      s.reset();
      s.bind(1, account_id).bind(2, id).bind(3, value);
      // A repeated id does not inflate the total: removing a tag from ids a, a, where a has it,
      // adds 1 and then 0.
      total += s.run();
    }
  }
  tx.commit();
  return total;
}

// One value of the contact row, or none without a row.
std::optional<std::int64_t> contact_flag(Connection& c, std::string_view column,
                                         std::string_view account_id, std::string_view id) {
  // A column name cannot be a bound parameter, so it is joined into the SQL text. It must
  // therefore be a fixed name from the code, as "hidden" is below, and never outside input.
  Stmt s(c, std::string("SELECT ") + std::string(column) +
                " FROM contacts WHERE account_id = ?1 AND id = ?2");
  s.bind(1, account_id).bind(2, id);
  if (!s.step()) return std::nullopt;
  return s.i64(0);
}

} // namespace

Result<records::Contact> contact_from_row(const Stmt& row) {
  return guard([&] { return read_contact(row); });
}

Result<std::vector<records::Contact>> list_contacts(Connection& c, std::string_view account_id,
                                                    const std::optional<std::string>& kind) {
  return guard([&] {
    Stmt s(c, CONTACT_LIST_SQL);
    s.bind(1, account_id).bind(2, kind);
    return collect(s, read_contact);
  });
}

// A shop's address book: thousands of contacts.
constexpr std::size_t kReserveContacts = 5000;

Result<std::string> list_contacts_json(Connection& c, std::string_view account_id,
                                       const std::optional<std::string>& kind) {
  return guard([&] {
    Stmt s(c, CONTACT_LIST_SQL);
    s.bind(1, account_id).bind(2, kind);
    return json_rows(s, read_contact, kReserveContacts);
  });
}

// Works in a fixed order: save marks, read them, delete the rows, insert the new ones, mark the
// newly excluded. Say a is marked without a row, b is a flagged row without a mark, and the new
// rows are b, c (excluded) and d. The first step marks b, the set is a and b, the rows b and c go
// in flagged and d does not, and only c needs a new mark. The result is 3. Rows are inserted under
// their own account_id, while the delete and the marks use the argument, so the two must agree.
Result<std::int64_t> replace_contacts(Connection& c, std::string_view account_id,
                                      const std::vector<records::Contact>& contacts) {
  return guard([&] {
    const std::int64_t now = now_secs();
    Tx tx(c);
    // Every flagged row has its mark kept by id before the rows go.
    {
      Stmt keep(c,
                "INSERT OR IGNORE INTO contact_exclusions(account_id, contact_id) "
                "SELECT account_id, id FROM contacts WHERE account_id = ?1 AND excluded = 1");
      keep.bind(1, account_id);
      keep.run();
    }
    const auto excluded = read_excluded(c, account_id);
    {
      Stmt del(c, "DELETE FROM contacts WHERE account_id = ?1");
      del.bind(1, account_id);
      del.run();
    }
    std::int64_t total = 0;
    {
      Stmt ins(c,
               "INSERT INTO contacts(account_id, id, kind, name, avatar, source, hidden, raw, updated_at, "
               "pinned, unread, last_msg_at, excluded) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
      for (const auto& r : contacts) {
        ins.reset();
        ins.bind(1, r.account_id).bind(2, r.id).bind(3, r.kind).bind(4, r.name);
        ins.bind(5, r.avatar).bind(6, r.source).bind_flag(7, r.hidden).bind(8, r.raw);
        ins.bind(9, now).bind_flag(10, r.pinned).bind(11, r.unread).bind(12, r.last_msg_at);
        // An incoming row can add an exclusion but not lift one: an id in the kept set stays
        // flagged even when the new row says false.
        ins.bind_flag(13, r.excluded || excluded.contains(r.id));
        total += ins.run();
      }
    }
    {
      Stmt mark(c, "INSERT OR IGNORE INTO contact_exclusions(account_id, contact_id) VALUES(?1, ?2)");
      for (const auto& r : contacts) {
        // Ids in the set already have their mark, because the first step wrote one for every
        // flagged row before the set was read.
        if (!r.excluded || excluded.contains(r.id)) continue;
        mark.reset();
        mark.bind(1, account_id).bind(2, r.id);
        mark.run();
      }
    }
    tx.commit();
    return total;
  });
}

// Clears the page-derived state of the whole account, then updates each listed thread or inserts
// it when no row matches. Name, avatar and kind of a known contact are left alone.
Result<std::int64_t> upsert_threads(Connection& c, std::string_view account_id,
                                    const std::vector<records::RawThread>& threads) {
  return guard([&] {
    const std::int64_t now = now_secs();
    Tx tx(c);
    {
      // A contact the list leaves out gets no update below, so without this reset it would keep an
      // old pin or unread count. An empty thread list thus clears both for the whole account.
      Stmt reset(c, "UPDATE contacts SET pinned = 0, unread = 0 WHERE account_id = ?1");
      reset.bind(1, account_id);
      reset.run();
    }
    {
      // The last message time does not move backwards: stored 200 with incoming 150 stays 200, and
      // an incoming NULL keeps what is stored. COALESCE is needed because SQLite's two-argument
      // MAX returns NULL if either side is NULL.
      Stmt upd(c,
               "UPDATE contacts SET pinned = ?3, unread = ?4, last_msg_at = CASE WHEN ?5 IS NULL THEN "
               "last_msg_at ELSE MAX(?5, COALESCE(last_msg_at, 0)) END, updated_at = ?6 "
               "WHERE account_id = ?1 AND id = ?2");
      // A conversation that comes back keeps the user's mark.
      Stmt ins(c,
               "INSERT INTO contacts(account_id, id, kind, name, avatar, source, hidden, raw, updated_at, "
               "pinned, unread, last_msg_at, excluded) VALUES(?1, ?2, ?3, ?4, ?5, 'thread', 0, NULL, ?6, ?7, ?8, ?9, "
               "EXISTS(SELECT 1 FROM contact_exclusions WHERE account_id = ?1 AND contact_id = ?2))");
      for (const auto& t : threads) {
        upd.reset();
        upd.bind(1, account_id).bind(2, t.id).bind_flag(3, t.pinned).bind(4, t.unread);
        upd.bind(5, t.last_msg_at).bind(6, now);
        // No row matched, so the thread is new. If the same id comes again later in the list, the
        // update finds the row inserted here.
        if (upd.run() == 0) {
          ins.reset();
          ins.bind(1, account_id).bind(2, t.id).bind(3, t.kind).bind(4, t.name).bind(5, t.avatar);
          ins.bind(6, now).bind_flag(7, t.pinned).bind(8, t.unread).bind(9, t.last_msg_at);
          ins.run();
        }
      }
    }
    tx.commit();
    // Counts list entries, repeated ids included, not rows changed.
    return static_cast<std::int64_t>(threads.size());
  });
}

Result<std::int64_t> set_contact_excluded(Connection& c, std::string_view account_id,
                                          const std::vector<std::string>& ids, bool excluded) {
  // The row's flag (what the listing shows) and the mark kept by id (what
  // survives the row); a mark is set only for a contact that has a row.
  return guard([&] {
    Tx tx(c);
    std::int64_t total = 0;
    {
      Stmt upd(c, "UPDATE contacts SET excluded = ?3 WHERE account_id = ?1 AND id = ?2");
      // Both texts take the same two parameters, so the loop binds them alike in either direction.
      Stmt mark(c, excluded ? "INSERT OR IGNORE INTO contact_exclusions(account_id, contact_id) VALUES(?1, ?2)"
                            : "DELETE FROM contact_exclusions WHERE account_id = ?1 AND contact_id = ?2");
      for (const auto& id : ids) {
        upd.reset();
        upd.bind(1, account_id).bind(2, id).bind(3, std::int64_t{excluded ? 1 : 0});
        const std::int64_t n = upd.run();
        total += n;
        // Only setting needs a row. Clearing goes on, so that a mark whose contact row is gone can
        // still be removed; such an id adds 0 to the total.
        if (excluded && n == 0) continue;
        mark.reset();
        mark.bind(1, account_id).bind(2, id);
        mark.run();
      }
    }
    tx.commit();
    return total;
  });
}

// Does not check that the contact exists. The tag is stored as given, so it must be free of
// TAG_SEPARATOR by now, or the listing would split it in two.
Result<std::int64_t> set_contact_tag(Connection& c, std::string_view account_id,
                                     const std::vector<std::string>& ids, std::string_view tag,
                                     bool add) {
  return guard([&] {
    return run_per_id(c,
                      add ? "INSERT OR IGNORE INTO contact_tags(account_id, contact_id, tag) VALUES(?1, ?2, ?3)"
                          : "DELETE FROM contact_tags WHERE account_id = ?1 AND contact_id = ?2 AND tag = ?3",
                      account_id, ids, tag);
  });
}

Result<std::unordered_set<std::string>> excluded_contact_ids(Connection& c, std::string_view account_id) {
  return guard([&] { return read_excluded(c, account_id); });
}

Result<std::optional<std::string>> contact_name(Connection& c, std::string_view account_id,
                                                std::string_view id) {
  return guard([&]() -> std::optional<std::string> {
    Stmt s(c, "SELECT name FROM contacts WHERE account_id = ?1 AND id = ?2");
    s.bind(1, account_id).bind(2, id);
    return first(s, text0);
  });
}

Result<bool> contact_hidden(Connection& c, std::string_view account_id, std::string_view id) {
  // An id without a row counts as not hidden.
  return guard([&] { return contact_flag(c, "hidden", account_id, id).value_or(0) != 0; });
}

Result<bool> contact_excluded(Connection& c, std::string_view account_id, std::string_view id) {
  return guard([&] {
    // Only the existence of a first row matters, so UNION ALL avoids the work of removing
    // duplicates.
    Stmt s(c,
           "SELECT 1 FROM contact_exclusions WHERE account_id = ?1 AND contact_id = ?2 "
           "UNION ALL SELECT 1 FROM contacts WHERE account_id = ?1 AND id = ?2 AND excluded = 1");
    s.bind(1, account_id).bind(2, id);
    return s.step();
  });
}

Result<std::vector<std::string>> contact_tags(Connection& c, std::string_view account_id,
                                              std::string_view id) {
  return guard([&] {
    // Reads the tag table alone, so tags kept for a contact without a row are found too.
    Stmt s(c, "SELECT tag FROM contact_tags WHERE account_id = ?1 AND contact_id = ?2 ORDER BY tag");
    s.bind(1, account_id).bind(2, id);
    return collect(s, text0);
  });
}

} // namespace db
