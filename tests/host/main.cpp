// quorvane-testhost: the real core (setup sequence, AppState, command table
// and dispatcher) on the fake shell, driven by JSON lines on stdin.
//
//   quorvane-testhost --data-dir DIR [--now UNIX_SECS] [--loops]
//
// Input lines:  {"id": N, "cmd": "name", "args": {...}, "label": "ui", "url": "..."}
//               {"id": N, "advance": SECS}
//               {"id": N, "page": "zalo-{accountId}", "answers": {"method": REPLY, ...}}
//                 (scripts the page of that account view: REPLY is {"value": V}
//                 or {"error": "text"}, either with "afterMs": N to answer
//                 once the pinned clock has moved N ms past the call; null, like every method never
//                 scripted, leaves calls unanswered, as a view without a page
//                 does. The page answers through bridge_result, from its
//                 view and address, like a real page; later answers replace
//                 earlier ones)
//               {"id": N, "page": "zalo-{accountId}", "calls": "method"}
//                 (answered with the params of every call of that method the
//                 scripted page got, in order)
//               {"id": N, "notifications": null}
//                 (answered with every desktop notification shown so far,
//                 each {"title", "body"}, in order)
//               {"id": N, "views": null}
//                 (answered with {"open": the labels of the views open now,
//                 "created": the label of every view created so far, in order})
//               {"id": N, "sleeps": null}
//                 (with --now: answered with how many sleeps on the pinned
//                 clock are under way, so a driver can let the work an
//                 advance woke up reach its next sleep before it advances
//                 again)
//               {"id": N, "native": "open_url", "args": {"url": "..."}, "label": ..., "url": ...}
//                 (the shell's open-address call: only its permission and URL
//                 scope check, as the real shell makes it; nothing is opened)
//               {"id": N, "page_load": {"label": "zalo-…", "url": "...", "failure": "connection_refused",
//                                       "detail": "...", "httpStatus": 502, "userStarted": false}}
//                 (how a main-document load of a view ended, as the engine
//                 reports it; failure one of name_not_resolved,
//                 connection_refused, network_unreachable, timed_out, tls,
//                 other, or absent for a document that arrived; handled
//                 once the calls before it have answered; answered
//                 {"shown": the document shown in its place, or null})
// Output lines: {"id": N, "ok": true, "data": ...} / {"id": N, "ok": false, "error": "..."}
//               {"event": "name", "payload": ...}
//               {"page_call": {"label": "zalo-...", "id": "...", "method": "...", "params": ...}}
//                 (a page method the core called in an account view; the
//                 test may answer it as the page would, with bridge_result
//                 from that label, or leave it unanswered)
// Logs go to stderr. At the end of input, calls still running get up to 30 s.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "config/acl.hpp"
#include "desktop/desktop.hpp"
#include "lib/api.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/json.hpp"
#include "runtime/page_json.hpp"
#include "runtime/log.hpp"
#include "runtime/time.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"

namespace {

using runtime::json;

struct Options {
  std::string data_dir;
  std::optional<std::int64_t> now;
  bool loops = false;
};

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      o.data_dir = argv[++i];
    } else if (a == "--now" && i + 1 < argc) {
      const std::string v = argv[++i];
      try {
        std::size_t used = 0;
        o.now = std::stoll(v, &used);
        if (used != v.size()) throw std::invalid_argument(v);
      } catch (const std::exception&) {
        error = fmt::format("--now: not a whole number of seconds: {}", v);
        return std::nullopt;
      }
    } else if (a == "--loops") {
      o.loops = true;
    } else {
      error = fmt::format("unknown argument: {}", a);
      return std::nullopt;
    }
  }
  if (o.data_dir.empty()) {
    error = "usage: quorvane-testhost --data-dir DIR [--now UNIX_SECS] [--loops]";
    return std::nullopt;
  }
  return o;
}

