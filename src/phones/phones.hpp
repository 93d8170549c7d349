#pragma once
// Vietnamese phone numbers: the one normaliser, and phone-list files read
// into recipients.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.hpp"
#include "runtime/json.hpp"

namespace phones {

// The ASCII digits of the text, in order.
std::string ascii_digits_only(std::string_view s);

// Ten digits starting with "0" but not "00" ("84..." of 11 digits and bare
// nine-digit numbers are brought to that form); none otherwise.
std::optional<std::string> normalize_phone(std::string_view s);

struct PhoneList {
  std::vector<records::PhoneTarget> entries; // file order, each phone once
  std::uint64_t invalid = 0;                 // data lines without a usable phone
};

// What the reader hands over for each phone that is new in the list, in file
// order: the normalised phone, the name (empty when the line has none), and
// how many bytes of the text have been read so far (to size what the caller
// builds by what has been read).
using TakeEntry = std::function<void(std::string_view phone, std::string_view name, std::size_t read)>;

// The capacity for a table that is full with `have` items made from the
// first `read` of `total` bytes of a list: room for what the rest likely
// gives, once kEstimateFromBytes of the list have been read, and at least
// half as much again as it has.
inline constexpr std::size_t kEstimateFromBytes = 64 * 1024;
std::size_t grown_capacity(std::size_t have, std::size_t read, std::size_t total);

// Reads the decoded text of a phone list, calling `take` once per distinct
// phone; returns the number of data lines without a usable phone. The
// columns are the ones the words of the first line name; when they give no
// valid number at all, the ones the lines' content shows (the header is then
// the line that names the column holding the numbers, below any title
// lines). Records are read as friends::ListReader reads them. Error: "file
// csv trống".
runtime::Result<std::uint64_t> read_phone_list(std::string_view text, const TakeEntry& take);

// The whole list at once.
runtime::Result<PhoneList> parse_phone_list(std::string_view text);

// Command `import_phone_targets`: its answer, the PhoneImportResult, as JSON
// text (a list of millions of numbers is written straight to text).
runtime::Result<std::string> import_phone_targets(const std::string& path);

} // namespace phones
