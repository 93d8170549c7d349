/*
 * Builds the fixed list of browser identities for a Facebook account's page, as a new vector on
 * each call.
 */
#include "records/replies.hpp"

namespace records {

std::vector<UserAgentChoice> user_agent_choices() {
  // The labels are Vietnamese display text; the desktop one is marked as recommended, and android4
  // as for trial use.
  return {
      {"desktop", "Máy tính (giao diện Facebook đầy đủ, khuyến nghị)"},
      {"android4", "Điện thoại Android cũ (bản lite Bloks sau đăng nhập, chỉ để thử)"},
      {"kaios", "Điện thoại KaiOS (bản lite, Facebook báo không hỗ trợ)"},
      {"iphone", "iPhone (Facebook vẫn trả bản lite Bloks)"},
  };
}

} // namespace records
