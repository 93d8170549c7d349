#pragma once
// Opening the database file: WAL, busy timeout, the schema and the in-place
// column migrations, run at every start.
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace db {

// Opens (creating when missing) the file at `path` read-write, URI names
// allowed, without SQLite's own mutex, with a 5000 ms busy timeout, and runs
// the schema sequence. The first failing step closes the connection and
// returns its error; steps done before it stay applied.
Result<Connection> open(const std::string& path);

// Adds `column` with the type text `declaration` to `table` unless the table
// already has a column of exactly that name.
Result<void> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                   std::string_view declaration);

// The friend-request table, its index and its `phone` column; run by the
// setup sequence right after open().
Result<void> create_friend_requests(Connection& c);

} // namespace db
