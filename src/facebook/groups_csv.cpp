// Group list CSV export and import.
#include "facebook/groups_csv.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "facebook/groups.hpp"
#include "friends/members_file.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/csv.hpp"
#include "runtime/files.hpp"
#include "runtime/text.hpp"
#include "runtime/time.hpp"

namespace facebook {
namespace {

using runtime::Result;
namespace text = runtime::text;

// Facebook's own domain: an address on it that is not a group address names
// no group.
constexpr std::string_view kFacebookDomain = "facebook.com";

// Facebook's own pages under "/groups/", which are not groups.
constexpr std::array<std::string_view, 5> kNotGroups = {"feed", "joins", "search", "create", "discover"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string privacy_word(std::string_view privacy) {
  if (privacy == records::fb_group_privacy::kPrivate) return "Riêng tư";
  if (privacy == records::fb_group_privacy::kPublic) return "Công khai";
  return "";
}

// A source other than search or import, even an unrecognised one, reads as joined; privacy_word
// leaves the cell blank in the like case.
std::string source_word(std::string_view source) {
  if (source == records::fb_group_source::kSearch) return "Tìm kiếm";
  if (source == records::fb_group_source::kImport) return "Nhập CSV";
  return "Đã tham gia";
}

std::string yes_no(bool v) { return v ? "Có" : "Không"; }

// Column positions recognised on a file's first line.
struct Columns {
  std::optional<std::size_t> url, id, name, privacy;
  bool header() const { return url || id || name; }
};

// Each cell fills at most one column and the first match for a column wins. The export's own
// header gives name 0, url 1, id 2 and privacy 3; its other columns are not read back.
Columns read_header(const std::vector<std::string>& cells) {
  Columns cols;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string c = text::to_lower(cells[i]);
    // Short words must equal the whole cell, since a search for "id" inside the text would also
    // hit words such as "video". The longer Vietnamese phrases may stand anywhere in the cell.
    const bool is_url = c == "link" || c == "url" || contains(c, "liên kết") || contains(c, "đường dẫn");
    const bool is_id = c == "fb_id" || c == "fbid" || c == "slug" || c == "id";
    const bool is_name = c == "ten" || c == "tên" || c == "name" || c == "group" || contains(c, "tên nhóm");
    const bool is_privacy = c == "privacy" || contains(c, "riêng tư");
    if (is_url && !cols.url) cols.url = i;
    else if (is_id && !cols.id) cols.id = i;
    else if (is_name && !cols.name) cols.name = i;
    else if (is_privacy && !cols.privacy) cols.privacy = i;
  }
  return cols;
}

// Goes from the surest place to the least sure: the URL column, the ID column, a group link in any
// cell, and last a bare id in any cell.
std::optional<std::string> id_of_line(const std::vector<std::string>& cells, const Columns& cols) {
  auto from_column = [&](const std::optional<std::size_t>& col) -> std::optional<std::string> {
    // A row may be shorter than the header; it then has no id in this column and the search goes
    // on.
    if (!col || *col >= cells.size()) return std::nullopt;
    return parse_group_url(cells[*col]);
  };
  if (auto id = from_column(cols.url)) return id;
  if (auto id = from_column(cols.id)) return id;
  for (const auto& c : cells)
    if (contains(c, "/groups/"))
      if (auto id = parse_group_url(c)) return id;
  // Bare words are tried only when neither column is known. Otherwise a row with an empty URL and
  // the name "Books" would be imported as a group with the id "Books".
  if (!cols.url && !cols.id)
    for (const auto& c : cells)
      if (auto id = parse_group_url(c)) return id;
  return std::nullopt;
}

// The private test comes first, so a cell that matches both reads as private. The blank that
// privacy_word writes comes back as kUnknown.
std::string privacy_of_cell(std::string_view cell) {
  const std::string c = text::to_lower(cell);
  if (contains(c, "riêng") || contains(c, "private")) return std::string(records::fb_group_privacy::kPrivate);
  if (contains(c, "công") || contains(c, "public")) return std::string(records::fb_group_privacy::kPublic);
  return std::string(records::fb_group_privacy::kUnknown);
}

} // namespace

std::string csv_field(std::string_view value) {
  // White space at either end is quoted too: the import trims it otherwise.
  const bool padded = text::trim(value).size() != value.size();
  // For example, a "b", c is written as "a ""b"", c", while plain text passes through without
  // quotes.
  if (!padded && value.find_first_of(",\";\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char ch : value) {
    if (ch == '"') out += "\"\"";
    else out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

// Works on whole code points, so accented letters survive: "Nhóm 1/2" becomes "Nhóm-1-2". Slashes
// and dots turn into dashes too, so the result can be joined to a folder as a single name.
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  for (char32_t c : text::to_u32(name)) {
    if (text::is_alphabetic(c) || text::is_numeric(c)) text::append_utf8(out, c);
    else out.push_back('-');
  }
  return out;
}

std::string cut_at_url_delimiter(std::string_view s) {
  // With no delimiter, end is npos and substr takes the whole text. "123/posts/9" gives "123".
  const auto end = s.find_first_of(" #/?");
  return std::string(s.substr(0, end));
}

// Reads the text as a link when it holds "/groups/", and otherwise accepts it only if it has the
// form of a bare id. Import depends on the strictness of the second path, because id_of_line tries
// it on cells of unknown meaning.
std::optional<std::string> parse_group_url(std::string_view raw) {
  std::string t = text::trim(raw);
  std::string_view v = t;
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;

  if (const auto at = v.find("/groups/"); at != std::string_view::npos) {
    std::string id = cut_at_url_delimiter(v.substr(at + 8));
    if (id.empty()) return std::nullopt;
    for (auto word : kNotGroups)
      if (id == word) return std::nullopt;
    return id;
  }
  // Without this test "facebook.com" would pass as a bare id, since letters and dots are allowed
  // below.
  if (contains(v, kFacebookDomain)) return std::nullopt;
  if (v.find_first_of("/ ") != std::string_view::npos) return std::nullopt;
  if (v.size() < 3) return std::nullopt;
  // Bytes above 127 fail here, so a name such as "nhóm" is never taken for an id.
  for (unsigned char c : v) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(v);
}

// The nine fields of a row follow the order of kGroupsCsvHeader, so the two must change together.
// An unknown value leaves its cell empty but still gets its comma, or the later columns would
// shift.
std::string groups_csv(const std::vector<records::FbGroup>& groups) {
  // Spreadsheet programs take this mark as the sign of UTF-8; without it the Vietnamese letters
  // may come out garbled.
  std::string out = "\xEF\xBB\xBF";
  out += kGroupsCsvHeader;
  out += "\r\n";
  for (const auto& g : groups) {
    // guard_cell must run before csv_field, so that its apostrophe lies inside the quotes. The
    // import undoes the two in reverse: the reader strips the quotes, then unguard_cell takes the
    // apostrophe.
    out += csv_field(runtime::csv::guard_cell(g.name));
    out += ',';
    out += csv_field(runtime::csv::guard_cell(g.url));
    out += ',';
    out += csv_field(runtime::csv::guard_cell(g.fb_id));
    out += ',';
    out += privacy_word(g.privacy);
    out += ',';
    out += yes_no(g.joined);
    out += ',';
    out += csv_field(runtime::csv::guard_cell(g.members.value_or("")));
    out += ',';
    out += source_word(g.source);
    out += ',';
    if (g.last_posted_at) out += db::local_time(*g.last_posted_at).format("%d/%m/%Y %H:%M");
    out += ',';
    // An unset postable stays blank, which keeps "not known" apart from "Không".
    if (g.postable) out += yes_no(*g.postable);
    out += "\r\n";
  }
  return out;
}

std::string groups_csv_name(std::string_view account_name, std::int64_t now_secs) {
  std::string part = sanitize_file_name(account_name);
  const auto first = part.find_first_not_of('-');
  // Drops the dashes at both ends: "★ An Nhiên!" is sanitized to "--An-Nhiên-" and ends as
  // "An-Nhiên". A name with no letter or digit leaves an empty part, and the test for npos keeps
  // substr from throwing.
  part = first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of('-') - first + 1);
  const std::string head = "nhom-facebook-";
  // The head takes 14 bytes and the tail 18 (a dash, 13 for the time, 4 for the extension), so the
  // account's part may use kNameMaxBytes less 32.
  const std::string tail = "-" + runtime::vn_format(now_secs, "%Y%m%d-%H%M") + ".csv";
  // A long account name is cut so that the whole name fits the file system.
  return head + std::string(runtime::files::cut_to_bytes(part, runtime::files::kNameMaxBytes - head.size() - tail.size())) +
         tail;
}

std::vector<records::FoundGroup> parse_groups_text(std::string_view content) {
  // Our own export writes names with line breaks in quotes: a quoted cell
  // may run over line ends here.
  runtime::csv::RecordReader reader(content, {.sep = runtime::csv::separator_of(content), .quoted_lines = true});
  runtime::csv::Record rec;
  // The next non-blank record's cells, trimmed (white space inside quotes
  // stays) and without the apostrophe the export puts before a formula-like
  // cell.
  std::vector<std::string> cells;
  // Each call overwrites both rec and cells, so whatever is needed from a record must be copied
  // before the next call. False means the text is used up.
  auto next_line = [&] {
    while (reader.next(rec)) {
      if (text::trim(rec.source).empty()) continue;
      cells.clear();
      for (const auto& c : rec.cells) cells.emplace_back(runtime::csv::unguard_cell(runtime::csv::trimmed(c)));
      return true;
    }
    return false;
  };
  std::vector<records::FoundGroup> out;
  if (!next_line()) return out;
  // A separator line stands before the header, so it is passed over and the next record is the one
  // tested for column names.
  if (runtime::csv::is_sep_line(rec.source) && !next_line()) return out;

  const Columns cols = read_header(cells);
  // A header is consumed by moving to the next record. Without one, cells still holds the first
  // record, and the loop begins with it as data.
  bool have = !cols.header() || next_line();
  std::unordered_set<std::string> seen;
  for (; have; have = next_line()) {
    auto id = id_of_line(cells, cols);
    // The first row of a group wins, and the name and privacy of its later rows are ignored. Ids
    // are compared as text, so a group listed once by number and once by slug counts as two.
    if (!id || !seen.insert(*id).second) continue;
    records::FoundGroup g;
    g.fb_id = *id;
    if (cols.name && *cols.name < cells.size()) g.name = cells[*cols.name];
    if (cols.privacy && *cols.privacy < cells.size()) g.privacy = privacy_of_cell(cells[*cols.privacy]);
    // Built from the id and not copied from the cell, so a link to a post and a bare id lead to
    // the same address.
    g.url = group_url(*id);
    out.push_back(std::move(g));
  }
  return out;
}

// Both reads share one with_db call, which has ended before the file is written, so a slow disk
// does not hold the database.
Result<std::string> export_groups(app::AppState& state, std::string_view account_id, std::string_view out_dir) {
  auto read = state.with_db([&](db::Connection& c) -> Result<std::pair<std::optional<records::Account>,
                                                                       std::vector<records::FbGroup>>> {
    auto account = db::get_account(c, account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    auto groups = db::list_fb_groups(c, account_id);
    if (!groups) return std::unexpected(std::move(groups.error()));
    return std::pair{std::move(*account), std::move(*groups)};
  });
  if (!read) return std::unexpected(db::db_err(read.error()));
  auto& [account, groups] = *read;
  // A failed query was already returned as a database error above; an empty account here means the
  // query worked and found no such row.
  if (!account) return std::unexpected(std::string(kNoAccount));
  if (groups.empty()) return std::unexpected(std::string(kNothingToExport));

  const auto path = std::filesystem::path(std::string(out_dir)) / groups_csv_name(account->name, state.now_secs());
  const std::string content = groups_csv(groups);

  if (auto w = runtime::files::write_atomic(path, content); !w) return std::unexpected("ghi file: " + w.error());
  return path.string();
}

asio::awaitable<Result<records::GroupAddResult>> import_groups(app::AppState& state, std::string account_id,
                                                                std::string path) {
  // The lambdas of this coroutine capture by reference. That holds because path, account_id and
  // the locals live in the coroutine's frame until it ends, across each co_await.
  auto read = [&path]() -> Result<std::vector<records::FoundGroup>> {
    auto content = friends::read_import_text(path);
    if (!content) return std::unexpected(std::move(content.error()));
    auto groups = parse_groups_text(*content);
    if (groups.empty()) return std::unexpected(std::string(kNoGroupInFile));
    return groups;
  };
  auto groups = co_await runtime::run_on(state.rt.blocking_executor(), std::move(read));
  if (!groups) co_return std::unexpected(std::move(groups.error()));

  // The account is read once here for its fb_profile_id, which all batches use; later batches
  // check only that the account still exists.
  auto check = [&state, &account_id] { return require_facebook_account(state, account_id); };
  auto account = co_await runtime::run_on(state.rt.blocking_executor(), std::move(check));
  if (!account) co_return std::unexpected(std::move(account.error()));

  // Each batch makes sure, inside its transaction, that the account is still
  // there: a batch after remove_account must not add groups to an account
  // that is gone.
  struct Failure {
    bool no_account = false;
    std::string message;
  };
  records::GroupAddResult out;
  // found counts the distinct groups in the file, while added grows only by what each batch
  // reports as inserted.
  out.found = groups->size();
  const std::span<const records::FoundGroup> all(*groups);
  for (std::size_t from = 0; from < all.size(); from += kImportBatchGroups) {
    // With 12000 groups the batches hold 5000, 5000 and 2000. Each part is a view into groups,
    // which must stay unchanged until the loop ends.
    const auto part = all.subspan(from, std::min(kImportBatchGroups, all.size() - from));
    auto merge = [&state, &account_id, &account, part] {
      return state.with_db([&](db::Connection& c) -> std::expected<db::FbUpsertResult, Failure> {
        // Three results come out of guard: an error for a database failure, nullopt for a missing
        // account, and otherwise the merge result. The lines after it turn the first two into a
        // Failure.
        auto merged = db::guard([&]() -> std::optional<db::FbUpsertResult> {
          db::Tx tx(c);
          if (!db::take(db::get_account(c, account_id))) return std::nullopt;
          auto r = db::take(db::upsert_fb_groups(c, account_id, records::fb_group_source::kImport, part,
                                                 account->fb_profile_id));
          tx.commit();
          return r;
        });
        if (!merged) return std::unexpected(Failure{false, db::db_err(merged.error())});
        if (!*merged) return std::unexpected(Failure{true, {}});
        return std::move(**merged);
      });
    };
    auto merged = co_await runtime::run_on(state.rt.blocking_executor(), std::move(merge));
    if (!merged) {
      // The list on screen shows what the batches before the failure merged.
      groups_changed(state, account_id);
      // from is 0 only in the first batch, when nothing has been merged and the plain error is
      // enough. A failure at from 5000 comes after one committed batch, so its text must say that
      // part of the list was added.
      if (merged.error().no_account)
        co_return std::unexpected(std::string(from == 0 ? kNoAccount : friends::kAccountRemovedDuringImport));
      if (from == 0) co_return std::unexpected(std::move(merged.error().message));
      co_return std::unexpected(fmt::format("{} (đã thêm {} nhóm vào danh sách trước khi lỗi)",
                                            merged.error().message, out.added));
    }
    out.added += static_cast<std::uint64_t>(merged->inserted);
    for (auto& id : merged->ids) out.ids.push_back(std::move(id));
  }
  groups_changed(state, account_id);
  co_return std::move(out);
}

} // namespace facebook
