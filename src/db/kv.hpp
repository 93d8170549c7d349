#pragma once
// The key-value settings table: the read primitive and the friend-request
// field write.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace db {

// "SELECT value FROM kv WHERE key = ?1": the value, or none without a row.
Result<std::optional<std::string>> kv_get(Connection& c, std::string_view key);

// Writes the friend-request campaign field under "fr_{field}:{accountId}".
Result<void> kv_set(Connection& c, std::string_view account_id, std::string_view field,
                    std::string_view value);

// The upsert of one full key (used by the seeding flags).
Result<void> kv_put(Connection& c, std::string_view key, std::string_view value);

} // namespace db
