#pragma once
// Accounts whose page could not take background work (not loaded, logged
// out, not answering, no window). The background loops leave such an account
// alone while it is held, so its waiting work is neither failed nor counted
// as tried; the user is told once per outage.
//
// An outage begins with the first hold and ends only when work has got past
// the page's readiness again (ready). Between the two, a hold lasts until its
// pause ends or the page reports itself logged in (resume), after which the
// loops try the account again: a page that is still not ready just holds it
// again, within the same outage.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace queue {

class PageHolds {
 public:
  // Holds the account until `until` (Unix seconds) for the need `need` (the
  // caller's own code for what the page needs). True when the user should be
  // told: a new outage, or an outage whose need has changed.
  bool hold(const std::string& account_id, int need, std::int64_t until);
  // Whether the account is held at `now`.
  bool held(std::string_view account_id, std::int64_t now) const;
  // The page reported itself logged in: the hold ends, the outage does not.
  void resume(std::string_view account_id);
  // Work got past the page's readiness: the outage is over. True when there
  // was one.
  bool ready(std::string_view account_id);

 private:
  struct Entry {
    int need = 0;
    std::int64_t until = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

} // namespace queue
