#pragma once
// The check every Facebook command that drives a page or adds rows runs
// first: the account exists and is a Facebook account.
#include <expected>
#include <string>
#include <string_view>

#include "lib/state.hpp"
#include "records/rows.hpp"

namespace facebook {

inline constexpr std::string_view kNoAccount = "Không tìm thấy tài khoản";
inline constexpr std::string_view kNotFacebook = "Tài khoản này không phải Facebook";

// The account row, or "db: {e}", "Không tìm thấy tài khoản", "Tài khoản này
// không phải Facebook". Takes the database lock for the one read.
std::expected<records::Account, std::string> require_facebook_account(lib::AppState& state,
                                                                      std::string_view account_id);

} // namespace facebook
