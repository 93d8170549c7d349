#pragma once
// Queries of the `contacts` and `contact_tags` tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/sqlite.hpp"
#include "records/payloads.hpp"
#include "records/rows.hpp"

namespace db {

// Joins a contact's tags in the contact-list statement (U+001F); a stored
// tag never holds it.
inline constexpr char TAG_SEPARATOR = '\x1f';

// The contact-list statement (account ?1, optional kind ?2).
extern const std::string CONTACT_LIST_SQL;

Result<records::Contact> contact_from_row(const Stmt& row);

// The account's contacts with their tags, by name (ASCII case folded).
Result<std::vector<records::Contact>> list_contacts(Connection& c, std::string_view account_id,
                                                    const std::optional<std::string>& kind);
// The same list written straight to its JSON reply text, row by row, without
// keeping the rows (the bytes of records::json_text on list_contacts).
Result<std::string> list_contacts_json(Connection& c, std::string_view account_id,
                                       const std::optional<std::string>& kind);

// Replaces the account's contacts with the given rows, keeping the user's
// exclusion marks and the tags (both kept by id, also for a contact the rows
// leave out); one transaction. Returns the rows inserted.
Result<std::int64_t> replace_contacts(Connection& c, std::string_view account_id,
                                      const std::vector<records::Contact>& contacts);

// Refreshes pinned, unread and last message time from the page's thread
// list, inserting unknown threads; one transaction. Returns the threads
// handled.
Result<std::int64_t> upsert_threads(Connection& c, std::string_view account_id,
                                    const std::vector<records::RawThread>& threads);

// Sets or clears the exclusion of the given contacts: their rows' flag and
// the mark kept by id (set only for a contact that has a row). Returns the
// contacts matched; one transaction.
Result<std::int64_t> set_contact_excluded(Connection& c, std::string_view account_id,
                                          const std::vector<std::string>& ids, bool excluded);
// Adds or removes one tag; returns the tag rows actually added or removed;
// one transaction.
Result<std::int64_t> set_contact_tag(Connection& c, std::string_view account_id,
                                     const std::vector<std::string>& ids, std::string_view tag,
                                     bool add);

// The ids the user excluded, whether or not they have a contact row now.
Result<std::unordered_set<std::string>> excluded_contact_ids(Connection& c, std::string_view account_id);
Result<std::optional<std::string>> contact_name(Connection& c, std::string_view account_id,
                                                std::string_view id);
Result<bool> contact_hidden(Connection& c, std::string_view account_id, std::string_view id);
// Whether the id is excluded (a mark kept by id, with or without a row).
Result<bool> contact_excluded(Connection& c, std::string_view account_id, std::string_view id);
Result<std::vector<std::string>> contact_tags(Connection& c, std::string_view account_id,
                                              std::string_view id);

} // namespace db
