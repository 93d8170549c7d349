#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "page_scripts/page_scripts.hpp"

namespace {

std::string read_source(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../../scripts" / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The program injects the embedded text, so it must be the source file byte
// for byte (Vietnamese error texts included: the core matches them).
TEST(PageScripts, ZaloBridgeIsEmbeddedByteForByte) {
  const std::string source = read_source("zalo_bridge.js");
  ASSERT_FALSE(source.empty());
  const auto embedded = page_scripts::find("zalo_bridge.js");
  EXPECT_EQ(embedded.size(), source.size());
  EXPECT_TRUE(embedded == source);
  EXPECT_NE(embedded.find("không có kết quả tìm kiếm cho: "), std::string_view::npos);
}

TEST(PageScripts, UnknownNameIsEmpty) {
  EXPECT_TRUE(page_scripts::find("absent.js").empty());
  EXPECT_TRUE(page_scripts::find("").empty());
}
