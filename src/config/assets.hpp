#pragma once
// The web UI carried inside the program: every file of the UI build,
// Brotli-compressed at build time (tools/embed_assets.cpp writes the table),
// decompressed per request.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html", "/assets/index-XXXXXXXX.js"
  std::span<const unsigned char> brotli; // stored bytes
  std::size_t size = 0;                   // served bytes
};

class Assets {
 public:
  Assets(std::span<const EmbeddedAsset> table, std::vector<std::string> script_hashes);

  // The served bytes of the entry `key` (exact match), or none.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> paths() const;
  std::size_t stored_bytes() const;
  // "'sha256-{base64}'" of every script file.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::span<const EmbeddedAsset> table_;
  std::vector<std::string> script_hashes_;
};

// The collection compiled into this program.
const Assets& embedded_assets();

// The content type answered for a path, by its extension.
std::string_view content_type(std::string_view path);

// Reduces the path of an app:// request to a table key: percent-decoded,
// "" and "/" and extension-less routes of the UI give "/index.html". None for
// a path that cannot be a key (".." segments, NUL, backslash).
std::optional<std::string> request_key(std::string_view path);

// Brotli decompression of a whole buffer; none when it is not valid.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> in, std::size_t size_hint);

} // namespace config
