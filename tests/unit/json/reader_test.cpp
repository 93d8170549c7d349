// Table tests of the strict record reader (CONTRACTS.md "Reading JSON into
// records") and of the value descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.hpp"

namespace {

using runtime::json;
using runtime::parse_json;
namespace jr = runtime::jr;

// Pins down the JSON reading layer by feeding literal text through parse_json and comparing values
// and exact error strings. P is the shared entry: it parses text that has to be valid and hands
// the tree to jr::describe, the typed readers or read_record; on a parse failure it records a
// non-fatal failure and returns a null json. The strings build on each other: the words checked
// for describe reappear inside reader errors, and those come back from the record reader without a
// prefix. Field tables tie each record member to its key, its reader and its rule for absence. The
// last tests cover parsing, dumping and conversion between key-sorted and insertion-ordered
// objects.
json P(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? *r : json();
}

// ---- describe

struct DescribeCase {
  // Both views point at string literals, which live as long as the program, so the copies of a
  // case that gtest keeps stay valid.
  std::string_view json_text;
  std::string_view expected;
};

// Holds no state. It lets each row run as a test of its own, so one wrong description does not
// hide the others.
class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, GivesTheReaderWords) {
  const auto& c = GetParam();
  EXPECT_EQ(jr::describe(P(c.json_text)), c.expected) << c.json_text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Describe,
    ::testing::Values(
        DescribeCase{"null", "unit value"},
        DescribeCase{"true", "boolean `true`"},
        DescribeCase{"false", "boolean `false`"},
        DescribeCase{"5", "integer `5`"},
        DescribeCase{"-5", "integer `-5`"},
        DescribeCase{"0", "integer `0`"},
        DescribeCase{"3600", "integer `3600`"},
        DescribeCase{"9223372036854775807", "integer `9223372036854775807`"},
        DescribeCase{"9223372036854775808", "integer `9223372036854775808`"},
        DescribeCase{"18446744073709551615", "integer `18446744073709551615`"},
        DescribeCase{"-9223372036854775808", "integer `-9223372036854775808`"},
        DescribeCase{"5.5", "floating point `5.5`"},
        DescribeCase{"20.0", "floating point `20.0`"},
        DescribeCase{"2e1", "floating point `20.0`"},
        DescribeCase{"1e20", "floating point `100000000000000000000.0`"},
        DescribeCase{"18446744073709551616", "floating point `18446744073709552000.0`"},
        DescribeCase{"-9223372036854775809", "floating point `-9223372036854776000.0`"},
        DescribeCase{"1e-7", "floating point `0.0000001`"},
        DescribeCase{"0.1", "floating point `0.1`"},
        DescribeCase{"-0.0", "floating point `-0.0`"},
        DescribeCase{"-0", "floating point `-0.0`"},
        DescribeCase{"[-0]", "sequence"},
        DescribeCase{"123.456", "floating point `123.456`"},
        DescribeCase{"\"abc\"", "string \"abc\""},
        DescribeCase{"\"\"", "string \"\""},
        DescribeCase{R"("a\"b\\c")", R"(string "a\"b\\c")"},
        DescribeCase{R"("\u0000\t\r\n")", R"(string "\0\t\r\n")"},
        DescribeCase{R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
        DescribeCase{"\"it's\"", "string \"it's\""},
        DescribeCase{"\"e\xCC\x81\"", R"(string "e\u{301}")"},           // combining acute
        DescribeCase{"\"a\xC2\xA0" "b\"", R"(string "a\u{a0}b")"},        // no-break space
        DescribeCase{"\"\xEF\xBB\xBFx\"", R"(string "\u{feff}x")"},       // BOM (Cf)
        DescribeCase{"\"\xE2\x80\xA8\"", R"(string "\u{2028}")"},         // line separator
        DescribeCase{"\"\xE3\x80\x80\"", R"(string "\u{3000}")"},         // ideographic space
        DescribeCase{"\"\xE2\x80\x8B\"", R"(string "\u{200b}")"},         // zero width space (Cf)
        DescribeCase{"\"\xEE\x80\x80\"", R"(string "\u{e000}")"},         // private use
        DescribeCase{"\"Vi\xE1\xBB\x87t Nam\"", "string \"Vi\xE1\xBB\x87t Nam\""}, // precomposed: kept
        DescribeCase{"\"\xF0\x9F\x98\x80\"", "string \"\xF0\x9F\x98\x80\""},       // emoji kept
        DescribeCase{"\"a b\"", "string \"a b\""},
        DescribeCase{"[]", "sequence"},
        DescribeCase{"[1,2]", "sequence"},
        DescribeCase{"{}", "map"},
        DescribeCase{"{\"a\":1}", "map"}));

// The result holds the shortest digits that read back as the same double, written without an
// exponent and with .0 added to whole values. For 18446744073709551616 the digits
// 18446744073709552 are enough, and three zeros fill the remaining places before the point.
TEST(FormatFloat, ShortestDigitsPositional) {
  EXPECT_EQ(jr::format_float(5.5), "5.5");
  EXPECT_EQ(jr::format_float(20.0), "20.0");
  EXPECT_EQ(jr::format_float(18446744073709551616.0), "18446744073709552000.0");
  EXPECT_EQ(jr::format_float(1e-7), "0.0000001");
  // Minus zero and zero compare equal as doubles, so the sign has to come from the sign bit. A
  // test such as value < 0 would lose it here.
  EXPECT_EQ(jr::format_float(-0.0), "-0.0");
  EXPECT_EQ(jr::format_float(0.0), "0.0");
  EXPECT_EQ(jr::format_float(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(jr::format_float(-2.5e-3), "-0.0025");
  EXPECT_EQ(jr::format_float(123456789.0), "123456789.0");
  // The positional form gets long at the extremes: 1.5e300 has 301 digits before the point, and
  // 5e-324, the smallest positive double, has 323 zeros between the point and its 5. A short fixed
  // buffer would hold neither.
  EXPECT_EQ(jr::format_float(1.5e300), "15" + std::string(299, '0') + ".0");
  EXPECT_EQ(jr::format_float(5e-324), "0." + std::string(323, '0') + "5");
}

// ---- value readers

struct ValueCase {
  std::string_view json_text;
  std::string_view error; // empty: reads
};

// Runs one row: parses the text, applies the reader and compares the whole error. For an empty
// expected error only success is checked, so tests that care about the value add their own EXPECT.
// The ASSERT leaves just this function, so a caller's loop goes on with the next row.
template <class F>
void check(const ValueCase& c, F reader) {
  auto r = reader(P(c.json_text));
  if (c.error.empty()) {
    EXPECT_TRUE(r.has_value()) << c.json_text << ": " << (r ? "" : r.error());
  } else {
    ASSERT_FALSE(r.has_value()) << c.json_text;
    EXPECT_EQ(r.error(), c.error) << c.json_text;
  }
}

// The wording depends on how the number was stored. An integer that i64 cannot hold is an `invalid
// value`; anything stored as a float is an `invalid type`, even when it is whole. So
// 9223372036854775808, which still fits an unsigned 64-bit integer, gives the first, and
// 18446744073709551616, which fits neither kind, gives the second.
TEST(ReadI64, Table) {
  const ValueCase cases[] = {
      {"0", ""},
      {"-5", ""},
      {"9223372036854775807", ""},
      {"-9223372036854775808", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"20.0", "invalid type: floating point `20.0`, expected i64"},
      {"2e1", "invalid type: floating point `20.0`, expected i64"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected i64"},
      {"5.5", "invalid type: floating point `5.5`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64"},
      {"null", "invalid type: unit value, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"[5]", "invalid type: sequence, expected i64"},
      {"{\"a\":5}", "invalid type: map, expected i64"},
  };
  for (const auto& c : cases) check(c, jr::read_i64);
  // The table shows only that the two limits are accepted. These lines show that they also arrive
  // unchanged and with the right sign.
  EXPECT_EQ(*jr::read_i64(P("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(*jr::read_i64(P("-9223372036854775808")), INT64_MIN);
}

// A negative integer is the right kind of value outside the range, so -1 is an `invalid value`,
// while 1.5 and null are the wrong type.
TEST(ReadU64, Table) {
  const ValueCase cases[] = {
      {"0", ""},
      {"18446744073709551615", ""},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"null", "invalid type: unit value, expected u64"},
  };
  for (const auto& c : cases) check(c, jr::read_u64);
  // This value is above INT64_MAX, so a reader that went through a signed 64-bit integer on the
  // way could not return it unchanged.
  EXPECT_EQ(*jr::read_u64(P("18446744073709551615")), UINT64_MAX);
}

// The narrow readers refuse what does not fit instead of wrapping: cut down to 32 bits, 2147483648
// would turn into -2147483648 and 4294967296 into 0. The error names the narrow type, not the
// 64-bit one.
TEST(ReadI32U32, Ranges) {
  check({"2147483647", ""}, jr::read_i32);
  check({"2147483648", "invalid value: integer `2147483648`, expected i32"}, jr::read_i32);
  check({"-2147483649", "invalid value: integer `-2147483649`, expected i32"}, jr::read_i32);
  check({"4294967295", ""}, jr::read_u32);
  check({"4294967296", "invalid value: integer `4294967296`, expected u32"}, jr::read_u32);
  check({"-1", "invalid value: integer `-1`, expected u32"}, jr::read_u32);
}

// Integers are accepted here and widened, 5 to 5.0. The reverse does not hold: the integer readers
// refuse 20.0.
TEST(ReadF64, AnyNumber) {
  EXPECT_EQ(*jr::read_f64(P("5")), 5.0);
  EXPECT_EQ(*jr::read_f64(P("-5")), -5.0);
  EXPECT_EQ(*jr::read_f64(P("2.5")), 2.5);
  check({"\"x\"", "invalid type: string \"x\", expected f64"}, jr::read_f64);
}

// Nothing is converted to a string, neither numbers nor booleans. An empty string is a real value
// and reads, unlike null.
TEST(ReadString, Table) {
  const ValueCase cases[] = {
      {"\"\"", ""},
      {"\"abc\"", ""},
      {"3600", "invalid type: integer `3600`, expected a string"},
      {"null", "invalid type: unit value, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"20.0", "invalid type: floating point `20.0`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) check(c, jr::read_string);
}

// Numbers and quoted words do not count as booleans. The rows with a combining accent and a
// no-break space check that the escaping done by describe also reaches the errors of a reader.
TEST(ReadBool, Table) {
  const ValueCase cases[] = {
      {"true", ""},
      {"false", ""},
      {"1", "invalid type: integer `1`, expected a boolean"},
      {"0", "invalid type: integer `0`, expected a boolean"},
      {"\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"\"e\xCC\x81\"", "invalid type: string \"e\\u{301}\", expected a boolean"},
      {"\"\xC2\xA0\"", "invalid type: string \"\\u{a0}\", expected a boolean"},
      {"null", "invalid type: unit value, expected a boolean"},
  };
  for (const auto& c : cases) check(c, jr::read_bool);
}

// Elements are read in order and reading stops at the first bad one: in ["a",1,null] the error is
// about 1 and null is not mentioned. The error carries no index. A single string is not taken as a
// list of one.
TEST(ReadVec, FailsAtFirstElement) {
  check({"[\"a\",\"b\"]", ""}, jr::read_string_vec);
  check({"[]", ""}, jr::read_string_vec);
  check({"[\"a\",1,null]", "invalid type: integer `1`, expected a string"}, jr::read_string_vec);
  check({"null", "invalid type: unit value, expected a sequence"}, jr::read_string_vec);
  check({"\"a\"", "invalid type: string \"a\", expected a sequence"}, jr::read_string_vec);
  check({"{}", "invalid type: map, expected a sequence"}, jr::read_string_vec);
}

// Null becomes an empty optional and other values go to the inner reader, whose error comes back
// unchanged. The result has two layers, the outer for success and the inner for presence, which is
// why the value is reached with two stars.
TEST(ReadOpt, NullIsNone) {
  auto r = jr::read_opt<std::int64_t>(P("null"), jr::read_i64);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  r = jr::read_opt<std::int64_t>(P("7"), jr::read_i64);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, 7);
  r = jr::read_opt<std::int64_t>(P("7.5"), jr::read_i64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: floating point `7.5`, expected i64");
}

// ---- records

struct AppSettings {
  // The initial false values do not act as defaults when reading: the field table makes all four
  // members required, so a successful read has set each of them.
  bool notifications = false;
  bool close_to_tray = false;
  bool prevent_sleep = false;
  bool autostart = false;
};

// The table is built on the first call and then shared, so the returned reference stays valid for
// later readers. The order of the entries matters: it is the element order of the positional form
// and the order in which missing keys are reported.
const jr::Fields<AppSettings>& app_fields() {
  static const jr::Fields<AppSettings> f = {
      jr::field("notifications", &AppSettings::notifications, jr::read_bool),
      jr::field("closeToTray", &AppSettings::close_to_tray, jr::read_bool),
      jr::field("preventSleep", &AppSettings::prevent_sleep, jr::read_bool),
      jr::field("autostart", &AppSettings::autostart, jr::read_bool),
  };
  return f;
}

runtime::Result<AppSettings> read_app(std::string_view text) {
  return jr::read_record(P(text), "AppSettings", app_fields());
}

// A record with every kind of field: required, defaulted, optional without
// default (needs an element in positional form), optional that needs none.
struct Msg {
  std::string id;
  std::optional<std::string> cli;  // optional, no element needed
  std::optional<std::int64_t> ts;  // optional, needs an element
  // The -1 differs from the table's default of 3 on purpose of detection: a reader that left the
  // member untouched when the key is absent would show -1 instead of 3.
  std::int64_t count = -1;         // default 3, no element needed
  std::string kind;                // required
  std::vector<std::string> tags;   // default empty
};

// The helper chosen for a field decides what absence means: field reports an error, field_opt
// leaves the optional empty and field_or stores the given fallback. needs_element touches only the
// positional form: ts must then have an element, though null will do, while an object may still
// leave the key out.
const jr::Fields<Msg>& msg_fields() {
  static const jr::Fields<Msg> f = {
      jr::field("msgId", &Msg::id, jr::read_string),
      jr::field_opt("cliMsgId", &Msg::cli, jr::read_string),
      jr::needs_element(jr::field_opt("ts", &Msg::ts, jr::read_i64)),
      jr::field_or("count", &Msg::count, jr::read_i64, std::int64_t{3}),
      jr::field("kind", &Msg::kind, jr::read_string),
      jr::field_or("tags", &Msg::tags, jr::read_string_vec, std::vector<std::string>{}),
  };
  return f;
}

// The name given here is used for the error text and need not match the C++ type: a Msg is
// reported as struct ExportMessage.
runtime::Result<Msg> read_msg(std::string_view text) {
  return jr::read_record(P(text), "ExportMessage", msg_fields());
}

struct RecordCase {
  std::string_view json_text;
  std::string_view error; // empty: reads
};

// Too short and too long arrays are worded differently. A short one names the struct and how many
// elements it has; a long one gives the length of the whole array, so six elements report 6
// although the fifth is already one too many.
TEST(AppSettingsRecord, Table) {
  const RecordCase cases[] = {
      {R"({"notifications":true,"closeToTray":false,"preventSleep":true,"autostart":false})", ""},
      // missing field, reported only after every present key passed
      {R"({"notifications":true,"closeToTray":false,"preventSleep":true})", "missing field `autostart`"},
      {"{}", "missing field `notifications`"},
      {R"({"autostart":true})", "missing field `notifications`"},
      // declared order among missing fields
      {R"({"notifications":true,"autostart":true})", "missing field `closeToTray`"},
      // a present key's fault comes before any missing key
      {R"({"preventSleep":1})", "invalid type: integer `1`, expected a boolean"},
      // smallest key first (byte order: autostart < closeToTray < notifications < preventSleep)
      {R"({"preventSleep":1,"notifications":2,"closeToTray":3,"autostart":4})",
       "invalid type: integer `4`, expected a boolean"},
      {R"({"preventSleep":1,"notifications":2,"closeToTray":3})",
       "invalid type: integer `3`, expected a boolean"},
      // null is never missing
      {R"({"notifications":null,"closeToTray":false,"preventSleep":true,"autostart":false})",
       "invalid type: unit value, expected a boolean"},
      {R"({"notifications":null})", "invalid type: unit value, expected a boolean"},
      // unknown keys skipped, whatever their value; keys are case-sensitive
      {R"({"notifications":true,"closeToTray":false,"preventSleep":true,"autostart":false,"x":null,"Autostart":1})", ""},
      {R"({"Notifications":true,"closeToTray":false,"preventSleep":true,"autostart":false})",
       "missing field `notifications`"},
      // positional form
      {"[true,false,true,false]", ""},
      {"[true,false,true]", "invalid length 3, expected struct AppSettings with 4 elements"},
      {"[]", "invalid length 0, expected struct AppSettings with 4 elements"},
      {"[true,false,true,false,true]", "invalid length 5, expected fewer elements in array"},
      {"[true,false,true,false,true,1]", "invalid length 6, expected fewer elements in array"},
      // an element's fault comes before the length
      {"[true,false,1,false,true]", "invalid type: integer `1`, expected a boolean"},
      // any other value
      {"null", "invalid type: unit value, expected struct AppSettings"},
      {"true", "invalid type: boolean `true`, expected struct AppSettings"},
      {"3600", "invalid type: integer `3600`, expected struct AppSettings"},
      {"20.0", "invalid type: floating point `20.0`, expected struct AppSettings"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto r = read_app(c.json_text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json_text << ": " << (r ? "" : r.error());
    } else {
      // Unlike in check, the loop sits in the test body, so a row that is wrongly accepted ends
      // the whole test and later rows do not run.
      ASSERT_FALSE(r.has_value()) << c.json_text;
      EXPECT_EQ(r.error(), c.error) << c.json_text;
    }
  }
}

TEST(AppSettingsRecord, ValuesRead) {
  auto r = read_app(R"({"notifications":true,"closeToTray":false,"preventSleep":true,"autostart":true})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->notifications);
  EXPECT_FALSE(r->close_to_tray);
  EXPECT_TRUE(r->prevent_sleep);
  EXPECT_TRUE(r->autostart);
  // Array elements go to members by their place in the field table. Neighbouring values differ in
  // this input, so a shift by one place would show in the checks below.
  r = read_app("[false,true,false,true]");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->notifications);
  EXPECT_TRUE(r->close_to_tray);
  EXPECT_FALSE(r->prevent_sleep);
  EXPECT_TRUE(r->autostart);
}

// Repeats collapse to the last value while the text is parsed, before the record reader sees the
// object. So the leading 1 for notifications causes no error, and in the second input the good
// true is gone and the "x" that replaced it fails.
TEST(Record, RepeatedKeyReadOnceWithLastValue) {
  auto r = read_app(
      R"({"notifications":1,"notifications":true,"closeToTray":false,"preventSleep":true,"autostart":false,"autostart":true})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->notifications);
  EXPECT_TRUE(r->autostart);
  auto bad = read_app(
      R"({"notifications":true,"notifications":"x","closeToTray":false,"preventSleep":true,"autostart":false})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected a boolean");
}

// A short array is filled up from the defaults until a place needs an element, and the length
// reported is the index of that place, not the size of the array. For ["m"], place 1 (cliMsgId)
// becomes none and place 2 (ts) needs an element, so the error says 2. For ["m","c",5], place 3
// (count) takes its default and place 4 (kind) stops the read with 4.
TEST(MsgRecord, Table) {
  // Null and absence differ for fields with a fallback: leaving out count or tags gives the
  // default, but null goes to the reader and is refused. Only the optional fields, ts and
  // cliMsgId, take null as none.
  const RecordCase cases[] = {
      {R"({"msgId":"m","kind":"text"})", ""},
      {R"({"msgId":"m","kind":"text","ts":null,"cliMsgId":null})", ""},
      {R"({"msgId":"m"})", "missing field `kind`"},
      {R"({"kind":"text"})", "missing field `msgId`"},
      {R"({"msgId":"m","kind":"text","ts":20.0})", "invalid type: floating point `20.0`, expected i64"},
      {R"({"msgId":"m","kind":"text","ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"msgId":"m","kind":"text","count":null})", "invalid type: unit value, expected i64"},
      {R"({"msgId":"m","kind":"text","tags":null})", "invalid type: unit value, expected a sequence"},
      {R"({"msgId":"m","kind":"text","tags":["a",2]})", "invalid type: integer `2`, expected a string"},
      // cliMsgId < count < kind < msgId < tags < ts
      {R"({"ts":"x","msgId":1,"kind":2,"cliMsgId":3})", "invalid type: integer `3`, expected a string"},
      {R"({"ts":"x","msgId":1,"kind":2})", "invalid type: integer `2`, expected a string"},
      {R"({"ts":"x","tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"ts":"x"})", "invalid type: string \"x\", expected i64"},
      // positional: msgId(0) needs, cliMsgId(1) none, ts(2) needs, count(3) none, kind(4) needs, tags(5) none
      {R"(["m",null,5,7,"text",["a"]])", ""},
      {R"(["m",null,5,7,"text"])", ""},
      {R"(["m","c",5,7])", "invalid length 4, expected struct ExportMessage with 6 elements"},
      {R"(["m","c",5])", "invalid length 4, expected struct ExportMessage with 6 elements"},
      {R"(["m"])", "invalid length 2, expected struct ExportMessage with 6 elements"},
      {R"(["m","c"])", "invalid length 2, expected struct ExportMessage with 6 elements"},
      {R"([])", "invalid length 0, expected struct ExportMessage with 6 elements"},
      {R"(["m",null,null,null,"text"])", "invalid type: unit value, expected i64"},
      {R"(["m",null,null,7,"text",[],1])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_msg(c.json_text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.json_text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.json_text;
      EXPECT_EQ(r.error(), c.error) << c.json_text;
    }
  }
}

TEST(MsgRecord, DefaultsAndNone) {
  // The unknown key holds a nested object here, which is skipped whole whatever its depth.
  auto r = read_msg(R"({"msgId":"m","kind":"text","extra":{"deep":[1,2]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "m");
  EXPECT_EQ(r->kind, "text");
  EXPECT_FALSE(r->cli);
  EXPECT_FALSE(r->ts);
  EXPECT_EQ(r->count, 3);
  EXPECT_TRUE(r->tags.empty());

  r = read_msg(R"({"msgId":"m","kind":"k","cliMsgId":"c","ts":-4,"count":9,"tags":["x","y"]})");
  ASSERT_TRUE(r);
  // An empty optional never equals a plain value, so these comparisons check presence as well.
  EXPECT_EQ(r->cli, "c");
  EXPECT_EQ(r->ts, -4);
  EXPECT_EQ(r->count, 9);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));

  // The fourth element is there but null, so count does not fall back to 3: its reader gets the
  // null and refuses it. A default helps only where the array has ended.
  r = read_msg(R"(["m","c",5,null,"text"])");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: unit value, expected i64");

  // Five elements end just before tags, which needs none, so the read succeeds with an empty list.
  r = read_msg(R"(["m","c",5,8,"text"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cli, "c");
  EXPECT_EQ(r->ts, 5);
  EXPECT_EQ(r->count, 8);
  EXPECT_TRUE(r->tags.empty());
}

// Nested records and lists of records.
struct Export {
  std::string name;
  std::vector<Msg> messages;
  std::optional<AppSettings> settings;
};

// record_reader binds a name and a field table into a reader for one value, so a record can stand
// wherever a plain reader can. A fault at any depth becomes the result of the outer read, in the
// inner record's words and without a path, and no partly filled Export comes back.
TEST(NestedRecord, FailsAsAWhole) {
  auto msg = jr::record_reader<Msg>("ExportMessage", msg_fields());
  auto app = jr::record_reader<AppSettings>("AppSettings", app_fields());
  // The messages lambda holds its own copy of msg, but read below refers to this table, so the
  // table has to outlive every call to read.
  const jr::Fields<Export> fields = {
      jr::field("name", &Export::name, jr::read_string),
      jr::field("messages", &Export::messages,
                [msg](const json& v) { return jr::read_vec<Msg>(v, msg); }),
      jr::field_opt("settings", &Export::settings, app),
  };
  auto read = [&](std::string_view t) { return jr::read_record(P(t), "BridgeExport", fields); };

  // Each element chooses its own form: the first message is an object, the second an array. The
  // array gives id b, no cli, ts 1, count 2 and kind k, with tags left at its default.
  auto ok = read(R"({"name":"n","messages":[{"msgId":"a","kind":"k"},["b",null,1,2,"k"]]})");
  ASSERT_TRUE(ok) << ok.error();
  // Indexing a vector past its end is undefined, so the size has to hold before messages[1] is
  // touched.
  ASSERT_EQ(ok->messages.size(), 2u);
  EXPECT_EQ(ok->messages[1].id, "b");
  EXPECT_FALSE(ok->settings);

  auto r = read(R"({"name":"n","messages":[{"msgId":"a","kind":"k"},{"msgId":"b"}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `kind`");

  // A null element is not skipped or turned into an empty message; it fails the whole list.
  r = read(R"({"name":"n","messages":[null]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: unit value, expected struct ExportMessage");

  // Optional means that the value may be absent or null. A value that is present must still read
  // in full, so a short settings array is an error and does not become none.
  r = read(R"({"name":"n","messages":[],"settings":[true]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 1, expected struct AppSettings with 4 elements");

  r = read("null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: unit value, expected struct BridgeExport");
}

struct One {
  std::int64_t n = 0;
};

// The wording follows the number of fields: `1 element` here, against `4 elements` and `6
// elements` in the tables above.
TEST(Record, SingularElementWording) {
  const jr::Fields<One> fields = {jr::field("n", &One::n, jr::read_i64)};
  auto r = jr::read_record(P("[]"), "One", fields);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 0, expected struct One with 1 element");
}

// ---- parse, dump, flavours

TEST(ParseJson, Basics) {
  // White space may surround the single value, but other text after it is an error, as the next
  // case shows.
  EXPECT_TRUE(parse_json(" \t\r\n{\"a\":1} \n"));
  auto bad = parse_json("{\"a\":1} x");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  // nlohmann/json starts its exception messages with a bracketed tag. Callers should see only the
  // plain reason, so the tag must be gone while some text remains.
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos) << bad.error();
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json("{\"a\":}"));
  EXPECT_FALSE(parse_json("\"\xFF\""));  // invalid UTF-8 in a string
  // The largest double is about 1.8e308, so this number is out of range and is refused instead of
  // being read as infinity.
  EXPECT_FALSE(parse_json("1e400"));
}

// The last value wins at every depth, and an object keeps one entry per key, so three members with
// a repeated name give size 2. A trailing null also wins: it replaces the earlier number.
TEST(ParseJson, RepeatedKeyKeepsLast) {
  auto j = P(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["a"], 3);
  auto nested = P(R"({"o":{"k":"x","k":"y"},"o2":[{"z":1,"z":null}]})");
  EXPECT_EQ(nested["o"]["k"], "y");
  EXPECT_TRUE(nested["o2"][0]["z"].is_null());
}

// Minus zero is read as a float to keep its sign, but that must not make bad numbers valid.
// Putting -0.0 blindly in place of -0 would turn -01 into -0.01 and -05e1 into -0.05e1, both of
// which parse.
TEST(ParseJson, NegativeZeroRewriteKeepsSyntaxErrors) {
  EXPECT_FALSE(parse_json("-01"));
  EXPECT_FALSE(parse_json("[-05e1]"));
  EXPECT_FALSE(parse_json("-"));
  // The elements put a space, a comma, a fraction, an exponent and a closing bracket after -0,
  // since the character that follows decides whether the number is already a float.
  auto j = P("[-0 , -0.5,-0e1,-0E1,-0]");
  for (const auto& e : j) EXPECT_TRUE(e.is_number_float()) << e;
}

// Text inside quotes must stay as it is, so finding the end of a string has to follow escapes. In
// "x\"-0" the escaped quote does not end the string. In "\\" the backslash is itself escaped, so
// the next quote does end it and the later -0 is a number again.
TEST(ParseJson, NegativeZeroOnlyOutsideStrings) {
  auto j = P(R"({"s":"x\"-0","t":-0,"u":0,"v":-0e0,"w":"\\","x":-0})");
  EXPECT_EQ(j["s"], "x\"-0");
  EXPECT_TRUE(j["t"].is_number_float());
  // Comparing with -0.0 would also pass for plain zero, since the two are equal; only the sign bit
  // tells them apart.
  EXPECT_TRUE(std::signbit(j["t"].get<double>()));
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_TRUE(j["v"].is_number_float());
  EXPECT_EQ(j["w"], "\\");
  EXPECT_TRUE(j["x"].is_number_float());
  EXPECT_EQ(runtime::dump(P("-0")), "-0.0");
}

TEST(Dump, CompactUtf8NeverThrows) {
  runtime::ojson o;
  o["b"] = "Việt";
  o["a"] = nullptr;
  o["n"] = 5;
  EXPECT_EQ(runtime::dump(o), "{\"b\":\"Việt\",\"a\":null,\"n\":5}");
  // The byte FF cannot occur in UTF-8, and dump writes U+FFFD in its place. The literal is split
  // because b is a hex digit and would otherwise become part of the escape.
  json bad = std::string("a\xFF" "b");
  EXPECT_EQ(runtime::dump(bad), "\"a\xEF\xBF\xBD" "b\"");
  json badkey = json::object();
  badkey[std::string("k\xC3")] = 1;
  // C3 opens a two-byte sequence whose second byte is absent. For a broken key only the lack of an
  // exception is checked, not the text.
  EXPECT_NO_THROW((void)runtime::dump(badkey));
  EXPECT_EQ(runtime::dump(json("\n\"\x01")), "\"\\n\\\"\\u0001\"");
}

// A json sorts its keys and an ojson keeps insertion order. The z before a in the text is already
// lost once j is parsed, so to_ordered can only carry over the sorted order.
TEST(Flavours, RoundTrip) {
  auto j = P(R"({"z":1,"a":{"y":[1,{"q":null,"b":true}],"b":"s"}})");
  runtime::ojson o = runtime::to_ordered(j);
  EXPECT_EQ(runtime::dump(o), R"({"a":{"b":"s","y":[1,{"b":true,"q":null}]},"z":1})");
  runtime::ojson w;
  w["z"] = 1;
  // An empty optional is written as null, so the key stays in the output.
  w["a"] = runtime::jw::opt(std::optional<int>{});
  w["m"] = runtime::jw::opt(std::optional<std::string>{"x"});
  EXPECT_EQ(runtime::dump(w), R"({"z":1,"a":null,"m":"x"})");
  EXPECT_EQ(runtime::dump(runtime::to_sorted(w)), R"({"a":null,"m":"x","z":1})");
}

} // namespace
