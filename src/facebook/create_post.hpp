#pragma once
// The immediate post: one text into one group at once, or a dry run that
// fills the group's composer and closes it again.
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "facebook/routine.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"

namespace facebook {

inline constexpr std::string_view kDryRunStatus = "dry_run";

struct CreatePost {
  std::string account_id;
  std::string group_id;
  std::string text;
  std::vector<std::string> images;
  bool dry_run = false;
};

// "Đang đăng bài vào nhóm {groupName}"
std::string create_gate_note(std::string_view group_name);

// The stored row after the run (a real post), or the unstored dry-run row;
// or one error text. Waits for the account's gate in arrival order.
asio::awaitable<std::expected<records::FbPost, std::string>> fb_create_post(app::AppState& state, CreatePost req);
asio::awaitable<std::expected<records::FbPost, std::string>> fb_create_post(app::AppState& state, CreatePost req,
                                                                           PostRoutine routine);

} // namespace facebook
