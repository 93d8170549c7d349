// Argument binding texts (CONTRACTS.md "Command arguments").
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.hpp"

namespace {

using runtime::json;
namespace jr = runtime::jr;
namespace args = runtime::args;

// The parse result is used without a check, so the texts passed in have to be valid JSON. Payloads
// that are wrong in shape are fine; broken syntax is not.
json P(std::string_view text) { return *runtime::parse_json(text); }

// These builders only put the wording together. The tests below expect the first two inside the
// third, as the part after the colon.
TEST(Args, Texts) {
  EXPECT_EQ(args::missing_key("list_jobs", "accountId"), "command list_jobs missing required key accountId");
  EXPECT_EQ(args::bytes_payload("save_template", "template"),
            "command save_template expected a value for key template but the IPC call used a bytes payload");
  EXPECT_EQ(args::invalid_args("list_jobs", "limit", "x"), "invalid args `limit` for command `list_jobs`: x");
}

TEST(Args, ContractExample) {
  auto r = args::optional(P(R"({"limit":5.5})"), "list_jobs", "limit", jr::read_i64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `limit` for command `list_jobs`: invalid type: floating point `5.5`, expected i64");
}

struct Case {
  std::string_view payload;
  std::string_view error; // empty: binds
};

// The key must match exactly, including upper and lower case. A payload that isn't an object, such
// as null, a list or a bare string, counts as one without the key. A key that is present with null
// is a different error, about the type, while an empty string is a proper value.
TEST(Args, RequiredString) {
  const Case cases[] = {
      {R"({"accountId":"a1"})", ""},
      {R"({"accountId":""})", ""},
      {R"({"accountId":"a1","other":1})", ""},
      {R"({})", "invalid args `accountId` for command `cmd`: command cmd missing required key accountId"},
      {R"({"accountid":"a1"})", "invalid args `accountId` for command `cmd`: command cmd missing required key accountId"},
      {R"(null)", "invalid args `accountId` for command `cmd`: command cmd missing required key accountId"},
      {R"([1,2])", "invalid args `accountId` for command `cmd`: command cmd missing required key accountId"},
      {R"("accountId")", "invalid args `accountId` for command `cmd`: command cmd missing required key accountId"},
      {R"({"accountId":null})", "invalid args `accountId` for command `cmd`: invalid type: unit value, expected a string"},
      {R"({"accountId":3600})", "invalid args `accountId` for command `cmd`: invalid type: integer `3600`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = args::required(P(c.payload), "cmd", "accountId", jr::read_string);
    // Fixes the type at compile time: a required argument gives the value itself, with no optional
    // around it.
    static_assert(std::is_same_v<decltype(r), runtime::Result<std::string>>);
    if (c.error.empty()) EXPECT_TRUE(r) << c.payload;
    else {
      ASSERT_FALSE(r) << c.payload;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A missing key, a null and a payload that isn't an object all bind as "not given". A value that
// is present still has to fit. The smallest 64-bit integer passes, and one above the largest is
// reported as a bad value, not a bad type. 2e1 is refused although it equals 20, because its
// notation makes it a floating point number.
TEST(Args, OptionalInteger) {
  const Case cases[] = {
      {R"({})", ""},
      {R"({"limit":null})", ""},
      {R"(7)", ""},
      {R"({"limit":-9223372036854775808})", ""},
      {R"({"limit":9223372036854775808})",
       "invalid args `limit` for command `list_jobs`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"limit":2e1})",
       "invalid args `limit` for command `list_jobs`: invalid type: floating point `20.0`, expected i64"},
      {R"({"limit":"5"})",
       "invalid args `limit` for command `list_jobs`: invalid type: string \"5\", expected i64"},
  };
  for (const auto& c : cases) {
    auto r = args::optional<std::int64_t>(P(c.payload), "list_jobs", "limit", jr::read_i64);
    if (c.error.empty()) EXPECT_TRUE(r) << c.payload;
    else {
      ASSERT_FALSE(r) << c.payload;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The answer has two layers: the outer one says whether binding worked, the inner one whether a
  // value was given. Here the first is true and the second empty.
  auto none = args::optional(P("{}"), "list_jobs", "limit", jr::read_i64);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = args::optional(P(R"({"limit":-3})"), "list_jobs", "limit", jr::read_i64);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->value(), -3);
}

TEST(Args, ListOfTexts) {
  // One bad element fails the whole list. The message describes that element but not its position.
  auto r = args::required(P(R"({"ids":["a",1]})"), "run_jobs_now", "ids", jr::read_string_vec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `ids` for command `run_jobs_now`: invalid type: integer `1`, expected a string");
  // An empty object is not taken for an empty list.
  r = args::required(P(R"({"ids":{}})"), "run_jobs_now", "ids", jr::read_string_vec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `ids` for command `run_jobs_now`: invalid type: map, expected a sequence");
  r = args::required(P(R"({"ids":["a","b"]})"), "run_jobs_now", "ids", jr::read_string_vec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
}

// The default of false must not stand in for a field the payload lacks; the test below expects an
// error for {}.
struct Flags {
  bool a = false;
};

TEST(Args, RecordArgument) {
  // The reader pairs a JSON field with a member of Flags. The name given here is what the error
  // text shows after "expected struct", so it need not match the C++ type.
  auto reader = jr::record_reader<Flags>("AppSettings", {jr::field("a", &Flags::a, jr::read_bool)});
  auto r = args::required(P(R"({"settings":null})"), "save_app_settings", "settings", reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `settings` for command `save_app_settings`: invalid type: unit value, expected struct AppSettings");
  r = args::required(P(R"({"settings":{}})"), "save_app_settings", "settings", reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `settings` for command `save_app_settings`: missing field `a`");
  r = args::required(P(R"({"settings":{"a":true}})"), "save_app_settings", "settings", reader);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->a);
}

TEST(Args, BytesPayload) {
  // The body does hold the key, so the refusal below comes from the bytes flag alone and the
  // content isn't consulted.
  json body = P(R"({"accountId":"a1"})");
  auto r = args::required(args::Payload(body, true), "cmd", "accountId", jr::read_string);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `accountId` for command `cmd`: command cmd expected a value for key accountId but the IPC call used a bytes payload");
  // A bytes payload is an error for an optional argument too. It is not treated as "not given",
  // unlike a missing key.
  auto o = args::optional(args::Payload(json(), true), "cmd", "limit", jr::read_i64);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(),
            "invalid args `limit` for command `cmd`: command cmd expected a value for key limit but the IPC call used a bytes payload");
}

} // namespace
