#pragma once
// Whether an account may send right now: paused, inside its quiet hours, or
// at its daily cap or its daily cap of messages to phone numbers.
#include <cstdint>
#include <string_view>

#include "db/sqlite.hpp"
#include "records/replies.hpp"
#include "records/settings.hpp"

namespace scheduler {

// Whether `now` (Unix seconds) falls in the account's quiet window at UTC+7
// (minute precision). Off, unparsable bounds and equal bounds are never
// quiet; a window whose start is after its end wraps past midnight.
bool quiet_now(const records::AccountSettings& s, std::int64_t now);

// The account's send status at `now`. Never fails: a count that cannot be
// read counts as 0. The caller holds the database lock.
records::SendStatus send_status(db::Connection& c, std::string_view account_id, std::int64_t now);

} // namespace scheduler
