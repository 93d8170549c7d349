// Phone numbers and phone-list files.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "friends/members_file.hpp"
#include "phones/phones.hpp"
#include "records/write.hpp"
#include "support/address_space.hpp"
#include "runtime/json.hpp"

namespace {

using records::PhoneTarget;

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  // N counts the terminating NUL that the compiler adds, so N - 1 drops that one and keeps the
  // NULs written inside the literal. Building the string from the bare pointer would stop at the
  // first NUL and cut the picture and UTF-16 cases short.
  return std::string(s, N - 1);
}

struct NormCase {
  std::string in;
  // Empty means the input must be refused, so one comparison covers both outcomes.
  std::optional<std::string> want;
};

class Normalize : public ::testing::TestWithParam<NormCase> {};

TEST_P(Normalize, Table) {
  EXPECT_EQ(phones::normalize_phone(GetParam().in), GetParam().want) << GetParam().in;
}

// The accepted spellings all come down to ten digits beginning with a single 0. "+84 912 345 678"
// holds the digits 84912345678, where 84 gives way to 0, and "912345678" has nine digits and gains
// a 0. "012345678" would become 0012345678 in the same way, which is refused like the literal
// "0012345678".
INSTANTIATE_TEST_SUITE_P(
    Table, Normalize,
    ::testing::Values(
        // one number written four ways
        NormCase{"+84 912 345 678", "0912345678"}, NormCase{"912345678", "0912345678"},
        NormCase{"0912.345.678", "0912345678"}, NormCase{"0912345678", "0912345678"},
        // 84 then 0 and eight digits gives 00...
        NormCase{"84012345678", std::nullopt},
        NormCase{"012345678", std::nullopt},     // nine digits starting with 0
        NormCase{"8491234567", std::nullopt},    // ten digits starting with 84
        NormCase{"09123456789", std::nullopt},   // eleven digits not starting with 84
        NormCase{"0012345678", std::nullopt}, NormCase{"", std::nullopt}, NormCase{"abc", std::nullopt},
        // digits of other scripts are not digits here
        NormCase{"٠٩١٢٣٤٥٦٧٨", std::nullopt}, NormCase{"'0912345678'", "0912345678"}));

struct ListCase {
  const char* what;
  std::string text;
  // Expected entries in file order, with numbers in their normalized form and names as the cell
  // holds them, inner spaces and line breaks included.
  std::vector<PhoneTarget> want;
  // Counts data lines that give no usable number. Headers, blank lines, separator hints and
  // repeats of a number already seen do not add to it.
  std::uint64_t invalid;
};

class PhoneList : public ::testing::TestWithParam<ListCase> {};

TEST_P(PhoneList, Table) {
  const auto& c = GetParam();
  auto r = phones::parse_phone_list(c.text);
  // Stops the case here on failure, because the lines below dereference r. The streamed r.error()
  // is evaluated only when the assertion fails, so it is not called on a good result.
  ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
  EXPECT_EQ(r->entries, c.want) << c.what;
  EXPECT_EQ(r->invalid, c.invalid) << c.what;
}

