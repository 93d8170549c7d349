#pragma once
// All shared records.
#include "records/payloads.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "records/settings.hpp"
