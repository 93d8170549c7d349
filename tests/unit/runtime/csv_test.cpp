// Reading CSV text into records: quoted cells across line ends, and the
// line-by-line reading that files which are not quite CSV keep.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/csv.hpp"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The records of a text, each as its cells' texts.
Rows read_all(std::string_view text) {
  runtime::csv::RecordReader reader(text);
  runtime::csv::Record rec;
  Rows out;
  while (reader.next(rec)) {
    auto& row = out.emplace_back();
    for (const auto& c : rec.cells) row.push_back(c.text);
  }
  return out;
}

struct ReadCase {
  const char* what;
  std::string text;
  Rows want;
};

class Records : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Records, Table) { EXPECT_EQ(read_all(GetParam().text), GetParam().want) << GetParam().what; }

INSTANTIATE_TEST_SUITE_P(
    Table, Records,
    ::testing::Values(
        ReadCase{"nothing", "", {}},
        ReadCase{"lines at LF, one CR dropped, none after the last", "a,b\r\nc\n", {{"a", "b"}, {"c"}}},
        ReadCase{"a last line without its end", "a\nb", {{"a"}, {"b"}}},
        ReadCase{"blank lines are records", "a\n\n \n", {{"a"}, {""}, {" "}}},
        ReadCase{"LF inside quotes", "\"x\ny\",z\nw\n", {{"x\ny", "z"}, {"w"}}},
        ReadCase{"CR LF and lone CR inside quotes", "\"x\r\ny\"\r\n\"p\rq\"\r\n", {{"x\r\ny"}, {"p\rq"}}},
        ReadCase{"a cell over three lines", "1,\"a\n\nb\"\n2\n", {{"1", "a\n\nb"}, {"2"}}},
        ReadCase{"doubled quote before the line end", "\"a\"\"\nb\"\n", {{"a\"\nb"}}},
        ReadCase{"spaces before the opening quote", "  \"a\nb\"  ,c\n", {{"  a\nb  ", "c"}}},
        ReadCase{"comma and quotes in a quoted cell", "\"say \"\"hi\"\", x\",y\n", {{"say \"hi\", x", "y"}}},
        // not quite CSV: the line end ends the record as it always did
        ReadCase{"quote in the middle of a cell", "ab\"c\nd\n", {{"abc"}, {"d"}}},
        ReadCase{"quote never closed", "\"abc\ndef\n", {{"abc"}, {"def"}}},
        ReadCase{"closing quote followed by text", "\"abc\nde\"f\ng\n", {{"abc"}, {"def"}, {"g"}}},
        ReadCase{"unclosed quote keeps the line's CR out", "x,\"abc\r\ny\r\n", {{"x", "abc"}, {"y"}}},
        ReadCase{"stray quotes on many lines", "\"a\n\"b\n\"c\n", {{"a"}, {"b"}, {"c"}}},
        ReadCase{"link list with a stray quote", "https://x/groups/1\"\nhttps://x/groups/2\n",
                 {{"https://x/groups/1"}, {"https://x/groups/2"}}}));

TEST(Records, SourceIsTheRecordWithoutItsLineEnd) {
  runtime::csv::RecordReader reader("sep=,\r\n\"a\r\nb\",c\r\nlast");
  runtime::csv::Record rec;
  std::vector<std::string> sources;
  while (reader.next(rec)) sources.emplace_back(rec.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"sep=,", "\"a\r\nb\",c", "last"}));
}

TEST(Records, TrimmingKeepsWhiteSpaceThatStoodInsideQuotes) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"  plain  ", "plain"},
      {"\" padded \"", " padded "},
      {"  \"\tTab\"  ", "\tTab"},
      {"\"Line\r\n\"  ", "Line\r\n"},
      {"ab \"c\" ", "ab c"},
      {"\u3000x\u00a0", "x"}, // Unicode white space outside quotes
      {"\"open ", "open "},  // a quote left open runs to the end of the cell
  };
  for (const auto& c : cases) {
    runtime::csv::RecordReader reader(c.text);
    runtime::csv::Record rec;
    ASSERT_TRUE(reader.next(rec)) << c.text;
    ASSERT_EQ(rec.cells.size(), 1u) << c.text;
    EXPECT_EQ(runtime::csv::trimmed(rec.cells[0]), c.want) << c.text;
  }
}

} // namespace
