// Phone lists as shops save them from spreadsheets, through both commands
// that read them: `import_phone_targets` (recipients of a send) and
// `friend_import_phones` (friend requests by phone). Each file gives the same
// people, with the same names and the same count of lines without a valid
// number, to both.
#include <fstream>
#include <utility>
#include <vector>

#include "db/accounts.hpp"
#include "friends/friends.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// One list and what both commands must make of it. The expected people are compared as a whole
// vector, so order and repeats count as well as the values. An empty `people` also selects the
// other outcome for `import_phone_targets`, which must then fail with `kNoPhone`, while
// `friend_import_phones` still succeeds with nothing added.
struct ListCase {
  const char* what;
  std::string text;
  // A name may be empty when the list gives none. A line break inside a quoted name is kept as
  // part of the name.
  std::vector<std::pair<std::string, std::string>> people; // phone, name, in file order
  // Title and header lines are not counted here, but a leftover line of an unclosed quote is. With
  // an empty `people` only `friend_import_phones` is checked against it, as the other command
  // returns no counts.
  std::uint64_t invalid;
};

// The cases are independent, each with its own file and account, so they can be added or reordered
// freely. Two of them mark a boundary and should be kept together: under "Số nhà" the values 12
// and 5A hold no number, so the phones come from the later column; but when that same column holds
// 0912345678 in one row, it stays the number column, and the row with 12 counts as invalid
// although 0912345679 stands further along.
const ListCase kCases[] = {
    // ---- a quoted cell written over several lines is one cell
    {"a note over two lines", "Họ và tên,Số điện thoại,Ghi chú\r\nChị Mai,0912345678,\"Giao buổi chiều\n"
                              "Nhờ chồng nhận, 0977123456\"\r\nAnh Bình,0911111111,\r\n",
     {{"0912345678", "Chị Mai"}, {"0911111111", "Anh Bình"}}, 0},
    {"an address over two lines", "SĐT,Tên,Địa chỉ\n0901234567,Chị Lan,\"12 Lê Lợi\nĐT nhà: 0287654321\"\n"
                                  "0912345678,Anh Tú,Q3\n",
     {{"0901234567", "Chị Lan"}, {"0912345678", "Anh Tú"}}, 0},
    {"notes over two lines without digits, CR LF and CR alone inside",
     "sdt,ten,ghi chú\r\n0912345678,An,\"gọi lại\r\nsau 5 giờ\"\r\n0911111111,Bình,\"nhà\rriêng\"\r\n",
     {{"0912345678", "An"}, {"0911111111", "Bình"}}, 0},
    {"a name over two lines", "SĐT,Tên\n0911111111,\"Bình\nHà\"\n0922222222,Chi\n",
     {{"0911111111", "Bình\nHà"}, {"0922222222", "Chi"}}, 0},
    {"a note over three lines, one of them blank, without a header",
     "0912345678,An,\"giao chiều\n\nnhờ chồng nhận 0977123456\"\n0911111111,Bình,\n",
     {{"0912345678", "An"}, {"0911111111", "Bình"}}, 0},
    {"a name over two lines before the number", "Họ và tên,Số điện thoại\n\"Trần\nVăn Bình\",0912345678\n"
                                                "Lan,0901234567\n",
     {{"0912345678", "Trần\nVăn Bình"}, {"0901234567", "Lan"}}, 0},
    {"an address over two lines before the number", "Họ tên,Địa chỉ,SĐT\r\nLan,\"12 Lê Lợi\nQ3, HCM\",0912345678\r\n",
     {{"0912345678", "Lan"}}, 0},
    // a quote never takes in a line that is a whole entry of its own, nor
    // makes one of two entries
    {"a stray quote that opens on one entry and closes on the next", "ten,sdt\n\"Anh Minh,0912345601\n"
                                                                     "Cô Hoa 5\",0912345603\n",
     {{"0912345601", "\"Anh Minh"}, {"0912345603", "Cô Hoa 5\""}}, 0},
    {"stray quotes in names", "ten,sdt\n\"Anh Minh,0912345601\nChị Lan,0912345602\nCô Hoa 5\",0912345603\n"
                              "Bác Tư,0912345604\n",
     {{"0912345601", "\"Anh Minh"}, {"0912345602", "Chị Lan"}, {"0912345603", "Cô Hoa 5\""},
      {"0912345604", "Bác Tư"}}, 0},
    {"ditto marks", "sdt,ten,ghi chú\n0912345601,An,\"\n0912345602,Bình,\"\n0912345603,Chi,\"\n",
     {{"0912345601", "An"}, {"0912345602", "Bình"}, {"0912345603", "Chi"}}, 0},
    {"ditto marks in a column the header does not name", "sdt,ten\n0912345601,An,\"\n0912345602,Bình,\"\n"
                                                          "0912345603,Chi,\"\n",
     {{"0912345601", "An"}, {"0912345602", "Bình"}, {"0912345603", "Chi"}}, 0},
    {"a note that would take in the next entry", "sdt,ten,ghi chú\n0912345601,An,\"gọi lại\n0912345602,Bình,x\"\n",
     {{"0912345601", "An"}, {"0912345602", "Bình"}}, 0},
    {"a quote open to the end of the file", "sdt,ten,ghi chú\n0912345601,An,\"gọi lại\nsau\n",
     {{"0912345601", "An"}}, 1},
    // ---- the separator that cuts the first lines alike
    {"a title with ';' above a comma list", "Khách quen; cập nhật 05/2024\n0901234567,Shop 24h\n"
                                            "0912345678,Chị Lan Q7\n0923456789,Anh Tú\n",
     {{"0901234567", ""}, {"0912345678", ""}, {"0923456789", ""}}, 0},
    {"a ';' list of a spreadsheet set to Vietnamese", "Họ và tên;Số điện thoại\r\nNguyễn, Văn An;0901234567\r\n"
                                                       "Bình;0912345678\r\n",
     {{"0901234567", "Nguyễn, Văn An"}, {"0912345678", "Bình"}}, 0},
    {"a ';' list under a title with a comma", "Danh sách khách, tháng 5\r\nTên;SĐT\r\nAn, Út;0901234567\r\n"
                                               "Bình;0912345678\r\n",
     {{"0901234567", "An, Út"}, {"0912345678", "Bình"}}, 0},
    {"a tab list", "SĐT\tTên\n0901234567\tAn, Út\n0912345678\tBình; Chi\n",
     {{"0901234567", "An, Út"}, {"0912345678", "Bình; Chi"}}, 0},
    {"the hint line's separator", "sep=;\nSĐT;Tên\n0901234567;An, Út\n", {{"0901234567", "An, Út"}}, 0},
    // ---- layouts read by their content when no number is found otherwise
    {"a title row above the header", "DANH SÁCH KHÁCH HÀNG THÁNG 12,\r\nHọ và tên,Số điện thoại\r\n"
                                      "Nguyễn Thị Lan,0901234567\r\nTrần Văn Bình,0912345678\r\n",
     {{"0901234567", "Nguyễn Thị Lan"}, {"0912345678", "Trần Văn Bình"}}, 0},
    {"a first column of row numbers", "Số TT,Họ và tên,Số điện thoại\n1,Nguyễn Thị Lan,0901234567\n"
                                      "2,Trần Văn Bình,0912345678\n3,Lê Chi,chưa có\n",
     {{"0901234567", "Nguyễn Thị Lan"}, {"0912345678", "Trần Văn Bình"}}, 1},
    {"a house number before the phone", "Họ tên,Số nhà,Số điện thoại\nLan,12,0901234567\nBình,5A,0912345678\n",
     {{"0901234567", "Lan"}, {"0912345678", "Bình"}}, 0},
    {"no header, the name first", "Nguyễn Thị Lan,0901234567\nTrần Văn Bình,0912345678\n",
     {{"0901234567", "Nguyễn Thị Lan"}, {"0912345678", "Trần Văn Bình"}}, 0},
    {"no header, row numbers, name, phone and district", "1,Nguyễn Thị Lan,0901234567,Q7\n"
                                                         "2,Trần Văn Bình,0912345678,Q3\n",
     {{"0901234567", "Nguyễn Thị Lan"}, {"0912345678", "Trần Văn Bình"}}, 0},
    {"a list that gives a number by its header keeps its reading",
     "Số nhà,Tên,Điện thoại\n0912345678,An,0901234567\n12,Bình,0912345679\n", {{"0912345678", "An"}}, 1},
    {"a list without any valid number", "sdt,ten\n123,An\nabc,Bình\n", {}, 2},
};

