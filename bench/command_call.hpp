#pragma once
// Benchmarks that time a command as the window sees it: through the
// dispatcher, from the call to its answer text, whichever thread answers.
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

// A phone list of `n` distinct numbers, one per line, in no particular
// order (a multiplier coprime with 10^8 walks the eight digits after "09").
template <class Out>
void write_phone_lines(Out& out, std::uint64_t n, std::string_view line_end = "\n") {
  std::string line;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t v = (i * 7919 + 12345) % 100000000;
    line = std::to_string(v);
    out << "09" << std::string(8 - line.size(), '0') << line << line_end;
  }
}

} // namespace bench
