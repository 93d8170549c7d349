// The CSV line splitter and the group-members file read as message recipients.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "export_cmd/export_cmd.hpp"
#include "friends/members_file.hpp"

namespace {

using V = std::vector<std::string>;

struct SplitCase {
  std::string line;
  V want;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, Table) { EXPECT_EQ(friends::split_csv_line(GetParam().line), GetParam().want) << GetParam().line; }

INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    ::testing::Values(SplitCase{"", {""}}, SplitCase{"a,b", {"a", "b"}}, SplitCase{"a,", {"a", ""}},
                      SplitCase{" a , b ", {" a ", " b "}}, SplitCase{"\"x, y\",z", {"x, y", "z"}},
                      SplitCase{"\"say \"\"hi\"\"\"", {"say \"hi\""}},
                      // a quote in the middle of a field opens quoting too
                      SplitCase{"ab\"c,d\"e,f", {"abc,de", "f"}},
                      // a quote that does not close on the line is a character
                      SplitCase{"\"open,still", {"\"open", "still"}}, SplitCase{"5\",x", {"5\"", "x"}},
                      SplitCase{",,", {"", "", ""}}));

TEST(ListSeparator, TheOneThatCutsTheFirstLinesAlike) {
  const struct {
    const char* what;
    std::string text;
    char want;
  } cases[] = {
      {"a title with ';' above a comma list", "Khách quen; cập nhật 05/2024\n0901234567,Shop 24h\n0912345678,Chị Lan Q7\n",
       ','},
      {"a spreadsheet set to Vietnamese", "Tên;SĐT\r\nNguyễn, An;0901234567\r\nBình;0912345678\r\n", ';'},
      {"a ';' list under a title with a comma", "Danh sách, tháng 5\nTên;SĐT\nAn;0901234567\n", ';'},
      {"tabs", "SĐT\tTên\n0912345678\tNguyễn, An\n", '\t'},
      {"the hint line", "sep=;\n0912345678,An\n0987654321,Bình\n", ';'},
      {"a hint that names no separator", "sep=\"\n0912345678;An\n", ';'},
      {"one column", "0912345678\n0987654321\n", ','},
      {"a tie", "a;b,c\nd;e,f\n", ','},
      {"separators in quotes", "\"Nguyễn; An\",0912345678\n\"Lê; Bình\",0987654321\n", ','},
      {"blank lines", "\n \r\n0912345678;An\n\n", ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(friends::list_separator(c.text), c.want) << c.what;
}

TEST(ListReader, ALineIsCutAsTheCsvReaderCutsIt) {
  // Lines without a quote are cut at their separators by the list reader
  // itself: each record, cells and line ends alike, is the one the CSV reader
  // gives, blank lines aside.
  const std::string texts[] = {
      "a,b,c\nd,,\n,\n\nx", "a;b\r\nc;d\re;f\r\n", "one\ttwo\t\tthree\n\n", "  \n\t\n a , b \r\n\r",
      "0912345678\n\"q,1\",2\nlast,\"x\"", "a,\"b\nc\",d\n", "\u00a0\nĐà Lạt;\u00a0x\r", "\"\n,\"\n"};
  for (char sep : {',', ';', '\t'}) {
    for (const auto& text : texts) {
      SCOPED_TRACE(testing::Message() << "sep " << int(sep) << ": " << text);
      friends::ListReader list(text, sep);
      runtime::csv::RecordReader csv(text, {.sep = sep});
      runtime::csv::Record want, got;
      std::size_t records = 0;
      while (csv.next(want)) {
        if (friends::blank_line(want.source)) continue;
        ++records;
        ASSERT_TRUE(list.next(got));
        EXPECT_EQ(got.source, want.source);
        ASSERT_EQ(got.cells.size(), want.cells.size());
        for (std::size_t k = 0; k < want.cells.size(); ++k) {
          EXPECT_EQ(got.cells[k].text, want.cells[k].text) << k;
          EXPECT_EQ(got.cells[k].quoted_from, want.cells[k].quoted_from) << k;
          EXPECT_EQ(got.cells[k].quoted_to, want.cells[k].quoted_to) << k;
        }
        EXPECT_EQ(list.position(), csv.position());
      }
      EXPECT_FALSE(list.next(got)) << records;
    }
  }
}

constexpr const char* kHeader = "STT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar";

TEST(MembersFile, ExportedFileWithBomAndCrlf) {
  const std::string text = std::string("\xEF\xBB\xBF") + kHeader +
                           "\r\n1,\"Nguyễn, An\",123456789,member,Không,,Nhóm Bán Hàng,g1,\r\n"
                           "2,Tôi,987654321,admin,Không,Tôi,Nhóm Bán Hàng,g1,\r\n"
                           "3,Bình,11112222,member,Có,,Nhóm Khác,g2,\r\n"
                           "4,,12345,member,Không,Chỉ có ID (Zalo không hiện tên),,,\r\n";
  auto r = friends::parse_members_csv(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->group_id, "g1");
  EXPECT_EQ(r->group_name, "Nhóm Bán Hàng");
  ASSERT_EQ(r->rows.size(), 4u);
  EXPECT_EQ(r->rows[0], (friends::MemberRow{"123456789", "Nguyễn, An", false, false}));
  EXPECT_EQ(r->rows[1], (friends::MemberRow{"987654321", "Tôi", false, true}));
  EXPECT_EQ(r->rows[2], (friends::MemberRow{"11112222", "Bình", true, false}));
  EXPECT_EQ(r->rows[3].uid, "12345");

  const auto targets = friends::member_targets_from_rows(r->rows, "g1", "Nhóm Bán Hàng");
  ASSERT_EQ(targets.size(), 2u);  // the account itself and the short uid are left out
  EXPECT_EQ(targets[0], (records::MemberTarget{"123456789", "Nguyễn, An", "g1", "Nhóm Bán Hàng", false}));
  EXPECT_EQ(targets[1], (records::MemberTarget{"11112222", "Bình", "g1", "Nhóm Bán Hàng", true}));
}

TEST(MembersFile, OurOwnExportReadsBackFieldByField) {
  // Names with line breaks of every kind, quotes, commas, semicolons, formula
  // starts, tabs in front and four-byte letters. (The export writes white
  // space at the ends of a cell unquoted, and the reader trims cells, so
  // those spaces are the one thing that does not come back.)
  const std::vector<std::string> names = {
      "Dòng một\nDòng hai", "Dòng một\rDòng hai", "Dòng một\r\nDòng hai", "Cuối\n", "\r\nĐầu",
      "\tTab đầu", "\rCR đầu", "Có \"ngoặc\" kép", "\"", "Phẩy, chấm phẩy;", "=HYPERLINK(\"x\")",
      "+84 An", "-", "@An", "'=1", "𝓐n 😀 Đà Lạt", "Tôi", "Cô Hoa 5\"", "Ba\ndòng\n\"liền\""};
  const std::string group = "Nhóm\r\n\"Bán, hàng\"; \n=2";
  std::vector<records::GroupMember> sent;
  for (std::size_t i = 0; i < names.size(); ++i) {
    records::GroupMember m;
    m.uid = std::to_string(100000000 + i);
    m.name = names[i];
    m.is_friend = i % 2 == 0;
    m.me = i == 3;
    sent.push_back(m);
  }
  auto back = friends::parse_members_csv(export_cmd::members_csv(group, "g1", sent).substr(3));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->group_name, group);
  EXPECT_EQ(back->group_id, "g1");
  ASSERT_EQ(back->rows.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(back->rows[i], (friends::MemberRow{*sent[i].uid, sent[i].name, sent[i].is_friend, sent[i].me})) << i;
}

TEST(MembersFile, ListsAsSpreadsheetsSaveThem) {
  // A quoted cell written over several lines is one cell, but a quote never
  // takes in a line that is a whole member line of its own (as many cells as
  // the header and a usable id): then the quote is a character and a stray
  // quote keeps the rest of its line and the lines after it, so no member's
  // id goes with another's name. Lines may end with CR alone, and the
  // separator is the one that cuts the first lines alike.
  struct Case {
    const char* what;
    std::string text;
    std::vector<friends::MemberRow> want;
  };
  const Case cases[] = {
      {"stray quotes", "Tên,User ID\n\"Anh Minh,11111111\nChị Lan,22222222\nCô Hoa 5\",33333333\n",
       {{"11111111", "\"Anh Minh", false, false}, {"22222222", "Chị Lan", false, false},
        {"33333333", "Cô Hoa 5\"", false, false}}},
      {"ditto marks", "User ID,Tên,Bạn bè,Ghi chú\n11111111,An,Có,\"\n22222222,Bình,\",Tôi\n",
       {{"11111111", "An", true, false}, {"22222222", "Bình", false, true}}},
      {"a line break in quotes", "User ID,Tên\n11111111,\"Dòng một\nDòng hai\"\n22222222,Bình\n",
       {{"11111111", "Dòng một\nDòng hai", false, false}, {"22222222", "Bình", false, false}}},
      {"a name over three lines, CR alone", "Tên,User ID\r\"Một\rHai\rBa\",11111111\rBình,22222222\r",
       {{"11111111", "Một\rHai\rBa", false, false}, {"22222222", "Bình", false, false}}},
      {"a whole member line is never taken into a quote", "User ID,Tên,Ghi chú\n11111111,An,\"gọi\n22222222,Bình,x\"\n",
       {{"11111111", "An", false, false}, {"22222222", "Bình", false, false}}},
      {"a quote open to the end of the file", "User ID,Tên\n11111111,\"An\nBình\n",
       {{"11111111", "\"An", false, false}, {"Bình", "", false, false}}},
      {"a tab list whose header holds ';'", "User ID\tTên\tGhi chú; khác\n11111111\tAn\tx\n22222222\tBình, Chi\ty\n",
       {{"11111111", "An", false, false}, {"22222222", "Bình, Chi", false, false}}},
      {"CR line ends", "User ID,Tên\r11111111,An\r22222222,Bình\r",
       {{"11111111", "An", false, false}, {"22222222", "Bình", false, false}}},
      {"semicolons", "STT;Tên;User ID;Bạn bè;Ghi chú\r\n1;Nguyễn, An;11111111;Có;\r\n2;Bình;22222222;Không;Tôi\r\n",
       {{"11111111", "Nguyễn, An", true, false}, {"22222222", "Bình", false, true}}},
      {"the hint's separator", "sep=;\nUser ID;Tên\n11111111;An, Bình\n", {{"11111111", "An, Bình", false, false}}},
  };
  for (const auto& c : cases) {
    auto r = friends::parse_members_csv(c.text);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(r->rows, c.want) << c.what;
  }
}

TEST(MembersFile, HeaderForms) {
  // sep= line, then a header with only the id column
  auto only_id = friends::parse_members_csv("sep=,\nID\n123456789\n");
  ASSERT_TRUE(only_id.has_value()) << only_id.error();
  EXPECT_EQ(only_id->rows, (std::vector<friends::MemberRow>{{"123456789", "", false, false}}));
  EXPECT_FALSE(only_id->group_id.has_value());
  EXPECT_EQ(only_id->group_name, "");

  // columns in another order, other header words, friend flags
  auto other = friends::parse_members_csv(
      "group id,name,uid,friend,group\n,An,11111111,yes,\ngx,Bình,22222222,TRUE,Nhóm X\ngy,C,33333333,0,Nhóm Y\n");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(other->group_id, "gx");
  EXPECT_EQ(other->group_name, "Nhóm X");
  EXPECT_TRUE(other->rows[0].is_friend);
  EXPECT_TRUE(other->rows[1].is_friend);
  EXPECT_FALSE(other->rows[2].is_friend);

  // lines shorter than the header have missing cells
  auto shorter = friends::parse_members_csv("uid,ten,ghi chú\n44444444\n");
  ASSERT_TRUE(shorter.has_value());
  EXPECT_EQ(shorter->rows, (std::vector<friends::MemberRow>{{"44444444", "", false, false}}));
}

TEST(MembersFile, Refusals) {
  auto no_id = friends::parse_members_csv("STT,Tên,Vai trò\n1,An,member\n");
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error(), "file csv thiếu cột 'User ID'");
  for (const char* blank : {"", "\n  \r\n\n", "sep=,\n\n"}) {
    auto r = friends::parse_members_csv(blank);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "file csv trống");
  }
}

class MemberImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("quorvane-members-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& bytes) {
    auto p = dir / "m.csv";
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::filesystem::path dir;
};

TEST_F(MemberImport, GroupNameDefaultsAndMissingGroup) {
  auto r = friends::import_member_targets(write("uid,nhóm id\n12345678,g9\n"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].group_name, "nhóm");
  EXPECT_EQ((*r)[0].group_id, "g9");

  auto old = friends::import_member_targets(write(std::string(kHeader) + "\n1,An,12345678,member,Không,,,,\n"));
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), "File này không ghi nhóm (xuất từ bản cũ). Xuất lại danh sách thành viên rồi nhập lại");

  auto missing = friends::import_member_targets((dir / "nope.csv").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "đọc file: No such file or directory");
}

TEST(MemberUid, Rule) {
  EXPECT_TRUE(friends::is_member_uid("12345678"));
  EXPECT_FALSE(friends::is_member_uid("1234567"));
  EXPECT_FALSE(friends::is_member_uid("1234567a"));
  EXPECT_FALSE(friends::is_member_uid(""));
}

} // namespace
