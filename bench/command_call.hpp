#pragma once
// Benchmarks that time a command as the window sees it: through the
// dispatcher, from the call to its answer text, whichever thread answers.
#include <sys/resource.h>

#include <future>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "lib/api.hpp"
#include "runtime/json.hpp"

namespace bench {

inline lib::Answer call_command(app::AppState& state, std::string cmd, runtime::json args) {
  std::promise<lib::Answer> answered;
  auto answer = answered.get_future();
  lib::invoke_handler(state, {std::move(cmd), std::move(args), false, "ui"},
                      [&answered](lib::Answer a) { answered.set_value(std::move(a)); });
  return answer.get();
}

// Processor time of the whole process (every thread) so far, in seconds:
// beside the wall time, a figure that the other work of a busy machine
// changes less.
inline double process_cpu_secs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// A phone list of `n` distinct numbers, one per line: ascending, as a list
// generated or sorted in a spreadsheet comes, or scattered, in no particular
// order (a multiplier coprime with 10^8 walks the eight digits after "09").
// The queue's index of people grows at its end for the one and at random
// places for the other, which costs the database more.
enum class PhoneOrder { Ascending, Scattered };

template <class Out>
void write_phone_lines(Out& out, std::uint64_t n, PhoneOrder order = PhoneOrder::Scattered,
                       std::string_view line_end = "\n") {
  std::string line;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t v = order == PhoneOrder::Scattered ? (i * 7919 + 12345) % 100000000 : 10000000 + i;
    line = std::to_string(v);
    out << "09" << std::string(8 - line.size(), '0') << line << line_end;
  }
}

} // namespace bench