// One writer for stdout: whole lines, from any thread.
class Out {
 public:
  void line(const std::string& s) {
    std::lock_guard lock(mu_);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void answer(const json& id, const lib::Answer& a) {
    if (a) {
      // Answers run to megabytes: written in three parts, not copied into one.
      const std::string head = fmt::format(R"({{"id":{},"ok":true,"data":)", runtime::dump(id));
      std::lock_guard lock(mu_);
      std::fwrite(head.data(), 1, head.size(), stdout);
      std::fwrite(a->data(), 1, a->size(), stdout);
      std::fputs("}\n", stdout);
      std::fflush(stdout);
    } else
      line(fmt::format(R"({{"id":{},"ok":false,"error":{}}})", runtime::dump(id), runtime::dump(json(a.error()))));
  }

 private:
  std::mutex mu_;
};

// Calls still running.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    --n_;
    cv_.notify_all();
  }
  bool wait_idle(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// The scripted page of an account view, made on first use; every method it
// is not told about stays unanswered.
std::shared_ptr<support::FakePage> scripted_page(support::FakeShell& shell, const std::string& label) {
  if (auto p = shell.page(label)) return p;
  auto p = shell.attach_page(label);
  p->otherwise([](const support::BridgeCall&) { return support::PageReply::silence(); });
  return p;
}

// {"value": V} / {"error": "text"} / null as a page's answer; with
// "afterMs": N (and --now), the answer comes once the pinned clock has moved
// N ms past the call.
std::expected<support::PageReply, std::string> page_reply(const json& r) {
  if (r.is_null()) return support::PageReply::silence();
  std::int64_t after_ms = 0;
  std::size_t keys = r.is_object() ? r.size() : 0;
  if (r.is_object() && r.contains("afterMs")) {
    if (!r["afterMs"].is_number_integer() || r["afterMs"].get<std::int64_t>() < 0)
      return std::unexpected(std::string("page answer: afterMs is a whole number of milliseconds"));
    after_ms = r["afterMs"].get<std::int64_t>();
    --keys;
  }
  if (keys == 1 && r.contains("value")) return support::PageReply::ok(r["value"]).after_ms(after_ms);
  if (keys == 1 && r.contains("error") && r["error"].is_string())
    return support::PageReply::fail(r["error"].get<std::string>()).after_ms(after_ms);
  return std::unexpected(
      std::string("a page answer is {\"value\": V}, {\"error\": \"text\"} or null, with \"afterMs\" when late"));
}

// The "page" lines.
lib::Answer page_line(support::FakeShell& shell, const json& msg) {
  const auto label_it = msg.find("page");
  const std::string label = label_it->is_string() ? label_it->get<std::string>() : std::string();
  if (!label.starts_with("zalo-")) return std::unexpected(std::string("page: an account view label (zalo-...)"));
  if (auto answers = msg.find("answers"); answers != msg.end()) {
    if (!answers->is_object()) return std::unexpected(std::string("page answers: an object of methods"));
    std::vector<std::pair<std::string, support::PageReply>> set;
    for (auto it = answers->begin(); it != answers->end(); ++it) {
      auto r = page_reply(it.value());
      if (!r) return std::unexpected(r.error());
      set.emplace_back(it.key(), *r);
    }
    auto page = scripted_page(shell, label);
    for (auto& [method, reply] : set) page->on(method, reply);
    return std::string("null");
  }
  if (auto method = msg.find("calls"); method != msg.end() && method->is_string()) {
    json out = json::array();
    if (auto page = shell.page(label))
      for (const auto& c : page->calls(method->get<std::string>())) out.push_back(c.params);
    return runtime::dump(out);
  }
  return std::unexpected(std::string("page: give \"answers\" or \"calls\""));
}

std::string string_or(const json& obj, const char* key, std::string fallback) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// A "page_load" input object as the shell's report.
std::expected<shell::PageLoad, std::string> page_load_from(const json& obj) {
  using F = shell::PageLoad::Failure;
  if (!obj.is_object()) return std::unexpected(std::string("page_load: an object"));
  shell::PageLoad load;
  load.label = string_or(obj, "label", "");
  load.url = string_or(obj, "url", "");
  load.detail = string_or(obj, "detail", "");
  const std::string failure = string_or(obj, "failure", "");
  static const std::pair<const char*, F> names[] = {
      {"", F::none},
      {"name_not_resolved", F::name_not_resolved},
      {"connection_refused", F::connection_refused},
      {"network_unreachable", F::network_unreachable},
      {"timed_out", F::timed_out},
      {"tls", F::tls},
      {"other", F::other},
  };
  bool known = false;
  for (const auto& [name, value] : names)
    if (failure == name) {
      load.failure = value;
      known = true;
    }
  if (!known) return std::unexpected(fmt::format("page_load: unknown failure {}", failure));
  if (auto it = obj.find("httpStatus"); it != obj.end() && it->is_number_integer())
    load.http_status = it->get<int>();
  if (auto it = obj.find("userStarted"); it != obj.end() && it->is_boolean()) load.user_started = it->get<bool>();
  return load;
}

} // namespace

