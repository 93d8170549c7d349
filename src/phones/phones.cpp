#include "phones/phones.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "friends/members_file.hpp"
#include "records/json_text.hpp"
#include "runtime/csv.hpp"
#include "runtime/text.hpp"

namespace phones {
namespace {

namespace text = runtime::text;

constexpr std::array<std::string_view, 10> kPhoneWords = {
    "sđt", "sdt", "số điện thoại", "so dien thoai", "điện thoại", "dien thoai", "phone", "mobile", "tel", "số"};
constexpr std::array<std::string_view, 9> kNameWords = {
    "tên", "ten", "name", "họ tên", "ho ten", "họ và tên", "ho va ten", "khách", "khach"};

constexpr std::string_view kNoPhone = "File không có số điện thoại hợp lệ (10 số, bắt đầu bằng 0)";

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

// Unicode trim with an ASCII fast path (most cells are plain ASCII).
std::string_view trim_view(std::string_view s, std::string& scratch) {
  bool ascii_edges = (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                                    static_cast<unsigned char>(s.back()) < 0x80));
  if (ascii_edges) {
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    // A non-ASCII white space may sit right inside the ASCII edge.
    if (b == e || (static_cast<unsigned char>(s[b]) < 0x80 && static_cast<unsigned char>(s[e - 1]) < 0x80))
      return s.substr(b, e - b);
  }
  scratch = text::trim(s);
  return scratch;
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A cell of a data line: white space, then apostrophes, trimmed at both ends.
std::string_view data_cell(std::string_view raw, std::string& scratch) {
  return trim_char(trim_view(raw, scratch), '\'');
}

bool starts_with_any(std::string_view s, auto const& words) {
  for (auto w : words)
    if (s.starts_with(w)) return true;
  return false;
}

bool has_letter(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || text::is_alphabetic(c)) return true;
  return false;
}

// A normalised phone as a number: its ten digits read in decimal (the
// leading 0 adds nothing, the second digit is never 0, so the value is at
// least 10^8 and never 0).
std::optional<std::uint64_t> phone_value(std::string_view s) {
  std::array<char, 11> d{};
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') continue;
    if (n == d.size()) return std::nullopt; // more than eleven digits never normalise
    d[n++] = c;
  }
  std::string_view v(d.data(), n);
  std::uint64_t value = 0;
  auto digits = [&](std::string_view ds) {
    for (char c : ds) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  };
  if (n == 11 && v.starts_with("84")) v.remove_prefix(2); // "0" + the last nine
  else if (n == 9 && v[0] != '0') {}                      // "0" + all nine
  else if (n == 10 && v[0] == '0' && v[1] != '0') v.remove_prefix(1);
  else return std::nullopt;
  if (v[0] == '0') return std::nullopt; // "00..."
  digits(v);
  return value;
}

// The ten digits of a phone value.
std::array<char, 10> phone_digits(std::uint64_t value) {
  std::array<char, 10> out{};
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out;
}

// What the whole of a list of `total` bytes likely gives when its first
// `read` bytes gave `have`; 0 until kEstimateFromBytes have been read (the
// first lines say little of the rest: a header, or the start of an answer,
// weighs as much as many entries there).
std::size_t likely_total(std::size_t have, std::size_t read, std::size_t total) {
  if (read < kEstimateFromBytes || read >= total) return 0;
  // have * total / read, without overflow.
  const double likely = static_cast<double>(have) * static_cast<double>(total) / static_cast<double>(read);
  if (!(likely < static_cast<double>(std::numeric_limits<std::size_t>::max() / 4))) return 0;
  return static_cast<std::size_t>(likely);
}

// The phones seen so far: open addressing over a table sized to be half full
// with what the part of the list read so far says the whole list holds, and
// grown when it is more than five eighths full (an estimate up to a fifth
// short still fits; a table of millions of numbers that is twice as large
// costs more in cache misses than the longer probes).
class PhoneSet {
 public:
  PhoneSet() { allocate(kFirstSize); }
  // True when the phone was not in the set yet. Phone values are nine
  // digits that do not start with 0, so they fit 32 bits and are never 0.
  // `read` of the list's `total` bytes have been read.
  bool insert(std::uint64_t phone, std::size_t read, std::size_t total) {
    if ((count_ + 1) * 8 > size_ * 5)
      grow(std::bit_ceil(2 * std::max(count_ + 1, likely_total(count_, read, total))));
    const auto v = static_cast<std::uint32_t>(phone);
    std::uint32_t* slot = find(v);
    if (*slot == v) return false;
    *slot = v;
    ++count_;
    return true;
  }

 private:
  static constexpr std::size_t kFirstSize = 1024;
  struct Free {
    void operator()(std::uint32_t* p) const { std::free(p); }
  };
  using Slots = std::unique_ptr<std::uint32_t[], Free>;