// Compared for equality with the whole error, so a change of wording in the command has to be made
// here too.
constexpr std::string_view kNoPhone = "File không có số điện thoại hợp lệ (10 số, bắt đầu bằng 0)";

// All cases run inside one test and so share this one state and its database; what keeps them
// apart is the fresh file name and the fresh account id.
struct Lists : ::testing::Test {
  libtest::Env env;
  // Built from `env`, so it must stay declared after it: members are initialised in order of
  // declaration and destroyed in reverse.
  std::shared_ptr<app::AppState> state = env.make_state();
  int files = 0;

  // Binary mode keeps the CR, LF and CR LF of the table exactly as written on every platform. The
  // stream is a temporary, closed at the end of its statement, so the content is on file before
  // the path is returned.
  std::string file(const std::string& content) {
    const auto p = env.dir / ("list" + std::to_string(files++) + ".csv");
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Inserts the row directly instead of going through a command. The assertion returns only from
  // the lambda, so a failed insert marks the test as failed without ending the caller.
  void account(const std::string& id) {
    records::Account a;
    a.id = id;
    a.name = "Shop " + id;
    a.kind = "zalo";
    a.status = "logged_in";
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_account(c, a)); });
  }
};

TEST_F(Lists, BothCommandsReadEveryListAlike) {
  int n = 0;
  // The body is a lambda called at once, because a failed ASSERT returns from the enclosing
  // function: here it ends one case and the remaining ones still run. The trace with the case's
  // name also ends with it.
  for (const auto& c : kCases) [&] {
    SCOPED_TRACE(c.what);
    const std::string path = file(c.text);

    auto targets = libtest::call(*state, "import_phone_targets", {{"path", path}});
    if (c.people.empty()) {
      // The streamed value is evaluated only when the assertion fails, which is exactly when there
      // is an answer to dereference.
      ASSERT_FALSE(targets.answer) << *targets.answer;
      EXPECT_EQ(targets.answer.error(), kNoPhone);
    } else {
      ASSERT_TRUE(targets.answer) << targets.answer.error();
      const auto got = json::parse(*targets.answer);
      std::vector<std::pair<std::string, std::string>> people;
      for (const auto& t : got.at("targets")) people.emplace_back(t.at("phone"), t.at("name"));
      EXPECT_EQ(people, c.people);
      EXPECT_EQ(got.at("invalid"), c.invalid);
    }

    // The same phone numbers recur across cases, so each one gets its own account ("a0", "a1" and
    // so on) and the listing below holds only this case's requests.
    const std::string acc = "a" + std::to_string(n++);
    account(acc);
    auto imported = libtest::call(*state, "friend_import_phones", {{"accountId", acc}, {"path", path}});
    ASSERT_TRUE(imported.answer) << imported.answer.error();
    const auto counts = json::parse(*imported.answer);
    // Holds for the list without valid numbers too: 0 added, 2 invalid, and no error.
    EXPECT_EQ(counts.at("added"), c.people.size());
    EXPECT_EQ(counts.at("invalid"), c.invalid);
    std::vector<std::pair<std::string, std::string>> rows, want;
    const auto listed = friends::friend_list(*state, acc);
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& r : *listed) rows.emplace_back(r.uid, r.name);
    // Friend requests store the same people in another form: the uid is the phone behind "p:", and
    // a missing name is replaced by the phone. So {"0901234567", ""} is expected as
    // {"p:0901234567", "0901234567"} here, while `import_phone_targets` gives the empty name
    // itself.
    for (const auto& [phone, name] : c.people) want.emplace_back("p:" + phone, name.empty() ? phone : name);
    EXPECT_EQ(rows, want);
  }();
}

} // namespace