// Each case changes one trait of a file. For the first line, compare "abc,xyz", which is skipped
// as a header and not counted, with "12345", which is taken as data and counted once as invalid.
// In "phone column right of the name", the lines "Chi,x" and "Dung" have no number in the Mobile
// column, hence 2. In "repeats written differently", three spellings reduce to 0912345678 and
// leave one entry with nothing invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneList,
    ::testing::Values(
        ListCase{"header Họ và tên, Số điện thoại", "Họ và tên,Số điện thoại\nAn,0912345678\n",
                 {{"0912345678", "An"}}, 0},
        ListCase{"header Tên khách hàng, SĐT, Ghi chú", "Tên khách hàng,SĐT,Ghi chú\r\nBình,912345678,vip\r\n",
                 {{"0912345678", "Bình"}}, 0},
        ListCase{"no header, number and name", "0912345678,An\n0987654321,Chi\n",
                 {{"0912345678", "An"}, {"0987654321", "Chi"}}, 0},
        ListCase{"no header, one cell", "0912345678\n0987654321\n", {{"0912345678", ""}, {"0987654321", ""}}, 0},
        ListCase{"abc,xyz is a header", "abc,xyz\n0912345678,An\n", {{"0912345678", "An"}}, 0},
        ListCase{"12345 is data", "12345\n0912345678\n", {{"0912345678", ""}}, 1},
        ListCase{"sep= line", "sep=,\nphone,name\n0912345678,An\n", {{"0912345678", "An"}}, 0},
        ListCase{"SEP= in capitals", "SEP=;\n0912345678\n", {{"0912345678", ""}}, 0},
        ListCase{"repeats written differently", "sdt\n0912345678\n84912345678\n+84 912 345 678\n",
                 {{"0912345678", ""}}, 0},
        ListCase{"blank lines", "\n\nsdt,ten\n\n  \n0912345678,An\n\n", {{"0912345678", "An"}}, 0},
        ListCase{"byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBFsdt\n0912345678\n", {{"0912345678", ""}}, 0},
        ListCase{"quoted header cells and apostrophes", "\"Phone\",\"Name\"\n'0912345678',' An '\n",
                 {{"0912345678", " An "}}, 0},
        ListCase{"phone column right of the name", "Name,Mobile\nAn,0912345678\nChi,x\nDung\n",
                 {{"0912345678", "An"}}, 2},
        ListCase{"quoted cell with a comma", "sdt,ten\n0912345678,\"Nguyễn, An\"\n",
                 {{"0912345678", "Nguyễn, An"}}, 0},
        // A spreadsheet's note over two lines is one cell, not a line of its
        // own; a quote never takes in a line that is a whole entry.
        ListCase{"quoted cells over lines", "sdt,ten,ghi chú\r\n0912345678,An,\"gọi lại\r\n0987654321 (vợ)\"\r\n"
                 "0911111111,\"Bình\nHà\",x\r\n",
                 {{"0912345678", "An"}, {"0911111111", "Bình\nHà"}}, 0},
        ListCase{"stray quotes in names", "ten,sdt\n\"Anh Minh,0912345601\nChị Lan,0912345602\nCô Hoa 5\",0912345603\n"
                 "Bác Tư,0912345604\n",
                 {{"0912345601", "\"Anh Minh"}, {"0912345602", "Chị Lan"}, {"0912345603", "Cô Hoa 5\""},
                  {"0912345604", "Bác Tư"}}, 0},
        ListCase{"ditto marks", "sdt,ten,ghi chú\n0912345601,An,\"\n0912345602,Bình,\"\n0912345603,Chi,\"\n"
                 "0912345604,Dũng,\"\n",
                 {{"0912345601", "An"}, {"0912345602", "Bình"}, {"0912345603", "Chi"}, {"0912345604", "Dũng"}}, 0},
        // lines ended by CR alone, as a spreadsheet's "CSV (Macintosh)"
        ListCase{"CR line ends with a header", "sdt,ten\r0912345621,An\r0912345622,Bình\r",
                 {{"0912345621", "An"}, {"0912345622", "Bình"}}, 0},
        ListCase{"CR line ends without a header", "0912345621,An\r0912345622,Bình\r\r",
                 {{"0912345621", "An"}, {"0912345622", "Bình"}}, 0},
        // other separators: the hint line's, or a first line with ';' or a tab and no comma
        ListCase{"semicolons with digits in names", "Tên;SĐT\r\nKhách 2;0901234567\r\nChị Lan 0903;0934567890\r\n",
                 {{"0901234567", "Khách 2"}, {"0934567890", "Chị Lan 0903"}}, 0},
        ListCase{"semicolons, names without digits", "Tên;SĐT\nKhách;0901234567\nLan;0934567890\n",
                 {{"0901234567", "Khách"}, {"0934567890", "Lan"}}, 0},
        ListCase{"semicolons without a header", "0901234567;Khách VIP\n0934567890;Lan, Út\n",
                 {{"0901234567", "Khách VIP"}, {"0934567890", "Lan, Út"}}, 0},
        ListCase{"the hint's separator", "sep=;\n0912345678;An, Bình\n", {{"0912345678", "An, Bình"}}, 0},
        ListCase{"tabs", "SĐT\tTên\n0912345678\tNguyễn, An\n", {{"0912345678", "Nguyễn, An"}}, 0}));

// A file with nothing left after byte order marks, the separator hint and blank lines is an error,
// not an empty list.
TEST(PhoneList, EmptyFiles) {
  for (const char* text : {"", "\n \n\r\n", "\xEF\xBB\xBF", "sep=,\n", "sep=,\n\n  \n"}) {
    auto r = phones::parse_phone_list(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), "file csv trống");
  }
}

// Gives each test a directory of its own and removes it afterwards, so tests can reuse short file
// names.
class ImportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes that run at the same time out of each other's
    // directories.
    dir = std::filesystem::temp_directory_path() / ("quorvane-phones-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  // Runs even when a fatal assertion has ended the test body early, so the directory goes in that
  // case too.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir / name;
    // Binary mode keeps CRLF, lone CR and NUL bytes exactly as given. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before the caller can read the
    // path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::filesystem::path dir;
};