  // The slot that holds v, or the empty one where it goes.
  std::uint32_t* find(std::uint32_t v) const {
    const std::size_t mask = size_ - 1;
    for (std::size_t i = (std::uint64_t{v} * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask)
      if (slots_[i] == v || slots_[i] == 0) return &slots_[i];
  }
  void allocate(std::size_t size) {
    size_ = size;
    shift_ = 64 - std::countr_zero(size_);
    // A list of millions of numbers probes a table of tens of megabytes at
    // random: large pages spare most of the address-translation misses.
    const std::size_t bytes = size_ * sizeof(std::uint32_t);
    constexpr std::size_t kLarge = std::size_t{2} << 20;
    slots_.reset();
    if (bytes >= kLarge) {
      slots_.reset(static_cast<std::uint32_t*>(std::aligned_alloc(kLarge, bytes)));
      if (slots_) ::madvise(slots_.get(), bytes, MADV_HUGEPAGE);
    }
    if (!slots_) slots_.reset(static_cast<std::uint32_t*>(std::malloc(bytes)));
    if (!slots_) throw std::bad_alloc();
    std::memset(slots_.get(), 0, bytes);
  }
  void grow(std::size_t size) {
    Slots old = std::move(slots_);
    const std::size_t old_size = size_;
    allocate(std::max(size, old_size * 2));
    for (std::size_t i = 0; i < old_size; ++i)
      if (old[i] != 0) *find(old[i]) = old[i];
  }

  Slots slots_;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
  int shift_ = 0;
};

// How a list is read: from which byte its data lines start, which column
// holds the phone and which the name, and how many cells a whole entry has
// (the header's, or the first entry's without a header).
struct Layout {
  std::size_t data_from = 0;
  std::size_t phone_col = 0;
  std::optional<std::size_t> name_col;
  std::size_t entry_cells = 1;
};

// A header cell as compared with the column words: trimmed of white space,
// then of double quotes, and lower-cased.
std::string header_word(std::string_view cell) {
  std::string scratch;
  return text::to_lower(trim_char(trim_view(cell, scratch), '"'));
}

// The first header cell that names a name column.
std::optional<std::size_t> name_column(const std::vector<std::string>& head) {
  for (std::size_t k = 0; k < head.size(); ++k)
    if (starts_with_any(head[k], kNameWords)) return k;
  return std::nullopt;
}

// The phone in a column of a line, when the cell is there and holds one.
std::optional<std::uint64_t> phone_in(const runtime::csv::Record& rec, std::size_t col, std::string& scratch) {
  return col < rec.cells.size() ? phone_value(data_cell(rec.cells[col].text, scratch)) : std::nullopt;
}

struct Entries {
  std::uint64_t invalid = 0;
  bool any = false;
};

// Reads the data lines as the layout says, calling `take` once per distinct
// phone.
Entries read_entries(std::string_view content, char sep, const Layout& layout, const TakeEntry& take) {
  friends::ListReader reader(content, sep, layout.data_from);
  reader.set_entry_shape([&layout](const runtime::csv::Record& line) {
    std::string scratch;
    return line.cells.size() >= layout.entry_cells && phone_in(line, layout.phone_col, scratch).has_value();
  });
  runtime::csv::Record rec;
  PhoneSet seen;
  Entries out;
  std::string scratch;
  while (reader.next(rec)) {
    const auto phone = phone_in(rec, layout.phone_col, scratch);
    if (!phone) {
      ++out.invalid;
      continue;
    }
    if (!seen.insert(*phone, reader.position(), content.size())) continue;
    out.any = true;
    std::string_view name;
    if (layout.name_col && *layout.name_col < rec.cells.size()) name = data_cell(rec.cells[*layout.name_col].text, scratch);
    const auto digits = phone_digits(*phone);
    take(std::string_view(digits.data(), digits.size()), name, reader.position());
  }
  return out;
}

// The column with the most of `counts`, the leftmost on a tie; none when all
// are 0.
std::optional<std::size_t> most_in(const std::vector<std::size_t>& counts) {
  const auto best = std::ranges::max_element(counts);
  if (best == counts.end() || *best == 0) return std::nullopt;
  return static_cast<std::size_t>(best - counts.begin());
}

// The lines of a list without a header that tell its name column.
constexpr std::size_t kNameSampleLines = 1000;

// The layout of a list read by what its lines hold, from byte `from` on: the
// phone column is the one where most lines hold a valid number; the header is
// the line above the first of them that names that column (the lines above
// the header are not read), and its name word gives the name column; without
// such a line every line is data, and the name column is the other column
// where most entries hold letters. None when no line holds a number.
std::optional<Layout> layout_by_content(std::string_view content, char sep, std::size_t from) {
  runtime::csv::Record rec;
  std::string scratch;
  std::vector<std::size_t> numbers;
  for (friends::ListReader lines(content, sep, from); lines.next(rec);) {
    if (numbers.size() < rec.cells.size()) numbers.resize(rec.cells.size());
    for (std::size_t k = 0; k < rec.cells.size(); ++k)
      if (phone_value(data_cell(rec.cells[k].text, scratch))) ++numbers[k];
  }
  const auto phone_col = most_in(numbers);
  if (!phone_col) return std::nullopt;

  Layout out{.data_from = from, .phone_col = *phone_col};
  bool header = false, entries = false;
  std::vector<std::size_t> letters;
  std::size_t sampled = 0;
  for (friends::ListReader lines(content, sep, from); lines.next(rec) && sampled < kNameSampleLines;) {
    const bool entry = phone_in(rec, *phone_col, scratch).has_value();
    if (!entries && !entry) {
      if (*phone_col < rec.cells.size() && starts_with_any(header_word(rec.cells[*phone_col].text), kPhoneWords)) {
        std::vector<std::string> head;
        for (const auto& c : rec.cells) head.push_back(header_word(c.text));
        header = true;
        out.data_from = lines.position();
        out.entry_cells = rec.cells.size();
        out.name_col = name_column(head);
      }
      continue;
    }
    if (!entry) continue;
    if (header) break;
    if (!entries) out.entry_cells = rec.cells.size();
    entries = true;
    ++sampled;
    if (letters.size() < rec.cells.size()) letters.resize(rec.cells.size());
    for (std::size_t k = 0; k < rec.cells.size(); ++k)
      if (k != *phone_col && has_letter(rec.cells[k].text)) ++letters[k];
  }
  if (!header) out.name_col = most_in(letters);
  return out;
}

} // namespace

