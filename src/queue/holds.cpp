// Accounts held back because their page cannot take work.
#include "queue/holds.hpp"

namespace queue {

// Keeps one entry per held-back account, and hold returns true only when the entry is new or its
// need changes. Expiry and resume end the holding but leave the entry; ready alone erases it, so
// until then a repeat with the same need returns false.
bool PageHolds::hold(const std::string& account_id, int need, std::int64_t until) {
  std::lock_guard lock(mu_);
  auto [it, fresh] = entries_.try_emplace(account_id, Entry{need, until});
  if (fresh) return true;
  const bool changed = it->second.need != need;
  it->second = Entry{need, until};
  return changed;
}

bool PageHolds::held(std::string_view account_id, std::int64_t now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(account_id);
  // The end is exclusive: with until 100, the account is held at 99 and free at 100.
  return it != entries_.end() && it->second.until > now;
}

void PageHolds::resume(std::string_view account_id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(account_id); it != entries_.end()) it->second.until = 0;
}

bool PageHolds::ready(std::string_view account_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(account_id);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

} // namespace queue
