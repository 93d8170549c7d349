// Build step: embeds the UI build folder into the program.
//
//   embed_assets --dist DIR --icon PNG --out FILE.cpp
//
// Checks the folder's shape (an index.html whose module script and style
// sheets are exactly the files under /assets/, with one script bundle),
// computes "'sha256-{base64}'" of every script file, Brotli-compresses every
// file and writes a C++ source with the table. Any fault is reported on
// stderr and exits 1, so the build stops.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "embed_assets: " << msg << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

void write_bytes(std::ostream& o, const std::string& name, const std::string& bytes) {
  o << "alignas(8) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) o << "\n ";
    o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) o << " 0";
  o << "\n};\n";
}

std::string cpp_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

// Local paths the page loads: src of script elements, href of link elements.
std::vector<std::string> page_refs(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex tag(R"(<(script|link)\b[^>]*>)", std::regex::icase);
  static const std::regex attr(R"(\b(src|href)\s*=\s*["']([^"']*)["'])", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string t = (*it)[0];
    std::smatch m;
    if (std::regex_search(t, m, attr)) {
      std::string ref = m[2];
      if (ref.rfind("./", 0) == 0) ref = ref.substr(1);
      if (ref.find("://") != std::string::npos || ref.rfind("//", 0) == 0) fail("index.html loads a remote file: " + ref);
      if (ref.empty() || ref[0] != '/') ref = "/" + ref;
      out.push_back(ref);
    }
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  fs::path dist, icon, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--dist") dist = argv[i + 1];
    else if (k == "--icon") icon = argv[i + 1];
    else if (k == "--out") out = argv[i + 1];
    else fail("unknown option " + k);
  }
  if (dist.empty() || out.empty()) fail("usage: embed_assets --dist DIR [--icon PNG] --out FILE.cpp");
  if (sodium_init() < 0) fail("libsodium init failed");
  if (!fs::is_directory(dist)) fail("no UI build folder at " + dist.string());

  std::map<std::string, fs::path> files; // key -> file, sorted
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    files[key] = e.path();
  }
  if (!files.count("/index.html")) fail("the UI build has no index.html");

  // Shape: the page names exactly the files under /assets/, one script bundle.
  auto refs = page_refs(read_file(files["/index.html"]));
  std::set<std::string> named(refs.begin(), refs.end());
  std::set<std::string> held;
  int scripts = 0;
  for (const auto& [key, _] : files) {
    if (key.rfind("/assets/", 0) == 0) held.insert(key);
    if (key.ends_with(".js")) ++scripts;
  }
  for (const auto& r : named)
    if (!files.count(r)) fail("index.html names " + r + ", which the UI build does not hold");
  for (const auto& h : held)
    if (!named.count(h)) fail("the UI build holds " + h + ", which index.html does not name");
  if (scripts != 1) fail("the UI build must hold exactly one script bundle, found " + std::to_string(scripts));

  std::ostringstream o;
  o << "// Generated by tools/embed_assets from " << dist.generic_string() << ". Do not edit.\n"
    << "#include <cstddef>\n#include <string>\n#include <vector>\n\n#include \"config/assets.hpp\"\n\n"
    << "namespace config {\nnamespace {\n";
  std::vector<std::string> hashes;
  int n = 0;
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> rows;
  for (const auto& [key, path] : files) {
    std::string data = read_file(path);
    if (key.ends_with(".js")) hashes.push_back(sha256_source(data));
    std::string packed = brotli(data);
    write_bytes(o, "kAsset" + std::to_string(n), packed);
    rows.push_back({key, {packed.size(), data.size()}});
    ++n;
  }
  o << "const EmbeddedAsset kTable[] = {\n";
  for (int i = 0; i < n; ++i)
    o << "  {" << cpp_string(rows[i].first) << ", {kAsset" << i << ", " << rows[i].second.first << "}, "
      << rows[i].second.second << "},\n";
  o << "};\n} // namespace\n\nconst Assets& embedded_assets() {\n  static const Assets a(kTable, {";
  for (const auto& h : hashes) o << cpp_string(h) << ", ";
  o << "});\n  return a;\n}\n} // namespace config\n\nnamespace config::generated {\n"
    << "extern const unsigned char kIcon32[];\nextern const std::size_t kIcon32Size;\n";
  std::string icon_bytes = icon.empty() ? std::string() : read_file(icon);
  write_bytes(o, "kIcon32", icon_bytes);
  o << "const std::size_t kIcon32Size = " << icon_bytes.size() << ";\n} // namespace config::generated\n";

  // Write only when changed, so an unchanged UI does not rebuild the core.
  std::string text = o.str();
  if (fs::exists(out) && read_file(out) == text) return 0;
  fs::create_directories(out.parent_path());
  std::ofstream f(out, std::ios::binary);
  f << text;
  if (!f) fail("cannot write " + out.string());
  return 0;
}
