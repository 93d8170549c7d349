// The per-account gate.
#include "queue/gate.hpp"

#include <algorithm>

namespace queue {

// Lets one caller at a time work on an account, through one async mutex per account, and keeps
// records of waiters, holders and finished holds beside it. acquire lists a ticket, awaits the
// mutex and goes on to set_holder; try_take goes there directly when the mutex is free. Both yield
// a GateGuard, whose release undoes the hold. The records only describe: the mutex alone decides
// who runs. No function here holds two of the plain mutexes at once, or keeps one across a
// co_await or a notifier call.
std::int64_t detail::GateState::now() const { return std::max<std::int64_t>(0, wall.now_secs()); }

AccountGate::AccountGate(const runtime::WallClock& wall) : state(std::make_shared<detail::GateState>(wall)) {}

std::shared_ptr<runtime::AsyncMutex> account_lock(AccountGate& gate, std::string_view account_id) {
  std::lock_guard lock(gate.locks_mu);
  auto it = gate.locks.find(account_id);
  if (it == gate.locks.end())
    it = gate.locks.emplace(std::string(account_id), std::make_shared<runtime::AsyncMutex>()).first;
  // The caller gets shared ownership, so it can wait on the mutex after locks_mu is let go.
  return it->second;
}

std::uint64_t register_waiting(AccountGate& gate, std::string_view account_id, std::string note) {
  auto& st = *gate.state;
  std::lock_guard lock(st.mu);
  const auto ticket = ++st.counter;
  auto it = st.accounts.find(account_id);
  if (it == st.accounts.end()) it = st.accounts.emplace(std::string(account_id), detail::AccountEntry{}).first;
  it->second.waiting.push_back(GateHolder{ticket, std::move(note), st.now()});
  return ticket;
}

void remove_waiting(AccountGate& gate, std::string_view account_id, std::uint64_t ticket) {
  auto& st = *gate.state;
  std::lock_guard lock(st.mu);
  auto it = st.accounts.find(account_id);
  if (it == st.accounts.end()) return;
  std::erase_if(it->second.waiting, [&](const GateHolder& w) { return w.id == ticket; });
}

GateGuard set_holder(AccountGate& gate, std::string_view account_id, std::shared_ptr<runtime::AsyncMutex> lock,
                     runtime::AsyncMutex::Guard held, std::string note, bool queued, std::int64_t queued_at) {
  auto& st = *gate.state;
  {
    std::lock_guard g(st.mu);
    // Tickets and holder ids share this counter: on a new gate, an acquire that meets no other
    // caller waits as 1 and holds as 2.
    const auto id = ++st.counter;
    const auto now = st.now();
    auto it = st.accounts.find(account_id);
    if (it == st.accounts.end()) it = st.accounts.emplace(std::string(account_id), detail::AccountEntry{}).first;
    // Queued at 100 and given the lock at 130, a caller has waited 30; try_take passes queued
    // false and records 0.
    it->second.holder = detail::HolderRecord{id, note, now, queued ? now - queued_at : 0};
  }
  std::shared_ptr<const GateNotifier> notifier;
  {
    std::lock_guard g(gate.notifier_mu);
    // The guard keeps this same notifier, so the end of a hold is told to the one that heard its
    // beginning, even if set_notifier runs in between.
    notifier = gate.notifier;
  }
  // Built before the notifier is called: if that call throws, the guard's destructor clears the
  // holder and frees the lock.
  GateGuard guard(std::string(account_id), std::move(lock), std::move(held), gate.state, notifier);
  if (notifier && *notifier) (*notifier)(guard.account_id(), true, note);
  return guard;
}

GateGuard& GateGuard::operator=(GateGuard&& o) noexcept {
  if (this != &o) {
    // The old hold must end first, while lock_ still keeps its mutex alive and account_id_ still
    // names its account.
    release();
    account_id_ = std::move(o.account_id_);
    lock_ = std::move(o.lock_);
    guard_ = std::move(o.guard_);
    state_ = std::move(o.state_);
    notifier_ = std::move(o.notifier_);
  }
  return *this;
}

void GateGuard::release() {
  // Stops the destructor from ending a hold twice after an early release.
  if (!guard_) return;
  if (state_) {
    std::lock_guard g(state_->mu);
    auto it = state_->accounts.find(account_id_);
    if (it != state_->accounts.end() && it->second.holder) {
      auto h = std::move(*it->second.holder);
      it->second.holder.reset();
      state_->history.push_front(GateHistoryEntry{account_id_, std::move(h.note), h.since, state_->now(), h.waited});
      while (state_->history.size() > kHistoryLimit) state_->history.pop_back();
    }
  }
  if (notifier_ && *notifier_) {
    try {
      (*notifier_)(account_id_, false, std::string());
    } catch (...) {
      // A notifier failure must not keep the lock held.
    }
  }
  // Freed only now, because the next caller's set_holder may run at once: earlier, this release
  // could clear the new holder's record, or report the account idle after it was reported busy.
  guard_.release();
  lock_.reset();
  state_.reset();
  notifier_.reset();
}

asio::awaitable<GateGuard> acquire(AccountGate& gate, std::string account_id, std::string note) {
  const auto queued_at = gate.state->now();
  const auto ticket = register_waiting(gate, account_id, note);
  auto lock = account_lock(gate, account_id);
  // A caller dropped while waiting takes its record out of the list.
  struct Unlist {
    AccountGate& gate;
    const std::string& id;
    std::uint64_t ticket;
    ~Unlist() { remove_waiting(gate, id, ticket); }
  };
  runtime::AsyncMutex::Guard held;
  {
    // The inner block takes the ticket off the list before set_holder runs, so a snapshot never
    // shows one call as both waiting and holding.
    Unlist unlist{gate, account_id, ticket};
    held = co_await lock->lock();
  }
  co_return set_holder(gate, account_id, std::move(lock), std::move(held), std::move(note), true, queued_at);
}

std::optional<GateGuard> try_take(AccountGate& gate, std::string_view account_id, std::string note) {
  auto lock = account_lock(gate, account_id);
  auto held = lock->try_lock();
  if (!held) return std::nullopt;
  return set_holder(gate, account_id, std::move(lock), std::move(*held), std::move(note), false, 0);
}

bool is_account_busy(AccountGate& gate, std::string_view account_id) {
  // Tries the mutex itself, since the holder record is written slightly after the lock is taken; a
  // lock won here is dropped on return.
  auto lock = account_lock(gate, account_id);
  auto held = lock->try_lock();
  return !held.has_value();
}

GateSnapshot snapshot(AccountGate& gate) {
  GateSnapshot s;
  auto& st = *gate.state;
  std::lock_guard g(st.mu);
  // An account stays listed once it has waited or been held, with no holder and an empty waiting
  // list when idle.
  for (const auto& [id, e] : st.accounts) { // std::map: byte order of the ids
    GateAccount a{id, std::nullopt, e.waiting};
    if (e.holder) a.holder = GateHolder{e.holder->id, e.holder->note, e.holder->since};
    s.accounts.push_back(std::move(a));
  }
  s.history.assign(st.history.begin(), st.history.end());
  return s;
}

void set_notifier(AccountGate& gate, GateNotifier notifier) {
  std::lock_guard g(gate.notifier_mu);
  gate.notifier = std::make_shared<const GateNotifier>(std::move(notifier));
}

namespace {
runtime::ojson holder_json(const GateHolder& h) {
  runtime::ojson o = runtime::ojson::object();
  o["id"] = h.id;
  o["note"] = h.note;
  o["since"] = h.since;
  return o;
}
} // namespace

runtime::ojson to_json(const GateSnapshot& s) {
  using runtime::ojson;
  ojson accounts = ojson::array();
  for (const auto& a : s.accounts) {
    ojson o = ojson::object();
    o["accountId"] = a.account_id;
    o["holder"] = a.holder ? holder_json(*a.holder) : ojson(nullptr);
    ojson w = ojson::array();
    for (const auto& h : a.waiting) w.push_back(holder_json(h));
    o["waiting"] = std::move(w);
    accounts.push_back(std::move(o));
  }
  ojson history = ojson::array();
  for (const auto& h : s.history) {
    ojson o = ojson::object();
    o["accountId"] = h.account_id;
    o["note"] = h.note;
    o["started"] = h.started;
    o["ended"] = h.ended;
    o["waited"] = h.waited;
    history.push_back(std::move(o));
  }
  ojson out = ojson::object();
  out["accounts"] = std::move(accounts);
  out["history"] = std::move(history);
  return out;
}

} // namespace queue
