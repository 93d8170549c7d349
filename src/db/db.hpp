#pragma once
// The storage layer: every function takes the one connection first; the
// caller holds the AppState.db lock for the call. Errors are the database
// library's message; commands wrap them with db_err().
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/jobs.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "db/sqlite.hpp"
#include "db/contacts.hpp"
#include "db/facebook.hpp"
#include "db/templates.hpp"
