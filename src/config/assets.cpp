/*
 * Looks up Brotli-compressed files in an embedded table and maps URL paths to lookup keys and
 * content types. request_key() turns a requested path into a key, and Assets::get() finds an exact
 * match and unpacks it on each call, without a cache.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <brotli/decode.h>

namespace config {

Assets::Assets(std::span<const EmbeddedAsset> table, std::vector<std::string> script_hashes)
    : table_(table), script_hashes_(std::move(script_hashes)) {}

// An unknown key and data that fails to unpack both give nullopt.
std::optional<std::string> Assets::get(std::string_view key) const {
  for (const auto& a : table_)
    if (a.path == key) return brotli_decompress(a.brotli, a.size);
  return std::nullopt;
}

std::vector<std::string> Assets::paths() const {
  std::vector<std::string> out;
  for (const auto& a : table_) out.emplace_back(a.path);
  return out;
}

std::size_t Assets::stored_bytes() const {
  std::size_t n = 0;
  for (const auto& a : table_) n += a.brotli.size();
  return n;
}

// size_hint only reserves memory; the output may be shorter or longer.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> in, std::size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  const uint8_t* next_in = in.data();
  size_t avail_in = in.size();
  BrotliDecoderResult r;
  do {
    uint8_t buf[1 << 15];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended on every pass, since the last one also carries output.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Truncated input ends the loop asking for more and is refused here, so partial output is never
  // returned.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// Returns nullopt for paths it refuses.
std::optional<std::string> request_key(std::string_view path) {
  std::string key;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // An incomplete escape such as "%2" stays literal.
    if (c == '%' && i + 2 < path.size() + 0 && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      c = static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    // Tested after decoding, so "%5c" is refused like a plain backslash.
    if (c == '\0' || c == '\\') return std::nullopt;
    key += c;
  }
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  if (key.find("/../") != std::string::npos || key.ends_with("/..") || key.find("/./") != std::string::npos)
    return std::nullopt;
  // Returned before the route fallback, so a missing asset is not answered with the index page.
  if (key.starts_with("/assets/")) return key;
  auto last = key.substr(key.rfind('/') + 1);
  // "/accounts" gives "/index.html", while "/logo.png" stays as it is.
  if (last.find('.') == std::string::npos) return std::string("/index.html"); // "/" or a route of the UI
  return key;
}

} // namespace config
