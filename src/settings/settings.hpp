#pragma once
// The settings store: application flags and per-account automation settings
// kept as text in the `kv` table, their defaults and read rules, and the four
// settings commands.
//
// Keys: "app:{key}" for the application flags, "{key}:{accountId}" for the
// account settings. Every account key ends with ":" and the account id.
//
// The hidden-conversation PIN is stored as plain text (the page needs it);
// nothing in this module logs it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "records/settings.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "shell/app.hpp"

namespace settings {

using records::AccountSettings;
using records::AppSettings;

// Signed 64-bit decimal: an optional "+" or "-", then ASCII digits only (no
// blanks); none on anything else or on overflow.
std::optional<std::int64_t> parse_signed(std::string_view s);

// Minutes after midnight of an "H:M" text (blanks around it allowed), or
// none: 7:5 is 425, " 22:00 " is 1320; 24:00, 12:60, 12:30:00, 12h30 are none.
std::optional<std::int64_t> parse_hhmm(std::string_view text);

// Writes the account setting `key` of `account_id` under "{key}:{accountId}".
db::Result<void> kv_set(db::Connection& c, std::string_view account_id, std::string_view key,
                        std::string_view value);

// The three stored application flags (true when missing or unreadable);
// `autostart` is false here: it is not stored. Never fails.
AppSettings load_app_flags(db::Connection& c);

AccountSettings default_account_settings();

// The account's settings over the defaults (quiet hours on by default for a
// Facebook account). Never fails and never writes.
AccountSettings load_account_settings(db::Connection& c, std::string_view account_id);

// Writes the ten keys in order; the first failing write stops and is
// returned (keys written before it stay).
db::Result<void> store_account_settings(db::Connection& c, std::string_view account_id,
                                        const AccountSettings& s);

// The account's PIN when it is not blank (returned untrimmed).
std::optional<std::string> hidden_pin(db::Connection& c, std::string_view account_id);

// The save checks, in order; the first failing check's message.
std::optional<std::string> validate(const AccountSettings& s);

// ---- commands (the caller binds the arguments; events go through `app`)
using Db = runtime::Guarded<db::Connection>;
using CommandResult = std::expected<runtime::ojson, std::string>;

CommandResult app_settings(Db& db, shell::App& app);
CommandResult save_app_settings(Db& db, shell::App& app, const AppSettings& s);
CommandResult account_settings(Db& db, std::string_view account_id);
CommandResult save_account_settings(Db& db, shell::App& app, std::string_view account_id,
                                    const AccountSettings& s);

} // namespace settings
