#pragma once
// The per-account gate: one automation at a time drives an account's page.
//
// User commands wait for an account's lock in arrival order (acquire);
// background loops take it only when it is free at that moment (try_take)
// and never overtake a waiting caller. The gate also keeps, for display, who
// holds each account, who waits, and the newest 100 finished holds, and tells
// the notifier whenever a hold begins or ends.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "runtime/async.hpp"
#include "runtime/json.hpp"
#include "runtime/time.hpp"

namespace queue {

inline constexpr std::size_t kHistoryLimit = 100;

// Called with (account id, busy, note) when a hold begins (note: the holder
// note) or ends (busy false, empty note).
using GateNotifier = std::function<void(const std::string& account_id, bool busy, const std::string& note)>;

// A waiting record, or a holder as the snapshot shows it.
struct GateHolder {
  std::uint64_t id = 0;
  std::string note;
  std::int64_t since = 0;
  bool operator==(const GateHolder&) const = default;
};

struct GateHistoryEntry {
  std::string account_id;
  std::string note;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  std::int64_t waited = 0;
  bool operator==(const GateHistoryEntry&) const = default;
};

struct GateAccount {
  std::string account_id;
  std::optional<GateHolder> holder;
  std::vector<GateHolder> waiting;
};

struct GateSnapshot {
  std::vector<GateAccount> accounts; // by account id, byte order
  std::vector<GateHistoryEntry> history; // newest first
};

runtime::ojson to_json(const GateSnapshot& s);

namespace detail {
struct HolderRecord {
  std::uint64_t id = 0;
  std::string note;
  std::int64_t since = 0;
  std::int64_t waited = 0;
};
struct AccountEntry {
  std::optional<HolderRecord> holder;
  std::vector<GateHolder> waiting;
};
struct GateState {
  explicit GateState(const runtime::WallClock& w) : wall(w) {}
  const runtime::WallClock& wall;
  std::mutex mu; // accounts, history, counter
  std::map<std::string, AccountEntry, std::less<>> accounts;
  std::deque<GateHistoryEntry> history;
  std::uint64_t counter = 0;
  // Whole Unix seconds; a reading before 1970 counts as 0.
  std::int64_t now() const;
};
} // namespace detail

// Member of app::AppState. Locks of accounts are made on first use and kept
// for the life of the process. Reach it only through the functions below.
struct AccountGate {
  explicit AccountGate(const runtime::WallClock& wall);
  AccountGate(const AccountGate&) = delete;
  AccountGate& operator=(const AccountGate&) = delete;

  std::mutex locks_mu;
  std::map<std::string, std::shared_ptr<runtime::AsyncMutex>, std::less<>> locks;
  std::shared_ptr<detail::GateState> state;
  std::mutex notifier_mu;
  std::shared_ptr<const GateNotifier> notifier;
};

// A hold of one account's lock, made by set_holder. Move-only; dropping it
// releases the hold: the history entry is written, the notifier told (busy
// false, empty note), and then the lock passes to the longest-waiting caller.
class GateGuard {
 public:
  GateGuard() = default;
  GateGuard(std::string account_id, std::shared_ptr<runtime::AsyncMutex> lock, runtime::AsyncMutex::Guard held,
            std::shared_ptr<detail::GateState> state, std::shared_ptr<const GateNotifier> notifier)
      : account_id_(std::move(account_id)), lock_(std::move(lock)), guard_(std::move(held)),
        state_(std::move(state)), notifier_(std::move(notifier)) {}
  GateGuard(GateGuard&&) noexcept = default;
  GateGuard& operator=(GateGuard&& o) noexcept;
  GateGuard(const GateGuard&) = delete;
  GateGuard& operator=(const GateGuard&) = delete;
  ~GateGuard() { release(); }

  const std::string& account_id() const { return account_id_; }
  explicit operator bool() const { return static_cast<bool>(guard_); }
  // Releases early; does nothing on an empty guard.
  void release();

 private:
  std::string account_id_;
  std::shared_ptr<runtime::AsyncMutex> lock_; // keeps the mutex alive
  runtime::AsyncMutex::Guard guard_;          // declared after lock_: released first
  std::shared_ptr<detail::GateState> state_;
  std::shared_ptr<const GateNotifier> notifier_;
};

// The account's lock, created when missing.
std::shared_ptr<runtime::AsyncMutex> account_lock(AccountGate& gate, std::string_view account_id);
// Appends a waiting record; returns its ticket.
std::uint64_t register_waiting(AccountGate& gate, std::string_view account_id, std::string note);
// Removes the account's waiting records with this ticket.
void remove_waiting(AccountGate& gate, std::string_view account_id, std::uint64_t ticket);
// Records the holder (a fresh id), tells the notifier (busy, note) and gives
// the guard. `queued_at` is read only when `queued`.
GateGuard set_holder(AccountGate& gate, std::string_view account_id, std::shared_ptr<runtime::AsyncMutex> lock,
                     runtime::AsyncMutex::Guard held, std::string note, bool queued, std::int64_t queued_at);

// Waits for the account's lock in arrival order; never fails. A caller whose
// task is dropped while waiting leaves the queue and its waiting record.
asio::awaitable<GateGuard> acquire(AccountGate& gate, std::string account_id, std::string note);

// The background loops' take: succeeds only when nobody holds the lock (and
// so never overtakes a waiter); no waiting record on failure.
std::optional<GateGuard> try_take(AccountGate& gate, std::string_view account_id, std::string note);

// True when the account's lock is held at this moment; leaves no trace.
bool is_account_busy(AccountGate& gate, std::string_view account_id);

GateSnapshot snapshot(AccountGate& gate);

// Installs the notifier, replacing any earlier one.
void set_notifier(AccountGate& gate, GateNotifier notifier);

} // namespace queue
