#pragma once
// Queries of the `accounts` table and the per-account overview figures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/rows.hpp"

namespace db {

inline constexpr std::string_view ACCOUNT_COLUMNS =
    "id, name, zalo_name, status, created_at, last_seen, avatar, kind, fb_profile_id, "
    "fb_profile_name, fb_profile_kind";

// Maps a row read in ACCOUNT_COLUMNS order.
Result<records::Account> account_from_row(const Stmt& row);

Result<std::optional<records::Account>> get_account(Connection& c, std::string_view id);
Result<std::vector<records::Account>> list_accounts(Connection& c);
// Whether an account has the id. What a page answered for an account is
// stored only while it does: an account removed while its page was at work
// gets no row back.
Result<bool> account_exists(Connection& c, std::string_view id);
Result<void> insert_account(Connection& c, const records::Account& a);
// Rows changed (0 when no account has the id). An absent name or avatar
// keeps the stored one.
Result<std::int64_t> set_account_status(Connection& c, std::string_view id, std::string_view status,
                                        const std::optional<std::string>& zalo_name,
                                        const std::optional<std::string>& avatar);
// Removes the account, its jobs, batches, contacts, tags, templates, rules,
// log, friend requests and settings keys, in one transaction.
Result<void> delete_account(Connection& c, std::string_view id);

Result<records::AccountStats> account_stats(Connection& c, std::string_view account_id,
                                            std::int64_t day_start, std::int64_t failed_since);

// First column of the first row as an integer; the parameter count must
// match the statement's; no row is the no-rows error.
Result<std::int64_t> query_i64(Connection& c, std::string_view sql, const std::vector<Value>& params);

} // namespace db