std::string ascii_digits_only(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d.push_back(c);
  return d;
}

std::optional<std::string> normalize_phone(std::string_view s) {
  auto v = phone_value(s);
  if (!v) return std::nullopt;
  const auto d = phone_digits(*v);
  return std::string(d.data(), d.size());
}

std::size_t grown_capacity(std::size_t have, std::size_t read, std::size_t total) {
  // What the rest likely gives, and a twentieth more.
  const std::size_t likely = likely_total(have, read, total);
  return std::max(have + have / 2 + 16, likely + likely / 20);
}

runtime::Result<std::uint64_t> read_phone_list(std::string_view content, const TakeEntry& take) {
  content = text::strip_leading_feff(content);
  const char sep = friends::list_separator(content);
  friends::ListReader reader(content, sep);
  runtime::csv::Record rec;
  if (!reader.next(rec)) return std::unexpected(std::string("file csv trống"));
  {
    std::string scratch;
    if (runtime::csv::is_sep_line(trim_view(rec.source, scratch)) && !reader.next(rec))
      return std::unexpected(std::string("file csv trống"));
  }
  const std::size_t list_from = reader.start();

  // The columns by the words of the first line.
  std::vector<std::string> head;
  for (const auto& c : rec.cells) head.push_back(header_word(c.text));
  Layout layout{.entry_cells = rec.cells.size()};
  std::optional<std::size_t> phone_col;
  for (std::size_t k = 0; k < head.size() && !phone_col; ++k)
    if (starts_with_any(head[k], kPhoneWords)) phone_col = k;
  bool header = false;
  if (phone_col) {
    header = true;
    layout.phone_col = *phone_col;
    layout.name_col = name_column(head);
  } else {
    if (head.size() >= 2) layout.name_col = 1;
    header = !phone_value(head[0]) && has_letter(head[0]);
  }
  layout.data_from = header ? reader.position() : list_from;

  const auto read = read_entries(content, sep, layout, take);
  if (!read.any) {
    // Not one number where the words of the first line say: the list is read
    // by what its lines hold, when that finds numbers.
    if (const auto by_content = layout_by_content(content, sep, list_from)) {
      if (const auto again = read_entries(content, sep, *by_content, take); again.any) return again.invalid;
    }
  }
  return read.invalid;
}

runtime::Result<PhoneList> parse_phone_list(std::string_view text) {
  PhoneList out;
  auto invalid = read_phone_list(text, [&](std::string_view phone, std::string_view name, std::size_t) {
    out.entries.push_back({std::string(phone), std::string(name)});
  });
  if (!invalid) return std::unexpected(std::move(invalid.error()));
  out.invalid = *invalid;
  return out;
}

runtime::Result<std::string> import_phone_targets(const std::string& path) {
  auto content = friends::read_import_text(path);
  if (!content) return std::unexpected(std::move(content.error()));
  // {"targets":[{"phone":..,"name":..},..],"invalid":n}, as the JSON writer
  // writes a PhoneImportResult.
  std::string out = "{\"targets\":[";
  bool any = false;
  auto invalid = read_phone_list(*content, [&](std::string_view phone, std::string_view name, std::size_t read) {
    // An entry takes 34 bytes and its name, six per byte at most.
    if (out.size() + 40 + 6 * name.size() > out.capacity())
      out.reserve(std::max(grown_capacity(out.size(), read, content->size()), out.size() + 40 + 6 * name.size()));
    if (any) out.push_back(',');
    any = true;
    out += "{\"phone\":\"";
    out += phone;
    out += "\",\"name\":";
    records::append_json_string(out, name);
    out.push_back('}');
  });
  if (!invalid) return std::unexpected(std::move(invalid.error()));
  if (!any) return std::unexpected(std::string(kNoPhone));
  out += "],\"invalid\":";
  out += std::to_string(*invalid);
  out.push_back('}');
  return out;
}

} // namespace phones
