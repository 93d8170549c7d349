#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "page_scripts/page_scripts.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(__FILE__).parent_path() / "../../../scripts";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page script a list names, put together from its modules the way the
// build does: each module with its trailing newlines cut to one, a blank line
// between modules.
std::string modules_of(const char* list) {
  std::istringstream lines(read_file(kScripts / list));
  std::string out;
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::string body = read_file(kScripts / line);
    EXPECT_FALSE(body.empty()) << line;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    if (!first) out += '\n';
    out += body + '\n';
    first = false;
  }
  return out;
}

}  // namespace

// The program injects the embedded text, so it must be the assembled script
// byte for byte, and that the modules of its list in order (Vietnamese error
// texts included: the core matches them).
TEST(PageScripts, PageScriptsAreEmbeddedByteForByteFromTheirModules) {
  struct Case { const char* name; const char* list; const char* head; const char* text; };
  const Case cases[] = {
    {"zalo_bridge.js", "zalo_bridge.list", "// Quorvane Zalo bridge", "không có kết quả tìm kiếm cho: "},
    {"facebook_bridge.js", "facebook_bridge.list", "// Quorvane Facebook bridge", "Đừng bấm vào "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string assembled = read_file(fs::path(QUORVANE_ASSEMBLED_SCRIPTS_DIR) / c.name);
    ASSERT_FALSE(assembled.empty());
    EXPECT_TRUE(assembled == modules_of(c.list));
    const auto embedded = page_scripts::find(c.name);
    EXPECT_EQ(embedded.size(), assembled.size());
    EXPECT_TRUE(embedded == assembled);
    EXPECT_TRUE(embedded.starts_with(c.head));
    EXPECT_NE(embedded.find(c.text), std::string_view::npos);
  }
}

// The account views' channel wrapper and the ui view's channel are embedded
// as they are in scripts/.
TEST(PageScripts, ChannelScriptsAreEmbeddedByteForByte) {
  for (const char* name : {"bridge_channel.js", "ui_channel.js"}) {
    SCOPED_TRACE(name);
    const std::string source = read_file(kScripts / name);
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(page_scripts::find(name) == source);
  }
}

TEST(PageScripts, UnknownNameIsEmpty) {
  EXPECT_TRUE(page_scripts::find("absent.js").empty());
  EXPECT_TRUE(page_scripts::find("").empty());
}
