// Reading CSV text into records: line ends of every kind, separators, stray
// quotes kept as characters, and quoted cells across line ends where a
// reader asks for them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/csv.hpp"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using runtime::csv::Dialect;

// The records of a text, each as its cells' texts.
Rows read_all(std::string_view text, Dialect d) {
  runtime::csv::RecordReader reader(text, d);
  runtime::csv::Record rec;
  Rows out;
  while (reader.next(rec)) {
    auto& row = out.emplace_back();
    for (const auto& c : rec.cells) row.push_back(c.text);
  }
  return out;
}

constexpr Dialect kLines{};
constexpr Dialect kQuotedLines{.quoted_lines = true};

struct ReadCase {
  const char* what;
  std::string text;
  Rows want;
  Dialect dialect = kLines;
};

class Records : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Records, Table) {
  EXPECT_EQ(read_all(GetParam().text, GetParam().dialect), GetParam().want) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Records,
    ::testing::Values(
        ReadCase{"nothing", "", {}},
        ReadCase{"lines at LF, CR LF and a lone CR, none after the last", "a,b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
        ReadCase{"a file saved with CR alone", "sdt\r0912345622\rAn\r", {{"sdt"}, {"0912345622"}, {"An"}}},
        ReadCase{"a last line without its end", "a\nb", {{"a"}, {"b"}}},
        ReadCase{"blank lines are records", "a\n\n \n\r\r\n", {{"a"}, {""}, {" "}, {""}, {""}}},
        ReadCase{"comma and quotes in a quoted cell", "\"say \"\"hi\"\", x\",y\n", {{"say \"hi\", x", "y"}}},
        ReadCase{"quotes in the middle of a cell", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
        // a quote never carries a cell over a line end when reading lines
        ReadCase{"quoted cell over a line end", "\"x\ny\",z\nw\n", {{"\"x"}, {"y\"", "z"}, {"w"}}},
        ReadCase{"stray quotes keep every cell and line",
                 "ten,sdt\n\"Anh Minh,0912345601\nChị Lan,0912345602\nCô Hoa 5\",0912345603\n",
                 {{"ten", "sdt"}, {"\"Anh Minh", "0912345601"}, {"Chị Lan", "0912345602"}, {"Cô Hoa 5\"", "0912345603"}}},
        ReadCase{"ditto marks", "0912345601,An,\"\r\n0912345602,Bình,\"\r\n",
                 {{"0912345601", "An", "\""}, {"0912345602", "Bình", "\""}}},
        ReadCase{"a quote left open after a closed one", "\"a\" b \"c,d\n", {{"a b \"c", "d"}}},
        ReadCase{"semicolons", "Tên;SĐT\r\n\"Lan; Út\";0901234567;\n", {{"Tên", "SĐT"}, {"Lan; Út", "0901234567", ""}},
                 Dialect{.sep = ';'}},
        ReadCase{"tabs", "a\tb, c\t\n", {{"a", "b, c", ""}}, Dialect{.sep = '\t'}},
        // quoted cells across line ends
        ReadCase{"LF inside quotes", "\"x\ny\",z\nw\n", {{"x\ny", "z"}, {"w"}}, kQuotedLines},
        ReadCase{"CR LF and lone CR inside quotes", "\"x\r\ny\"\r\n\"p\rq\"\r\n", {{"x\r\ny"}, {"p\rq"}}, kQuotedLines},
        ReadCase{"a lone CR outside quotes ends the record", "a,\"b\rc\"\rd\r", {{"a", "b\rc"}, {"d"}}, kQuotedLines},
        ReadCase{"a cell over three lines", "1,\"a\n\nb\"\n2\n", {{"1", "a\n\nb"}, {"2"}}, kQuotedLines},
        ReadCase{"doubled quote before the line end", "\"a\"\"\nb\"\n", {{"a\"\nb"}}, kQuotedLines},
        ReadCase{"spaces before the opening quote", "  \"a\nb\"  ,c\n", {{"  a\nb  ", "c"}}, kQuotedLines},
        ReadCase{"closed before the file's separator", "\"a\nb\"; c\n", {{"a\nb", " c"}},
                 Dialect{.sep = ';', .quoted_lines = true}},
        // not quite CSV: the line end ends the record, the open quote is a character
        ReadCase{"quote in the middle of a cell", "ab\"c\nd\n", {{"ab\"c"}, {"d"}}, kQuotedLines},
        ReadCase{"quote never closed", "\"abc\ndef\n", {{"\"abc"}, {"def"}}, kQuotedLines},
        ReadCase{"closing quote followed by text", "\"abc\nde\"f\ng\n", {{"\"abc"}, {"de\"f"}, {"g"}}, kQuotedLines},
        ReadCase{"unclosed quote keeps the line's CR out", "x,\"abc\r\ny\r\n", {{"x", "\"abc"}, {"y"}}, kQuotedLines},
        ReadCase{"stray quotes on many lines", "\"a\n\"b\n\"c\n", {{"\"a"}, {"\"b"}, {"\"c"}}, kQuotedLines},
        // where quoted cells run over lines, a quote that opens a cell and one
        // that ends a later line are a quoted cell, as in any CSV
        ReadCase{"ditto marks over lines", "0912345601,\"\n0912345602,\"\n", {{"0912345601", "\n0912345602,"}},
                 kQuotedLines},
        ReadCase{"link list with a stray quote", "https://x/groups/1\"\nhttps://x/groups/2\n",
                 {{"https://x/groups/1\""}, {"https://x/groups/2"}}, kQuotedLines}));

TEST(Records, SourceIsTheRecordWithoutItsLineEnd) {
  struct Case {
    Dialect dialect;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{kQuotedLines, {"sep=,", "\"a\r\nb\",c", "last", "more"}},
                        Case{kLines, {"sep=,", "\"a", "b\",c", "last", "more"}}}) {
    runtime::csv::RecordReader reader("sep=,\r\n\"a\r\nb\",c\r\nlast\rmore", c.dialect);
    runtime::csv::Record rec;
    std::vector<std::string> sources;
    while (reader.next(rec)) sources.emplace_back(rec.source);
    EXPECT_EQ(sources, c.want) << c.dialect.quoted_lines;
  }
}

TEST(Records, TrimmingKeepsWhiteSpaceThatStoodInsideQuotes) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"  plain  ", "plain"},
      {"\" padded \"", " padded "},
      {"  \"\tTab\"  ", "\tTab"},
      {"ab \"c\" ", "ab c"},
      {"\u3000x\u00a0", "x"}, // Unicode white space outside quotes
      {"\"open ", "\"open"},  // a quote left open is a character
  };
  for (const auto& c : cases) {
    runtime::csv::RecordReader reader(c.text);
    runtime::csv::Record rec;
    ASSERT_TRUE(reader.next(rec)) << c.text;
    ASSERT_EQ(rec.cells.size(), 1u) << c.text;
    EXPECT_EQ(runtime::csv::trimmed(rec.cells[0]), c.want) << c.text;
  }
  runtime::csv::RecordReader reader("\"Line\r\n\"  ", kQuotedLines);
  runtime::csv::Record rec;
  ASSERT_TRUE(reader.next(rec));
  EXPECT_EQ(runtime::csv::trimmed(rec.cells.at(0)), "Line\r\n");
}

TEST(Separator, NamedByTheHintOrSeenOnTheFirstLine) {
  struct Case {
    const char* text;
    char want;
  };
  const Case cases[] = {
      {"", ','},
      {"0912345678\n0987654321\n", ','},
      {"a,b\n", ','},
      {"Tên;SĐT\r\nKhách 2;0901234567\r\n", ';'},
      {"Tên\tSĐT\n", '\t'},
      {"a;b,c\n", ','},             // a comma: a comma list
      {"a;b\tc\n", ';'},
      {"\"Lan; Út\"\nx;y\n", ','},  // only the first line counts, outside quotes
      {"\"Anh;Minh\nx\n", ';'},     // a stray quote is a character
      {"\n  \n\rTên;SĐT\r", ';'},   // blank lines before it
      {"sep=;\nTên,SĐT\n", ';'},    // the hint wins
      {"  SEP=|\n", '|'},
      {"sep=\t\na;b\n", '\t'},
      {"sep=\na;b\n", ';'},         // a hint naming nothing: the next line
      {"sep=,", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::csv::separator_of(c.text), c.want) << c.text;
}

} // namespace
