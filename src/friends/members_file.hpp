#pragma once
// CSV reading shared by the imports: the line splitter, the whole-file read
// of an imported text file, and the group-members file with its turn into
// message recipients.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.hpp"
#include "runtime/csv.hpp"
#include "runtime/json.hpp"

namespace friends {

// Splits one line (without its line end) at commas outside double quotes;
// "" inside quotes is one quote, and a quote that does not close on the
// line is a character of its field. At least one field; fields are not
// trimmed.
std::vector<std::string> split_csv_line(std::string_view line);

// ---- lists people make: phone lists and members files

// The separator of a list: the one a first "sep=" line names; otherwise the
// one of comma, semicolon and tab that cuts the most of the first lines
// (kSeparatorLines of them, blank lines aside) into one same number of
// cells, two or more; the comma on a tie and when none cuts a line. A title
// line above the list does not decide it.
inline constexpr std::size_t kSeparatorLines = 40;
char list_separator(std::string_view text);

// Whether a line holds nothing but white space.
bool blank_line(std::string_view line);

// The non-blank records of a list, from byte `from` of the text on. Each
// line is one record, except that a cell a spreadsheet wrote over several
// lines (in double quotes: a note or an address holding a line break) is one
// cell. Once the shape of a whole entry is known (`set_entry_shape`, from the
// header), a quote never takes in a line that on its own has that shape, nor
// makes one record of lines that are more entries alone (a quote that opens
// on an entry and closes on another): such a quote is a character of its
// cell, and the lines are read alone, so a stray quote costs no one their
// line.
class ListReader {
 public:
  using Record = runtime::csv::Record;
  // Whether a line read alone is a whole entry of the list.
  using IsEntry = std::function<bool(const Record&)>;

  ListReader(std::string_view text, char sep, std::size_t from = 0)
      : text_(text), sep_(sep), pos_(from), next_quote_(first_of('"', from)), next_lf_(first_of('\n', from)),
        next_cr_(first_of('\r', from)) {}
  // Until it is set, every record is one line.
  void set_entry_shape(IsEntry is_entry) { is_entry_ = std::move(is_entry); }
  // Reads the next non-blank record into `out` (reusing its storage); false
  // at the end of the text.
  bool next(Record& out);
  // Where the record last read begins, and the bytes read so far.
  std::size_t start() const { return start_; }
  std::size_t position() const { return pos_; }

 private:
  // Reads the line at `at` alone into `out`; returns its length with its
  // line end.
  std::size_t read_line(std::size_t at, Record& out) const {
    runtime::csv::RecordReader line(text_.substr(at), {.sep = sep_});
    line.next(out);
    return line.position();
  }
  // read_line at pos_, where a line without a double quote (most lines of a
  // long list) is cut at its separators directly.
  std::size_t read_next_line(Record& out);
  // Whether a double quote stands between the bytes `from` and `to`, `from`
  // never less than the last time (the text is searched once for all the
  // lines without one).
  bool holds_quote(std::size_t from, std::size_t to) {
    if (next_quote_ < from) next_quote_ = first_of('"', from);
    return next_quote_ < to;
  }
  // The first `c` at or after `from`; the end of the text when there is none.
  std::size_t first_of(char c, std::size_t from) const { return std::min(text_.find(c, from), text_.size()); }
  // Makes `out`, the line that begins at start_ and ends with a quote still
  // open, the whole record when the quote closes at the end of a later line,
  // no line it takes in whole is an entry, and the record is as many entries
  // as its first and last lines alone.
  void take_lines(Record& out);

  std::string_view text_;
  char sep_;
  std::size_t pos_;
  std::size_t start_ = 0;
  // The first quote, LF and CR at or after where each was last looked for.
  std::size_t next_quote_, next_lf_, next_cr_;
  IsEntry is_entry_;
  Record scratch_;
};

// The largest list or CSV file an import reads (64 MiB, some five million
// phone numbers); a larger file is refused before it is read.
inline constexpr std::uint64_t kImportMaxBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kNotAFile = "đọc file: không phải tệp thông thường";
inline constexpr std::string_view kFileTooLarge = "đọc file: tệp lớn hơn 64 MB";
// An import whose account was removed while its rows went in.
inline constexpr std::string_view kAccountRemovedDuringImport =
    "Tài khoản đã bị xoá trong khi nhập danh sách; đã dừng nhập.";
inline constexpr std::string_view kNotText =
    "đọc file: tệp không phải văn bản UTF-8 (tệp nhị phân hoặc mã hoá khác); hãy chọn tệp CSV/TXT lưu dạng UTF-8";

// Reads a file the user chose whole, as text: byte-order marks at the start
// are dropped, and a file that holds a NUL byte or is not valid UTF-8 (a
// binary file picked by mistake, a spreadsheet saved in another encoding) is
// refused with kNotText before anything is made of it. Only a regular file
// of at most kImportMaxBytes is read. Failures: "đọc file: {system message}"
// (a folder among them), kNotAFile for a device or pipe, kFileTooLarge,
// kNotText.
runtime::Result<std::string> read_import_text(const std::string& path);

struct MemberRow {
  std::string uid;
  std::string name;
  bool is_friend = false;
  bool is_me = false;

  bool operator==(const MemberRow&) const = default;
};

struct MembersCsv {
  std::string group_name;
  std::optional<std::string> group_id;
  std::vector<MemberRow> rows;
};

// Parses the text of a members file (columns found by their header words).
runtime::Result<MembersCsv> parse_members_csv(std::string_view text);
// Reads and parses a members file.
runtime::Result<MembersCsv> read_members_csv(const std::string& path);

// The rows that can be messaged: not the account itself, and a uid of at
// least 8 ASCII digits. Friends stay, marked.
std::vector<records::MemberTarget> member_targets_from_rows(const std::vector<MemberRow>& rows,
                                                            std::string_view group_id,
                                                            std::string_view group_name);

// Command `import_member_targets`: a members file as recipients of a send.
runtime::Result<std::vector<records::MemberTarget>> import_member_targets(const std::string& path);

// Whether a member uid is usable: at least 8 characters, all ASCII digits.
bool is_member_uid(std::string_view uid);

} // namespace friends
