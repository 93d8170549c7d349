#pragma once
// Image files handed to page methods as data: the pages cannot read files of
// this machine, so the core reads them just before a send or a post.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"

namespace facebook {

// Sum of the file sizes one call may carry (40 MiB).
inline constexpr std::uint64_t kImagesTotalLimit = 41'943'040;
inline constexpr std::string_view kImagesTooLarge = "Tổng dung lượng ảnh vượt 40MB";
// {e} of "đọc ảnh {path}: {e}" for a device, a pipe or a socket.
inline constexpr std::string_view kNotAFile = "không phải tệp thông thường";

// One image ready for a page method.
struct ImagePayload {
  std::string name; // last path component, or "photo"
  std::string mime; // from the extension
  std::string b64;  // standard base64 with padding
  bool operator==(const ImagePayload&) const = default;
};

// {"name", "mime", "b64"} in that order.
runtime::ojson to_json(const ImagePayload& p);
runtime::ojson to_json(const std::vector<ImagePayload>& list);

// MIME type from a file name's extension (ASCII case ignored); "image/png"
// for unknown or missing extensions.
std::string_view mime_for(std::string_view file_name);

// Standard base64 (RFC 4648, "+" "/" and "=" padding).
std::string base64_encode(std::string_view bytes);

// Reads every file, in order, within the 40 MiB total. Errors:
// "đọc ảnh {path}: {e}" for a file that cannot be read or is no regular
// file, or "Tổng dung lượng ảnh vượt 40MB", found from the file's size
// before it is read. The first error drops everything read.
std::expected<std::vector<ImagePayload>, std::string> load_images(const std::vector<std::string>& paths);

// True when the text holds at least one "{" and at least one "}", anywhere.
bool has_brace_placeholder(std::string_view text);

} // namespace facebook
