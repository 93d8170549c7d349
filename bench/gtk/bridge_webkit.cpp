// Timed run: bridge round trip (call_page to its reply) on a fixture page in
// a real account view of the GTK shell. Run under a display, e.g.
//   xvfb-run -a dbus-run-session build/bench/bench_bridge_webkit
// The program starts as usual on a scratch data folder (unless XDG_DATA_HOME
// is given), opens the first account's view, loads a small chat-like page
// under the chat host's address (no network: the page text is given to the
// view), then times `bridge::call_page` of the bridge's "ping" method:
//   back to back   each call starts as soon as the previous one answered;
//   spaced 3 ms    the machine idles between calls, as between real calls.
// The time of a call is taken around the whole `call_page`, on the worker
// that runs it: the hop to the main thread, WebKit's message to the page,
// the page's answer and the worker's wake-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/bridge.hpp"
#include "lib/api.hpp"
#include "app/state.hpp"
#include "runtime/json.hpp"
#include "shell_gtk/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zalo</title></head>"
    "<body><div id=\"app\">bench</div></body></html>";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_bridge_webkit: %s\n", why.c_str());
  std::_Exit(1);
}

lib::Answer call(app::AppState& state, const std::string& cmd, runtime::json args) {
  std::promise<lib::Answer> p;
  auto f = p.get_future();
  lib::invoke_handler(state, lib::Invocation{cmd, std::move(args), false, "ui"},
                      [&p](lib::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

struct Figures {
  double median_us = 0, p10_us = 0, p90_us = 0;
  std::size_t n = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Figures f;
  f.n = v.size();
  if (v.empty()) return f;
  f.median_us = v[v.size() / 2];
  f.p10_us = v[v.size() / 10];
  f.p90_us = v[v.size() * 9 / 10];
  return f;
}

asio::awaitable<void> run_calls(app::AppState& state, std::string account, int count, int gap_ms,
                                std::vector<double>& out, std::string& error) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < count; ++i) {
    if (gap_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(gap_ms));
      co_await timer.async_wait(asio::use_awaitable);
    }
    const auto t0 = Clock::now();
    bridge::For work = bridge::for_account(account);
    std::string method = "ping";
    runtime::json no_params = nullptr;
    auto r = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(no_params),
                                        bridge::Timeout::seconds(5));
    const auto t1 = Clock::now();
    if (!r) {
      error = r.error();
      co_return;
    }
    out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
}

std::vector<double> timed(app::AppState& state, const std::string& account, int count, int gap_ms) {
  std::vector<double> out;
  std::string error;
  std::promise<void> done;
  asio::co_spawn(state.rt.executor(), run_calls(state, account, count, gap_ms, out, error),
                 [&done](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
  if (!error.empty()) fail("call failed: " + error);
  return out;
}

void drive(shell_gtk::Shell& shell, int count) {
  app::AppState* state = nullptr;
  for (int i = 0; i < 600 && !(state = lib::app_state()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!state) fail("the program did not start");

  auto listed = call(*state, "list_accounts", runtime::json::object());
  if (!listed) fail("list_accounts: " + listed.error());
  auto rows = runtime::json::parse(*listed);
  std::string account;
  for (const auto& row : rows)
    if (row.value("kind", std::string("zalo")) != "facebook") account = row.at("id").get<std::string>();
  if (account.empty()) {
    auto added = call(*state, "add_account", runtime::json{{"name", "Bench"}});
    if (!added) fail("add_account: " + added.error());
    account = runtime::json::parse(*added).at("id").get<std::string>();
  }
  if (auto opened = call(*state, "open_zalo", runtime::json{{"accountId", account}}); !opened)
    fail("open_zalo: " + opened.error());

  const std::string label = bridge::view_label(account);
  shell_gtk::post([&shell, label] {
    if (auto* v = shell.view(label)) webkit_web_view_load_html(v->web, kPage, "https://chat.zalo.me/");
  });
  // Ready once the injected script answers on the fixture page.
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (shell.webview_url(label) != "https://chat.zalo.me/") continue;
    std::vector<double> one;
    std::string error;
    std::promise<void> done;
    asio::co_spawn(state->rt.executor(), run_calls(*state, account, 1, 0, one, error),
                   [&done](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
    ready = !one.empty();
  }
  if (!ready) fail("the fixture page never answered");

  timed(*state, account, 100, 0); // warm-up
  const auto back = figures(timed(*state, account, count, 0));
  const auto spaced = figures(timed(*state, account, count / 2, 3));
  std::printf("bridge round trip, back to back: median %.0f us (p10 %.0f, p90 %.0f) over %zu calls\n",
              back.median_us, back.p10_us, back.p90_us, back.n);
  std::printf("bridge round trip, spaced 3 ms:  median %.0f us (p10 %.0f, p90 %.0f) over %zu calls\n",
              spaced.median_us, spaced.p10_us, spaced.p90_us, spaced.n);
  std::fflush(stdout);
  std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
  int count = 2000;
  if (const char* n = std::getenv("BENCH_CALLS")) count = std::max(10, std::atoi(n));
  if (!std::getenv("XDG_DATA_HOME")) {
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) fail("no scratch folder");
    const std::string root = tmpl;
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  }
  if (!std::getenv("QUORVANE_LOG")) setenv("QUORVANE_LOG", "warn", 1);
  static shell_gtk::Shell shell(argc, argv);
  std::thread([count] { drive(shell, count); }).detach();
  lib::run(shell);
}
