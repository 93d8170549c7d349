// Reading a phone list of 100,000 lines.
#include <string>

#include <benchmark/benchmark.h>

#include "phones/phones.hpp"

namespace {

void BM_ParsePhoneList100k(benchmark::State& st) {
  std::string text = "\xEF\xBB\xBFSố điện thoại,Họ và tên,Ghi chú\r\n";
  for (int i = 0; i < 100000; ++i) {
    const int n = 12345678 + i;
    switch (i % 4) {
      case 0: text += "09" + std::to_string(n) + ",Nguyễn Văn " + std::to_string(i) + ",khách cũ\r\n"; break;
      case 1: text += "+84 9" + std::to_string(n) + ",\"Trần, Thị\",\r\n"; break;
      case 2: text += "'09" + std::to_string(n) + "',Lê " + std::to_string(i) + "\r\n"; break;
      default: text += "abc" + std::to_string(i) + ",x\r\n"; break;
    }
  }
  std::size_t entries = 0;
  for (auto _ : st) {
    auto r = phones::parse_phone_list(text);
    entries = r ? r->entries.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  st.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_ParsePhoneList100k)->Unit(benchmark::kMillisecond);

} // namespace
