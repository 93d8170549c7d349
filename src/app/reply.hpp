#pragma once
// What a command answers with, and how it tells the web UI that something
// changed: the small helpers every command handler shares.
#include <string_view>
#include <utility>
#include <vector>

#include "records/write.hpp"
#include "runtime/json.hpp"

namespace app {

struct AppState;

// A command's result: its JSON value, or one error text.
using CmdResult = runtime::Result<runtime::ojson>;

// A list of records as a JSON array, or the query's error.
template <class T>
CmdResult rows(runtime::Result<std::vector<T>> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json_array(*r);
}

// Emits a UI event (names in app/events.hpp); a failed emit is dropped.
void emit(AppState& state, std::string_view event, const runtime::json& payload = nullptr);

} // namespace app
