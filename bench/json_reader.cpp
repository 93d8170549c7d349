// Throughput of the strict record reader and of the text helpers on
// page-sized payloads.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/json.hpp"
#include "runtime/text.hpp"

namespace {

namespace jr = runtime::jr;

// Builds a JSON array of small records as text and times two stages apart: parsing the text into a
// value, and reading an already parsed value into Item objects through a field table. A third run
// feeds a long phone list to the import text decoder. Inputs are made before each timed loop, so
// building them is not measured.
struct Item {
  std::string id;
  std::string name;
  std::optional<std::string> avatar;
  std::int64_t unread = 0;
  bool pinned = false;
};

// The table is a function-local static, built on the first call and shared by reference
// afterwards. The payload's "extra" object has no entry here, so each record also carries a key
// the table does not list.
const jr::Fields<Item>& item_fields() {
  static const jr::Fields<Item> f = {
      jr::field("id", &Item::id, jr::read_string),
      jr::field("name", &Item::name, jr::read_string),
      jr::field_opt("avatar", &Item::avatar, jr::read_string),
      jr::field_or("unread", &Item::unread, jr::read_i64, std::int64_t{0}),
      jr::field_or("pinned", &Item::pinned, jr::read_bool, false),
  };
  return f;
}

std::string payload(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    // Comma before each element but the first, so n = 0 gives "[]" and the text stays valid JSON.
    if (i) s += ',';
    s += R"({"id":"u)" + std::to_string(i) + R"(","name":"Nguyễn Văn )" + std::to_string(i) +
         R"(","avatar":"https://example.invalid/a.jpg","unread":3,"pinned":false,"extra":{"x":[1,2,3]}})";
  }
  return s + "]";
}

void BM_ReadRecords(benchmark::State& state) {
  // Parsed once, outside the loop, so the figure covers record reading alone.
  auto v = *runtime::parse_json(payload(static_cast<int>(state.range(0))));
  auto reader = jr::record_reader<Item>("RawThread", item_fields());
  for (auto _ : state) {
    auto r = jr::read_vec<Item>(v, reader);
    benchmark::DoNotOptimize(r);
  }
  // Counts records, not arrays: at Arg(2000) one iteration adds 2000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadRecords)->Arg(100)->Arg(2000);

void BM_ParseJson(benchmark::State& state) {
  auto text = payload(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(runtime::parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJson)->Arg(2000);

void BM_DecodeLossy(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "0912345678,Nguyễn Văn A\r\n";
  // 0xFF cannot occur in valid UTF-8, and at the very end it is met only after all 10,000
  // well-formed lines.
  text += "\xFF";
  for (auto _ : state) benchmark::DoNotOptimize(runtime::text::import_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeLossy);

} // namespace