int main(int argc, char** argv) {
  runtime::log::init();
  std::string error;
  auto opts = parse_options(argc, argv, error);
  if (!opts) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  // Clocks: pinned and advanced by hand with --now, real otherwise.
  std::unique_ptr<support::FakeClock> fake_clock;
  std::unique_ptr<support::FakeSleeper> fake_sleeper;
  const runtime::WallClock* wall = &runtime::real_wall_clock();
  const runtime::MonoClock* mono = &runtime::real_mono_clock();
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  if (opts->now) {
    fake_clock = std::make_unique<support::FakeClock>(*opts->now);
    fake_sleeper = std::make_unique<support::FakeSleeper>(*fake_clock);
    wall = fake_clock.get();
    mono = fake_clock.get();
    sleeper = fake_sleeper.get();
  }

  Out out;
  auto* shell = new support::FakeShell(opts->data_dir); // lives until the process ends
  if (fake_clock) shell->use_clock(*fake_clock);
  shell->set_emit_listener([&out](const std::string& name, const json& payload) {
    out.line(fmt::format(R"({{"event":{},"payload":{}}})", runtime::dump(json(name)), runtime::dump(payload)));
  });
  shell->set_eval_listener([&out](const std::string& label, const std::string& script) {
    auto call = support::parse_bridge_script(script);
    if (!call) return;
    json c = {{"label", label}, {"id", call->id}, {"method", call->method}, {"params", call->params}};
    out.line(fmt::format(R"({{"page_call":{}}})", runtime::dump(c)));
  });

  auto* rt = new runtime::Runtime();
  auto state = lib::setup_app(*shell, lib::SetupEnv{*rt, *wall, *mono, *sleeper, opts->loops});
  if (!state) {
    std::fprintf(stderr, "setup failed: %s\n", state.error().c_str());
    return 1;
  }
  app::AppState& st = **state;
  const std::string own_page = fmt::format("{}/index.html", config::kOwnOrigin);
  // A scripted page answers as a real one: the bridge_result command from its
  // own view and address, through the permission check and the dispatcher.
  shell->on_bridge_result_from([&st, shell](const std::string& label, const std::string& id, bool ok, const json& data) {
    json args = {{"id", id}, {"ok", ok}, {"data", data}};
    lib::receive_call(st, shell->webview_url(label), {"bridge_result", std::move(args), false, label},
                      [label](lib::Answer a) {
                        if (!a) std::fprintf(stderr, "bridge_result from %s refused: %s\n", label.c_str(), a.error().c_str());
                      });
  });

  InFlight inflight;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = runtime::parse_json(text);
    if (!parsed) {
      // What an account view sends is read as the shell reads it: a lone
      // surrogate as U+FFFD.
      auto page = runtime::parse_page_json(text);
      if (page && page->is_object() && string_or(*page, "label", "ui").starts_with("zalo-")) parsed = std::move(page);
    }
    if (!parsed || !parsed->is_object()) {
      out.answer(nullptr, std::unexpected(parsed ? std::string("input line is not a JSON object")
                                                 : fmt::format("input line is not JSON: {}", parsed.error())));
      continue;
    }
    const json& msg = *parsed;
    const json id = msg.contains("id") ? msg["id"] : json(nullptr);

    if (msg.contains("page")) {
      out.answer(id, page_line(*shell, msg));
      continue;
    }
    if (msg.contains("notifications")) {
      desktop::wait_notifications_idle();
      json list = json::array();
      for (const auto& n : shell->notifications()) list.push_back({{"title", n.title}, {"body", n.body}});
      out.answer(id, runtime::dump(list));
      continue;
    }

    if (msg.contains("views")) {
      json created = json::array();
      for (const auto& c : shell->calls("create_webview")) created.push_back(c.subject);
      json open = json::array();
      for (const auto& label : shell->webview_labels()) open.push_back(label);
      out.answer(id, runtime::dump(json{{"open", open}, {"created", created}}));
      continue;
    }
    if (msg.contains("sleeps")) {
      if (!fake_sleeper) out.answer(id, std::unexpected(std::string("sleeps needs a pinned clock (start with --now)")));
      else out.answer(id, std::to_string(fake_sleeper->pending()));
      continue;
    }
    if (msg.contains("advance")) {
      const json& secs = msg["advance"];
      if (!fake_clock)
        out.answer(id, std::unexpected(std::string("advance needs a pinned clock (start with --now)")));
      else if (!secs.is_number_integer() || secs.get<std::int64_t>() < 0)
        out.answer(id, std::unexpected(std::string("advance: a whole number of seconds, 0 or more")));
      else {
        fake_clock->advance_secs(secs.get<std::int64_t>());
        out.answer(id, std::string("null"));
      }
      continue;
    }

    if (auto native = msg.find("native"); native != msg.end()) {
      const std::string op = native->is_string() ? native->get<std::string>() : std::string();
      if (op != "open_url") {
        out.answer(id, std::unexpected(fmt::format("Command plugin:{} not found", op)));
        continue;
      }
      const json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();
      const std::string target = string_or(args, "url", "");
      auto ok = config::check_open_url(string_or(msg, "label", "ui"), string_or(msg, "url", own_page), target);
      if (ok) out.answer(id, std::string("null"));
      else out.answer(id, std::unexpected(ok.error()));
      continue;
    }

    if (auto load_it = msg.find("page_load"); load_it != msg.end()) {
      // After the calls before it (the view's open, say), as the engine
      // reports a load only once the view exists.
      (void)inflight.wait_idle(std::chrono::seconds(30));
      auto load = page_load_from(*load_it);
      if (!load) {
        out.answer(id, std::unexpected(load.error()));
        continue;
      }
      const auto shown = shell->page_load(*load);
      out.answer(id, runtime::dump(json{{"shown", shown ? json(*shown) : json(nullptr)}}));
      continue;
    }

    auto cmd_it = msg.find("cmd");
    if (cmd_it == msg.end() || !cmd_it->is_string()) {
      out.answer(id, std::unexpected(std::string("input line has no \"cmd\" text")));
      continue;
    }
    const std::string cmd = cmd_it->get<std::string>();
    const std::string label = string_or(msg, "label", "ui");
    const std::string url = string_or(msg, "url", own_page);
    json args = msg.contains("args") ? msg["args"] : json::object();
    inflight.add();
    // The shell's own entry: name, permission of the caller, dispatch.
    lib::receive_call(st, url, {cmd, std::move(args), false, label}, [&out, &inflight, id](lib::Answer a) {
      out.answer(id, a);
      inflight.done();
    });
  }

  if (!inflight.wait_idle(std::chrono::seconds(30)))
    std::fprintf(stderr, "calls still running after 30 s; leaving them\n");
  std::fflush(stdout);
  std::fflush(stderr);
  // Background work may still run on the runtime: end without unwinding it.
  std::_Exit(0);
}
