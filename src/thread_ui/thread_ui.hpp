#pragma once
// The conversation bar's core side: per-conversation auto-reply overrides as
// the UI lists them, and their labels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace thread_ui {

// One `thread_autoreply` row as the UI shows it.
struct ThreadAutoreplyItem {
  std::string target_id;
  std::string target_name;
  std::string mode;
  std::string label; // the override label in mode "on", else empty
  std::int64_t updated_at = 0;

  bool operator==(const ThreadAutoreplyItem&) const = default;
};

runtime::ojson to_json(const ThreadAutoreplyItem& r);

// A rule's label: its first three keywords (split at newlines and commas,
// trimmed, empty pieces dropped) joined by ", ", then " → ", then the first
// 40 characters of its reply and "…" when the reply is longer.
std::string join_labels(const records::AutoReply& rule);

// The label of an override: "mẫu \"{name}\"" or "luật \"{rule label}\"";
// "mẫu đã xoá" / "luật đã xoá" when the template or rule is gone or cannot
// be read.
std::string override_label(db::Connection& c, const records::ThreadAutoreply& row);

// The account's overrides, most recently changed first. The caller holds the
// database lock for the whole call. Error: "db: {e}".
runtime::Result<std::vector<ThreadAutoreplyItem>> list_thread_autoreply(db::Connection& c,
                                                                        std::string_view account_id);

} // namespace thread_ui
