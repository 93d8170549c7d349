/*
 * Reads the account row in one database call and hands it over only if it passes both tests; a
 * failed read, a missing row and a wrong kind each give their own error text.
 */
#include "facebook/account_check.hpp"

#include "db/accounts.hpp"
#include "db/clock.hpp"

namespace facebook {

std::expected<records::Account, std::string> require_facebook_account(lib::AppState& state,
                                                                      std::string_view account_id) {
  auto row = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  if (!row) return std::unexpected(db::db_err(row.error()));
  if (!*row) return std::unexpected(std::string(kNoAccount));
  if ((*row)->kind != records::account_kind::kFacebook) return std::unexpected(std::string(kNotFacebook));
  return std::move(**row);
}

} // namespace facebook
