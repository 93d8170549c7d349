// The two imports into the friend-request queue: a group-members file and a
// phone list. Reading and parsing run on the blocking pool; the rows go in
// batch by batch, so no import holds the database for long.
#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "app/events.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "db/import_cache.hpp"
#include "friends/friends.hpp"
#include "friends/members_file.hpp"
#include "phones/phones.hpp"
#include "runtime/async.hpp"
#include "runtime/random.hpp"

namespace friends {
namespace {

constexpr std::string_view kNoGroupInFile =
    "File này không ghi nhóm (xuất từ bản cũ). Chọn nhóm nguồn rồi nhập lại, hoặc xuất lại danh sách thành viên";
constexpr std::string_view kUnknownGroupName = "Không biết tên nhóm; đồng bộ danh bạ rồi chọn lại nhóm";

// The rows an import puts into the queue: row i is `base` with the id
// ids[i] and what fill(i, row) sets.
struct NewRows {
  FriendRequest base;
  std::vector<runtime::UuidBytes> ids; // ascending, one per row
  std::function<void(std::size_t, FriendRequest&)> fill;
};

struct Inserted {
  std::uint64_t added = 0;
  std::uint64_t already_listed = 0;
  std::size_t next = 0; // the first row not inserted yet
};

// Why a batch went in without effect: the account is gone, or the database
// failed with this message.
struct BatchFailure {
  bool no_account = false;
  std::string message;
};
using BatchResult = std::expected<Inserted, BatchFailure>;

// One batch, in its own transaction: first it makes sure the account is
// still there (a removed account's rows went with it and must not come
// back), then rows from `from` on, up to kImportBatchRows of them or as many
// as go in within kImportBatchMs. The first batch widens the page cache and
// the batch that ends the import, whichever way, puts it back.
BatchResult insert_batch(app::AppState& state, const NewRows& rows, std::size_t from, bool& widened) {
  return state.with_db([&](db::Connection& c) -> BatchResult {
    bool ends = true;
    struct Restore {
      db::Connection& c;
      bool& widened;
      const bool& ends;
      ~Restore() {
        if (widened && ends) {
          db::restore_import_cache(c);
          widened = false;
        }
      }
    } restore{c, widened, ends};
    if (!widened) {
      if (auto w = db::widen_import_cache(c); !w) return std::unexpected(BatchFailure{false, std::move(w.error())});
      widened = true;
    }
    const std::int64_t deadline = state.mono.now_ms() + kImportBatchMs;
    const std::size_t last = std::min(rows.ids.size(), from + kImportBatchRows);
    auto done = db::guard([&]() -> std::optional<Inserted> {
      RequestBatch batch(c);
      if (db::take(db::query_i64(c, "SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)",
                                 {rows.base.account_id})) == 0)
        return std::nullopt;
      FriendRequest r = rows.base;
      std::size_t i = from;
      for (; i < last; ++i) {
        if ((i - from) % 256 == 255 && state.mono.now_ms() >= deadline) break;
        r.id = runtime::uuid_text(rows.ids[i]);
        rows.fill(i, r);
        batch.insert(r);
      }
      batch.commit();
      return Inserted{batch.added(), batch.already_listed(), i};
    });
    if (!done) return std::unexpected(BatchFailure{false, std::move(done.error())});
    if (!*done) return std::unexpected(BatchFailure{true, {}});
    ends = (*done)->next == rows.ids.size();
    return **done;
  });
}

// Inserts every row, batch after batch; between batches the database is
// free for everyone else. The ids go in ascending, so the id index grows at
// its end. Even a list without rows goes through one batch, which checks
// the account. When the import fails the friend lists on screen are told to
// reload: batches before the failure may have added rows.
asio::awaitable<Result<Inserted>> insert_rows(app::AppState& state, NewRows rows) {
  Inserted total;
  bool widened = false;
  const std::size_t count = rows.ids.size();
  std::size_t from = 0;
  do {
    auto batch = [&state, &rows, from, &widened] { return insert_batch(state, rows, from, widened); };
    auto n = co_await runtime::run_on(state.rt.blocking_executor(), std::move(batch));
    if (!n) {
      (void)state.app.emit(std::string(app::events::kFriendsChanged), nullptr);
      if (n.error().no_account) co_return std::unexpected(std::string(from == 0 ? kNoAccount : kAccountRemovedDuringImport));
      if (from == 0) co_return std::unexpected(std::move(n.error().message));
      co_return std::unexpected(
          fmt::format("{} (đã thêm {} lời mời vào danh sách trước khi lỗi)", n.error().message, total.added));
    }
    total.added += n->added;
    total.already_listed += n->already_listed;
    from = n->next;
  } while (from < count);
  co_return total;
}

FriendRequest queued(const std::string& account_id, std::int64_t now) {
  FriendRequest r;
  r.account_id = account_id;
  r.status = std::string(records::friend_request_status::kQueued);
  r.created_at = now;
  r.updated_at = now;
  return r;
}

// A phone list as the import keeps it: the phones and the names packed, a
// few dozen bytes a number for lists of millions.
struct PhoneRows {
  struct Row {
    std::array<char, 10> phone;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
  };
  std::vector<Row> rows;
  std::string names;
  std::uint64_t invalid = 0;
  std::vector<runtime::UuidBytes> ids;
};

Result<PhoneRows> read_phone_rows(const std::string& path) {
  auto content = read_import_text(path);
  if (!content) return std::unexpected(std::move(content.error()));
  PhoneRows out;
  auto invalid = phones::read_phone_list(*content, [&](std::string_view phone, std::string_view name, std::size_t read) {
    if (out.rows.size() == out.rows.capacity())
      out.rows.reserve(phones::grown_capacity(out.rows.size(), read, content->size()));
    if (out.names.size() + name.size() > out.names.capacity())
      out.names.reserve(
          std::max(phones::grown_capacity(out.names.size(), read, content->size()), out.names.size() + name.size()));
    PhoneRows::Row row;
    std::copy_n(phone.begin(), row.phone.size(), row.phone.begin());
    row.name_at = static_cast<std::uint32_t>(out.names.size());
    row.name_size = static_cast<std::uint32_t>(name.size());
    out.names += name;
    out.rows.push_back(row);
  });
  if (!invalid) return std::unexpected(std::move(invalid.error()));
  out.invalid = *invalid;
  out.ids = runtime::sorted_uuid_v4s(out.rows.size());
  return out;
}

// A members file with the rows that go into the queue picked out (indices
// into the file's rows), and the counts of the others.
struct MemberPlan {
  MembersCsv file;
  std::vector<std::size_t> picked;
  records::FriendImportResult counts;
};

} // namespace

asio::awaitable<Result<records::FriendImportResult>> friend_import(app::AppState& state, std::string account_id,
                                                                   std::string path,
                                                                   std::optional<std::string> group_id,
                                                                   std::optional<std::string> group_name) {
  auto read = [&path] { return read_members_csv(path); };
  auto file = co_await runtime::run_on(state.rt.blocking_executor(), std::move(read));
  if (!file) co_return std::unexpected(std::move(file.error()));
  std::string gid;
  if (group_id && !group_id->empty()) gid = *group_id;
  else if (file->group_id) gid = *file->group_id;
  else co_return std::unexpected(std::string(kNoGroupInFile));
  std::string gname = group_name && !group_name->empty() ? *group_name : file->group_name;

  // The group's name from the contacts when neither the call nor the file
  // gives one, and the ids of the account's friends.
  auto look_up = [&state, &account_id, &gid, &gname] {
    return state.with_db([&](db::Connection& c) -> Result<std::unordered_set<std::string>> {
      if (gname.empty()) {
        auto groups = db::list_contacts(c, account_id, std::string(records::contact_kind::kGroup));
        if (!groups) return std::unexpected(std::move(groups.error()));
        for (const auto& g : *groups)
          if (g.id == gid) {
            gname = g.name;
            break;
          }
        if (gname.empty()) return std::unexpected(std::string(kUnknownGroupName));
      }
      auto friends_list = db::list_contacts(c, account_id, std::string(records::contact_kind::kFriend));
      if (!friends_list) return std::unexpected(std::move(friends_list.error()));
      std::unordered_set<std::string> ids;
      for (const auto& f : *friends_list) ids.insert(f.id);
      return ids;
    });
  };
  auto friend_ids = co_await runtime::run_on(state.rt.blocking_executor(), std::move(look_up));
  if (!friend_ids) co_return std::unexpected(std::move(friend_ids.error()));

  auto plan = std::make_shared<MemberPlan>();
  plan->file = std::move(*file);
  auto& out = plan->counts;
  out.group_name = gname;
  for (std::size_t i = 0; i < plan->file.rows.size(); ++i) {
    const auto& row = plan->file.rows[i];
    if (row.is_me) out.me++;
    else if (!is_member_uid(row.uid)) out.invalid++;
    else if (row.is_friend || friend_ids->contains(row.uid)) out.already_friends++;
    else plan->picked.push_back(i);
  }

  NewRows rows;
  rows.base = queued(account_id, db::now_secs());
  rows.base.group_id = gid;
  rows.base.group_name = gname;
  rows.ids = runtime::sorted_uuid_v4s(plan->picked.size());
  rows.fill = [plan](std::size_t i, FriendRequest& r) {
    const auto& row = plan->file.rows[plan->picked[i]];
    r.uid = row.uid;
    r.name = row.name;
  };
  auto inserted = co_await insert_rows(state, std::move(rows));
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  out.added = inserted->added;
  out.already_listed = inserted->already_listed;
  co_return std::move(out);
}

asio::awaitable<Result<records::FriendImportResult>> friend_import_phones(app::AppState& state,
                                                                          std::string account_id, std::string path) {
  auto read = [&path] { return read_phone_rows(path); };
  auto list = co_await runtime::run_on(state.rt.blocking_executor(), std::move(read));
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto phones = std::make_shared<PhoneRows>(std::move(*list));

  records::FriendImportResult out;
  out.group_name = std::string(kPhoneGroupName);
  out.invalid = phones->invalid;
  NewRows rows;
  rows.base = queued(account_id, db::now_secs());
  rows.ids = std::move(phones->ids);
  rows.fill = [phones](std::size_t i, FriendRequest& r) {
    const auto& row = phones->rows[i];
    const std::string_view phone(row.phone.data(), row.phone.size());
    r.uid = "p:";
    r.uid += phone;
    if (row.name_size == 0) r.name = phone;
    else r.name.assign(phones->names, row.name_at, row.name_size);
    r.phone = std::string(phone);
  };
  auto inserted = co_await insert_rows(state, std::move(rows));
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  out.added = inserted->added;
  out.already_listed = inserted->already_listed;
  co_return std::move(out);
}

} // namespace friends
