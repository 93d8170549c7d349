// Dispatch of synchronous commands with small replies: name lookup, argument
// binding, the handler and the JSON answer text. No database work.
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "db/open.hpp"
#include "lib/api.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/json.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"

namespace {

struct World {
  std::filesystem::path dir;
  support::FakeClock clock;
  support::FakeSleeper sleeper{clock};
  std::unique_ptr<support::FakeShell> shell;
  runtime::Runtime rt{1, 1};
  std::unique_ptr<app::AppState> state;

  World() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    shell = std::make_unique<support::FakeShell>(dir);
    auto conn = db::open((dir / "quorvane.db").string());
    state = std::make_unique<app::AppState>(std::move(*conn), app::Seams{*shell, rt, clock, clock, sleeper});
  }
  ~World() {
    state.reset();
    std::filesystem::remove_all(dir);
  }
};

World& world() {
  static World w;
  return w;
}

void dispatch(benchmark::State& st, const char* cmd, const char* args_text) {
  auto& w = world();
  const auto args = runtime::json::parse(args_text);
  std::size_t bytes = 0;
  for (auto _ : st) {
    lib::invoke_handler(*w.state, {cmd, args, false, "ui"}, [&](lib::Answer a) {
      bytes += a ? a->size() : a.error().size();
    });
  }
  benchmark::DoNotOptimize(bytes);
}

// No arguments, reply "null".
void BM_CancelExport(benchmark::State& st) { dispatch(st, "cancel_export", "{}"); }
// Four small records.
void BM_FacebookUserAgents(benchmark::State& st) { dispatch(st, "facebook_user_agents", "{}"); }
// Two text arguments bound, a short text rendered and answered.
void BM_RenderPreview(benchmark::State& st) {
  dispatch(st, "render_preview", R"({"text":"Chào {name}, {hẹn gặp|gặp} lại!","name":"An"})");
}
// The first argument refused.
void BM_BindError(benchmark::State& st) { dispatch(st, "list_jobs", R"({"accountId":5})"); }

BENCHMARK(BM_CancelExport);
BENCHMARK(BM_FacebookUserAgents);
BENCHMARK(BM_RenderPreview);
BENCHMARK(BM_BindError);

} // namespace
