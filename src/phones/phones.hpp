#pragma once
// Vietnamese phone numbers: the one normaliser, and phone-list files read
// into recipients.
#include <cstdint>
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

// Reads the decoded text of a phone list. Error: "file csv trống".
runtime::Result<PhoneList> parse_phone_list(std::string_view text);

// Command `import_phone_targets`.
runtime::Result<records::PhoneImportResult> import_phone_targets(const std::string& path);

} // namespace phones