TEST_F(ImportFile, TargetsAndInvalidCount) {
  auto r = phones::import_phone_targets(write("a.csv", "sdt,ten\n0912345678,An\nxx,B\n0912345678,C\n"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The number occurs twice and keeps its first name, "An"; "C" is dropped without being counted.
  // Only "xx" makes up the 1.
  EXPECT_EQ(*r, runtime::dump(records::to_json(records::PhoneImportResult{{{"0912345678", "An"}}, 1})));
}

TEST_F(ImportFile, AnswerIsTheJsonWritersText) {
  // names that need escaping, four-byte letters and an empty name
  const std::string names[] = {"Lan \"Út\" \\ 𝓐n", "tab\there", "", "Ngọc\u2028Anh"};
  std::string file = "sdt,ten\r\n";
  records::PhoneImportResult want;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The prefix and an eight-digit number make ten digits, 0912345670 for the first name, so each
    // name gets a valid number that does not repeat.
    const std::string phone = "09" + std::to_string(12345670 + i);
    std::string cell = names[i];
    // Doubles each quote, as CSV requires inside a quoted cell. In the first name the quote at
    // index 4 becomes two, at 4 and 5, and the search goes on from 6. A step of one would find the
    // same quote again and never finish.
    for (std::size_t at = 0; (at = cell.find('"', at)) != std::string::npos; at += 2) cell.insert(at, "\"");
    file += phone + ",\"" + cell + "\"\r\n";
    // The expected name is the unescaped one, so the import has to undo the doubling before it
    // writes JSON.
    want.targets.push_back({phone, names[i]});
  }
  file += "nope\r\n";
  want.invalid = 1;
  auto r = phones::import_phone_targets(write("e.csv", file));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, runtime::dump(records::to_json(want)));
}

// Ten digits and a newline are 11 bytes, so together with the filler the file is exactly
// kImportMaxBytes long.
TEST_F(ImportFile, TablesAreSizedByTheNumbersNotTheLineEnds) {
  // A list just under the 64 MiB limit that is all line ends but for one
  // number is read within a few hundred megabytes more of address space:
  // neither the set of numbers seen nor the answer is sized per line.
  const auto path = write("blank.csv", std::string(friends::kImportMaxBytes - 11, '\n') + "0912345678\n");
  // The statement runs in a child process, so the address space limit does not touch the other
  // tests. Exit code 2 means the limit could not be set, 1 a failed import or a wrong answer, and
  // 0 success. An allocation that fails under the limit cannot end in 0 either.
  EXPECT_EXIT(
      {
        if (!support::limit_address_space(std::uint64_t{512} << 20)) std::_Exit(2);
        auto r = phones::import_phone_targets(path);
        std::_Exit(r && *r == R"({"targets":[{"phone":"0912345678","name":""}],"invalid":0})" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ImportFile, Refusals) {
  // Both data lines are merely invalid to the list parser; the import turns a list without one
  // usable number into an error.
  auto none = phones::import_phone_targets(write("b.csv", "sdt\n123\nabc\n"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "File không có số điện thoại hợp lệ (10 số, bắt đầu bằng 0)");

  auto missing = phones::import_phone_targets((dir / "nope.csv").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "đọc file: No such file or directory");

  auto folder = phones::import_phone_targets(dir.string());
  ASSERT_FALSE(folder.has_value());
  // Only the prefix is checked, since the rest is the system's own wording for reading a
  // directory.
  EXPECT_TRUE(folder.error().starts_with("đọc file: ")) << folder.error();

  auto empty = phones::import_phone_targets(write("c.csv", ""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "file csv trống");
}

TEST_F(ImportFile, FilesThatAreNotUtf8TextAreRefused) {
  // Five of the six files also hold a valid number, so their refusal must come from the bytes and
  // not from a lack of numbers. The cases with NULs need bytes() to keep their full length.
  const std::string files[] = {
      bytes("sdt,ten\n0912345678,A\xff\xfe\n"),                // not UTF-8
      bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n0912345678\n"),     // a picture
      bytes("0912345678\n\0\n0987654321\n"),                   // a NUL among numbers
      bytes("\xFF\xFEs\0d\0t\0\n\0"),                           // UTF-16
      bytes("\xEF\xBB\xBF\xC0\xAF\n0912345678\n"),               // an overlong form after the mark
      bytes("\xED\xA0\x80\n0912345678\n"),                      // a surrogate
  };
  for (const auto& bytes : files) {
    auto r = phones::import_phone_targets(write("d.csv", bytes));
    ASSERT_FALSE(r.has_value()) << bytes;
    EXPECT_EQ(r.error(), friends::kNotText);
  }
  // text after any number of byte-order marks reads as text
  auto marked = phones::import_phone_targets(write("m.csv", "\xEF\xBB\xBF\xEF\xBB\xBFsdt,tên\n0912345678,Ánh\n"));
  ASSERT_TRUE(marked.has_value()) << marked.error();
  EXPECT_EQ(*marked, R"({"targets":[{"phone":"0912345678","name":"Ánh"}],"invalid":0})");
}

} // namespace
