// Reading image files for page methods.
#include "facebook/images.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "runtime/files.hpp"
#include "runtime/text.hpp"

namespace facebook {
namespace {

// Changes ASCII letters only and ignores the locale, so extensions compare alike on every machine.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string file_name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // A path that ends in a slash has no file name. Bytes that are not UTF-8 are replaced as well,
  // because the name goes into JSON, which has to be valid UTF-8.
  if (name.empty() || !runtime::text::is_valid_utf8(name)) return "photo";
  return name;
}

} // namespace

runtime::ojson to_json(const ImagePayload& p) {
  runtime::ojson o = runtime::ojson::object();
  o["name"] = p.name;
  o["mime"] = p.mime;
  o["b64"] = p.b64;
  return o;
}

runtime::ojson to_json(const std::vector<ImagePayload>& list) {
  runtime::ojson a = runtime::ojson::array();
  for (const auto& p : list) a.push_back(to_json(p));
  return a;
}

std::string_view mime_for(std::string_view file_name) {
  // The last dot decides: "a.png.jpg" is image/jpeg, and "photo." has an empty extension and falls
  // through to image/png. The file's content is not looked at.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "image/png";
  const std::string_view ext = file_name.substr(dot + 1);
  if (iequals(ext, "jpg") || iequals(ext, "jpeg")) return "image/jpeg";
  if (iequals(ext, "webp")) return "image/webp";
  if (iequals(ext, "gif")) return "image/gif";
  if (iequals(ext, "bmp")) return "image/bmp";
  return "image/png";
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, four characters each: 4 bytes need (4 + 2) / 3 * 4 =
  // 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t must come first: where char is signed, a byte above 127 would widen to a
    // negative value and set the upper bits. "Man" becomes 0x4D616E, which encodes to "TWFu".
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and two pads ("M" is "TQ=="); two bytes left give three and
  // one pad ("Ma" is "TWE=").
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::expected<std::vector<ImagePayload>, std::string> load_images(const std::vector<std::string>& paths) {
  std::vector<ImagePayload> out;
  out.reserve(paths.size());
  std::uint64_t total = 0;
  for (const auto& path : paths) {
    // The size is weighed against what is left of the budget before the
    // file is read: a huge (or sparse) file is refused without reading it.
    auto bytes = runtime::files::read_regular_file(path, kImagesTotalLimit - total);
    if (!bytes) {
      switch (bytes.error().kind) {
        // This text names no path, since the limit concerns the sum and not a single file.
        case runtime::files::ReadFailure::TooLarge: return std::unexpected(std::string(kImagesTooLarge));
        case runtime::files::ReadFailure::NotRegular:
          return std::unexpected(fmt::format("đọc ảnh {}: {}", path, kNotAFile));
        default: return std::unexpected(fmt::format("đọc ảnh {}: {}", path, bytes.error().message));
      }
    }
    // Each read was limited to the rest of the budget, so total cannot pass kImagesTotalLimit and
    // the unsigned subtraction above cannot wrap. After a 30 MiB file the next may have 10 MiB.
    // Raw bytes are counted; the base64 text is about a third longer.
    total += bytes->size();
    std::string name = file_name_of(path);
    std::string mime(mime_for(name));
    out.push_back(ImagePayload{std::move(name), std::move(mime), base64_encode(*bytes)});
  }
  return out;
}

bool has_brace_placeholder(std::string_view text) {
  return text.find('{') != std::string_view::npos && text.find('}') != std::string_view::npos;
}

} // namespace facebook
