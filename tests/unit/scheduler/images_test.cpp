// Image loading for page methods: names, types, encoding, the 40 MiB total
// and unreadable files.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "facebook/images.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path;
  Dir() {
    std::random_device rd;
    // The random number keeps the directories of tests running side by side apart.
    path = fs::temp_directory_path() / ("quorvane-images-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Dir() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name, std::size_t size, char fill = 'x') const {
    const auto p = path / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the path is handed to the loader.
    std::ofstream(p, std::ios::binary) << std::string(size, fill);
    return p.string();
  }
};

TEST(Images, NamesAndTypes) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // The type follows the part after the last dot, in either letter case. Other extensions and
  // names without a dot fall back to image/png.
  const Case cases[] = {{"Ảnh bé Lan.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"b.WebP", "image/webp"},
                        {"c.gif", "image/gif"},           {"d.BMP", "image/bmp"},   {"e.png", "image/png"},
                        {"f.tiff", "image/png"},          {"g.heic", "image/png"},  {"no-dot", "image/png"},
                        {"two.dots.jpg", "image/jpeg"}};
  Dir d;
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(d.file(c.name, 1));
  auto got = facebook::load_images(paths);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*got)[i].name, cases[i].name);
    EXPECT_EQ((*got)[i].mime, cases[i].mime) << cases[i].name;
  }
  // The file holds one byte, 'x' (0x78). Its first six bits give 30, 'e', the remaining two padded
  // with zeros give 'A', and two '=' fill the group.
  EXPECT_EQ(facebook::to_json((*got)[0]).dump(), R"({"name":"Ảnh bé Lan.JPG","mime":"image/jpeg","b64":"eA=="})");
}

TEST(Images, Base64) {
  EXPECT_EQ(facebook::base64_encode(""), "");
  EXPECT_EQ(facebook::base64_encode("f"), "Zg==");
  EXPECT_EQ(facebook::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(facebook::base64_encode("foo"), "Zm9v");
  EXPECT_EQ(facebook::base64_encode("foobar"), "Zm9vYmFy");
  // The bits fall into the groups 62, 63, 62, 63, which use the last two symbols of the alphabet.
  // The bytes are above 0x7f, so an encoder that sign-extended them would give something else.
  EXPECT_EQ(facebook::base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Images, EmptyListAndEmptyFile) {
  auto none = facebook::load_images({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Dir d;
  auto got = facebook::load_images({d.file("empty.png", 0)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at(0).b64, "");
}

TEST(Images, TotalOfFortyMebibytes) {
  Dir d;
  // Two files of 20'971'520 bytes make 41'943'040, exactly 40 MiB, which is accepted; the later
  // pair is one byte over.
  const std::string a = d.file("a.png", 20'971'520);
  const std::string b = d.file("b.png", 20'971'520);
  auto ok = facebook::load_images({a, b});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  const std::string c = d.file("c.png", 20'971'521);
  EXPECT_EQ(facebook::load_images({a, c}), std::unexpected(std::string("Tổng dung lượng ảnh vượt 40MB")));
}

TEST(Images, UnreadableFiles) {
  Dir d;
  const std::string good = d.file("ok.png", 3);
  const std::string missing = (d.path / "missing.png").string();
  // One unreadable file fails the whole call, even when a good one comes before it, and the error
  // names the path.
  auto r = facebook::load_images({good, missing});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "đọc ảnh " + missing + ": No such file or directory");
  auto folder = facebook::load_images({d.path.string()});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "đọc ảnh " + d.path.string() + ": Is a directory");
}

TEST(Images, DevicesAndHugeFilesAreRefusedWithoutBeingRead) {
  Dir d;
  const std::string a = d.file("a.png", 20'971'520);
  const std::string huge = (d.path / "huge.png").string();
  // A sparse file has the size without the data on disk, so the limit must be applied from the
  // size before reading.
  support::sparse_file(huge, 1ull << 40); // a terabyte: reading it would never end
  const std::string rest = (d.path / "rest.png").string();
  support::sparse_file(rest, 20'971'520);
  const std::string too_large = "Tổng dung lượng ảnh vượt 40MB";
  EXPECT_EQ(facebook::load_images({huge}), std::unexpected(too_large));
  EXPECT_EQ(facebook::load_images({a, huge}), std::unexpected(too_large));
  auto fits = facebook::load_images({a, rest}); // exactly the rest of the budget
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 2u);
  // The device supplies bytes without end and its size does not show that, so it is refused for
  // its type, not by the size limit.
  EXPECT_EQ(facebook::load_images({a, "/dev/zero"}),
            std::unexpected(std::string("đọc ảnh /dev/zero: không phải tệp thông thường")));
}

TEST(Images, BracePlaceholder) {
  EXPECT_TRUE(facebook::has_brace_placeholder("Chào {name}"));
  // Order does not matter: one brace of each kind anywhere is enough, while a doubled brace of one
  // kind is not.
  EXPECT_TRUE(facebook::has_brace_placeholder("} rồi {"));
  EXPECT_TRUE(facebook::has_brace_placeholder("{a|b}"));
  EXPECT_FALSE(facebook::has_brace_placeholder("Chào bạn"));
  EXPECT_FALSE(facebook::has_brace_placeholder("{{ mở"));
  EXPECT_FALSE(facebook::has_brace_placeholder("đóng }}"));
}

} // namespace
