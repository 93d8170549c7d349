/*
 * Keeps text values under string keys in the kv table, where writing an existing key replaces its
 * value in a single statement.
 */
#include "db/kv.hpp"

#include <fmt/format.h>

namespace db {

namespace {
constexpr std::string_view kUpsert =
    "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}

Result<std::optional<std::string>> kv_get(Connection& c, std::string_view key) {
  return guard([&]() -> std::optional<std::string> {
    Stmt s(c, "SELECT value FROM kv WHERE key = ?1");
    s.bind(1, key);
    return first(s, text0);
  });
}

Result<void> kv_put(Connection& c, std::string_view key, std::string_view value) {
  return guard([&] {
    Stmt s(c, kUpsert);
    s.bind(1, key).bind(2, value);
    s.run();
  });
}

Result<void> kv_set(Connection& c, std::string_view account_id, std::string_view field,
                    std::string_view value) {
  // The field goes before the account: field "x" of account "7" is stored as fr_x:7, the full key
  // kv_get needs.
  return kv_put(c, fmt::format("fr_{}:{}", field, account_id), value);
}

} // namespace db
