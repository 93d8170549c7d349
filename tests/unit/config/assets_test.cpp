// The embedded UI: table contents against the UI build folder, the script
// hash, request paths, and the build step's shape check.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/assets.hpp"

namespace fs = std::filesystem;

namespace {

// Opened in binary mode so that no line ending is changed before a byte comparison. A file that
// cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The build supplies this folder. It has to be the same UI build that the embedded table was made
// from, or the comparisons below fail.
const fs::path kDist = QUORVANE_UI_DIST_DIR;

// Walks the folder and looks up every file, then compares the counts. The count is what catches an
// entry in the table that has no file on disk.
TEST(EmbeddedAssets, ByteExactCopiesOfTheUiBuild) {
  const auto& a = config::embedded_assets();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes on every platform, hence generic_string: assets/index-X.js on disk
    // becomes "/assets/index-X.js".
    std::string key = "/" + fs::relative(e.path(), kDist).generic_string();
    auto got = a.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read_file(e.path())) << key;
  }
  EXPECT_EQ(a.paths().size(), files);
  EXPECT_LT(a.stored_bytes(), 1u << 30);
}

TEST(EmbeddedAssets, ScriptHashIsSha256OfTheServedBundle) {
  // sodium_init returns 1 when the library was already set up and -1 on failure, so both 0 and 1
  // are accepted.
  ASSERT_GE(sodium_init(), 0);
  const auto& a = config::embedded_assets();
  std::vector<std::string> expected;
  for (const auto& p : a.paths()) {
    if (!p.ends_with(".js")) continue;
    auto body = a.get(p);
    ASSERT_TRUE(body);
    unsigned char d[crypto_hash_sha256_BYTES];
    // The hash is taken over what get() returns, because a browser compares a script hash with the
    // text it receives and not with the stored form.
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(body->data()), body->size());
    char b64[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    expected.push_back(std::string("'sha256-") + b64 + "'");
  }
  // Exactly one script may exist, which also makes the index 0 below valid.
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(a.script_hashes(), expected);
  // 32 hash bytes give 44 base64 characters. With "sha256-" (7) and the two single quotes, which
  // belong to the policy syntax, that makes 53.
  EXPECT_EQ(a.script_hashes()[0].size(), 53u);
}

TEST(EmbeddedAssets, IndexNamesExactlyTheHeldAssets) {
  const auto& a = config::embedded_assets();
  auto index = a.get("/index.html");
  ASSERT_TRUE(index);
  for (const auto& p : a.paths())
    if (p.starts_with("/assets/")) {
      // The quotes around the path force a full match, so a name that is merely the beginning of a
      // longer one does not count.
      EXPECT_NE(index->find("\"" + p + "\""), std::string::npos) << p;
    }
  EXPECT_EQ(index->find("Content-Security-Policy"), std::string::npos);
}

TEST(EmbeddedAssets, UnknownPathsGiveNoAsset) {
  const auto& a = config::embedded_assets();
  EXPECT_FALSE(a.get("/assets/index-00000000.js"));
  EXPECT_FALSE(a.get("/nothing.html"));
  EXPECT_FALSE(a.get("index.html")); // keys carry the leading slash
  EXPECT_FALSE(a.get(""));
}

TEST(RequestKey, ReducesPathsToKeys) {
  // There are three outcomes: an asset path is kept, a route of the UI becomes the index page, and
  // a path that is unfit gives nothing. Escapes are decoded before the check, so %2e%2e is refused
  // like a plain "..". A missing asset keeps its own key, so it is not answered with the index
  // page.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/accounts/123", "/index.html"}, // a route of the UI
      {"/assets/index-X.js", "/assets/index-X.js"},
      {"/assets/missing", "/assets/missing"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/assets/../index.html", std::nullopt},
      {"/%2e%2e/etc/passwd", std::nullopt},
      {"/a%00.js", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(config::request_key(in), want) << in;
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(config::content_type("/index.html"), "text/html");
  EXPECT_EQ(config::content_type("/assets/index-X.js"), "text/javascript");
  EXPECT_EQ(config::content_type("/assets/index-X.css"), "text/css");
  EXPECT_EQ(config::content_type("/x.bin"), "application/octet-stream");
}

TEST(Brotli, CorruptInputIsNoAsset) {
  const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A broken stream is reported as an empty result and not as an exception.
  EXPECT_FALSE(config::brotli_decompress(junk, 0));
}

// ---- the build step

struct Dist {
  // The process id keeps parallel test runs apart, and the object's address keeps apart the
  // folders of objects that live at the same time.
  fs::path dir = fs::temp_directory_path() / ("qv-dist-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  Dist() { fs::create_directories(dir / "assets"); }
  ~Dist() { fs::remove_all(dir); }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((dir / rel).parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  // Runs the real build tool on the folder. Its error output goes to err.txt, so err() has
  // something to read only after this call.
  int embed() {
    std::string cmd = std::string(QUORVANE_EMBED_ASSETS_TOOL) + " --dist '" + dir.string() + "' --out '" +
                      (dir / "out.cpp").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    int rc = std::system(cmd.c_str());
    // A tool ended by a signal gives -1, which counts as a failure because only 0 means success.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string err() { return read_file(dir / "err.txt"); }
};

// The smallest page with one script and one stylesheet link. The arguments are inserted unchanged,
// so a case can put a second script into the stylesheet's place.
std::string page(const std::string& js, const std::string& css) {
  return "<!doctype html><html lang=\"vi\"><head><script type=\"module\" crossorigin src=\"" + js +
         "\"></script><link rel=\"stylesheet\" crossorigin href=\"" + css +
         "\"></head><body><div id=\"root\"></div></body></html>";
}

TEST(EmbedStep, ChecksTheShapeOfTheUiBuild) {
  struct Case {
    const char* name;
    std::string index; // empty: no index.html
    std::vector<std::string> assets;
    bool ok;
    // A piece of the tool's error text that must appear; it is not used for a case that succeeds.
    const char* error_part;
  };
  const Case cases[] = {
      {"good", page("/assets/index-A.js", "/assets/index-A.css"), {"index-A.js", "index-A.css"}, true, ""},
      {"stale page", page("/assets/index-OLD.js", "/assets/index-A.css"), {"index-NEW.js", "index-A.css"}, false,
       "index-OLD.js"},
      {"unnamed file", page("/assets/index-A.js", "/assets/index-A.css"), {"index-A.js", "index-A.css", "x.css"},
       false, "x.css"},
      {"no index", "", {"index-A.js", "index-A.css"}, false, "index.html"},
      {"two bundles", page("/assets/index-A.js", "/assets/index-B.js"), {"index-A.js", "index-B.js"}, false,
       "script bundle"},
      {"remote script", page("https://cdn.example/x.js", "/assets/index-A.css"), {"index-A.css"}, false, "remote"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so files of an earlier case cannot count as unnamed assets.
    Dist d;
    if (!c.index.empty()) d.put("index.html", c.index);
    for (const auto& a : c.assets) d.put("assets/" + a, "/* " + a + " */");
    int rc = d.embed();
    EXPECT_EQ(rc == 0, c.ok) << c.name << ": " << d.err();
    if (!c.ok) {
      EXPECT_NE(d.err().find(c.error_part), std::string::npos) << c.name << ": " << d.err();
    }
    if (c.ok) {
      EXPECT_TRUE(fs::exists(d.dir / "out.cpp")) << c.name;
    }
  }
}

} // namespace
