/*
 * Stands in for the desktop shell in memory: operations are logged, change plain fields instead of
 * real windows, and can be told to fail by name. A script passed to eval goes to the page attached
 * to that view, whose reply returns through the bridge result callbacks, either before eval
 * returns or when the fake clock reaches its due time. One mutex guards the shell's state, and
 * callbacks are copied under it and called after it is released, so they may call back into the
 * shell. Tests set the state up, trigger user actions such as a tray click or a close request, and
 * read copies of what was recorded.
 */
#include "support/fake_shell.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace support {

using runtime::json;

// ---- bridge scripts

namespace {
constexpr std::string_view kCallHead = "(function(){ if(!window.__za){ return; } window.__za.__handle(";
constexpr std::string_view kCallTail = "); })();";
} // namespace

// Accepts only a script with exactly this head and tail, so the two constants must match the text
// the program generates, to the last space. Anything else gives nullopt, which eval treats as a
// plain script that expects no reply.
std::optional<BridgeCall> parse_bridge_script(std::string_view script) {
  if (!script.starts_with(kCallHead) || !script.ends_with(kCallTail)) return std::nullopt;
  // The length below is an unsigned subtraction and would wrap around if head and tail overlapped.
  if (script.size() < kCallHead.size() + kCallTail.size()) return std::nullopt;
  // For example, a call ending in __handle("7","send",{"to":1}); })(); leaves "7","send",{"to":1},
  // which becomes an array of three once the brackets are added.
  const std::string_view args =
      script.substr(kCallHead.size(), script.size() - kCallHead.size() - kCallTail.size());
  // The three arguments are JSON texts separated by commas: as an array they
  // parse in one go.
  const auto parsed = runtime::json::parse(fmt::format("[{}]", args), nullptr, false);
  // Parsing runs with exceptions off, so broken JSON arrives here as a discarded value. The first
  // two arguments must be strings; the third may be any JSON value.
  if (parsed.is_discarded() || parsed.size() != 3 || !parsed[0].is_string() || !parsed[1].is_string())
    return std::nullopt;
  return BridgeCall{parsed[0].get<std::string>(), parsed[1].get<std::string>(), parsed[2]};
}

PageReply PageReply::ok(runtime::json v) {
  PageReply r;
  r.kind = Kind::Value;
  r.value = std::move(v);
  return r;
}

PageReply PageReply::fail(std::string text) {
  PageReply r;
  r.kind = Kind::Error;
  r.error = std::move(text);
  return r;
}

PageReply PageReply::silence() { return PageReply{}; }

// Changes a copy, so one reply can be reused with several delays. A delay of zero or less means
// delivery at once, as eval queues only positive ones.
PageReply PageReply::after_ms(std::int64_t ms) const {
  PageReply r = *this;
  r.delay_ms = ms;
  return r;
}

// ---- fake page

FakePage& FakePage::on(const std::string& method, PageReply reply) {
  // The handler holds its own copy of the reply and gives the same answer to each call of the
  // method.
  return on(method, [reply](const BridgeCall&) { return reply; });
}

FakePage& FakePage::on(const std::string& method, Handler handler) {
  std::lock_guard lock(mu_);
  // Registering a method again replaces its earlier handler.
  handlers_[method] = std::move(handler);
  return *this;
}

FakePage& FakePage::otherwise(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
  return *this;
}

std::vector<std::string> FakePage::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

std::vector<BridgeCall> FakePage::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<BridgeCall> FakePage::calls(std::string_view method) const {
  std::lock_guard lock(mu_);
  std::vector<BridgeCall> out;
  for (const auto& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

// Keeps every script, but adds to calls_ only those that parsed as a bridge call. The answer comes
// from the method's own handler, then from the fallback, and failing both is an error reply naming
// the method, so an unexpected call shows up in the test instead of hanging.
PageReply FakePage::receive(const std::string& script, const std::optional<BridgeCall>& call) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    scripts_.push_back(script);
    if (!call) return PageReply::silence();
    calls_.push_back(*call);
    if (auto it = handlers_.find(call->method); it != handlers_.end()) h = it->second;
    else h = fallback_;
  }
  // The handler runs unlocked: it may look at the page's record.
  if (h) return h(*call);
  return PageReply::fail("Error: unknown method " + call->method);
}

// ---- fake shell

namespace {
runtime::json rect_json(const shell::Rect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }
std::string not_found(const std::string& label) { return fmt::format("web view {} not found", label); }
} // namespace

// An empty path selects a fixed folder name under the system's temporary directory; the folder is
// not created here. The "ui" view exists from the start, so tests need not call create_ui_view
// first.
FakeShell::FakeShell(std::filesystem::path data_dir)
    : data_dir_(data_dir.empty() ? std::filesystem::temp_directory_path() / "quorvane-fake-shell"
                                 : std::move(data_dir)) {
  ViewState ui;
  ui.spec.label = "ui";
  ui.shown = true;
  views_["ui"] = ui;
  view_order_.push_back("ui");
}

FakeShell::~FakeShell() {
  // The listener captures this shell, so it has to be removed before the shell goes. The clock is
  // held by plain pointer and must therefore outlive the shell.
  if (clock_) clock_->remove_listener(clock_listener_);
}

// Takes no lock: the caller must already hold mu_, which is not recursive. The same holds for
// failure below.
void FakeShell::record(std::string op, std::string subject, runtime::json detail) {
  calls_.push_back({std::move(op), std::move(subject), std::move(detail)});
}

// Operations call this after record and before they change any state, so a forced failure still
// appears in calls() but leaves the shell as it was.
std::optional<std::string> FakeShell::failure(const std::string& op) const {
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return std::nullopt;
}

bool FakeShell::has_webview(const std::string& label) {
  std::lock_guard lock(mu_);
  record("has_webview", label);
  return views_.contains(label);
}

std::vector<std::string> FakeShell::webview_labels() {
  std::lock_guard lock(mu_);
  record("webview_labels", "");
  return view_order_;
}

std::expected<void, std::string> FakeShell::create_webview(const shell::WebViewSpec& spec) {
  std::lock_guard lock(mu_);
  record("create_webview", spec.label,
         {{"url", spec.url},
          {"profileDir", spec.profile_dir.string()},
          {"userAgent", spec.user_agent},
          {"initScript", spec.init_script},
          {"browserArgs", spec.browser_args},
          {"bounds", rect_json(spec.bounds)}});
  // The order of checks decides which error a test sees: a forced failure first, then a missing
  // main window, then a label already in use.
  if (auto f = failure("create_webview")) return std::unexpected(*f);
  if (!main_exists_) return std::unexpected(std::string("main window not found"));
  if (views_.contains(spec.label)) return std::unexpected(fmt::format("web view {} already exists", spec.label));
  // The new view starts out not shown; show_webview has to be called for it. views_ holds the
  // state and view_order_ the creation order, so both must change together here and in
  // close_webview.
  views_[spec.label] = ViewState{spec, spec.bounds, false, spec.url};
  view_order_.push_back(spec.label);
  return {};
}

std::expected<void, std::string> FakeShell::set_webview_bounds(const std::string& label, const shell::Rect& r) {
  std::lock_guard lock(mu_);
  record("set_webview_bounds", label, rect_json(r));
  if (auto f = failure("set_webview_bounds")) return std::unexpected(*f);
  auto it = views_.find(label);
  if (it == views_.end()) return std::unexpected(not_found(label));
  it->second.bounds = r;
  return {};
}

std::expected<void, std::string> FakeShell::show_webview(const std::string& label) {
  std::lock_guard lock(mu_);
  record("show_webview", label);
  if (auto f = failure("show_webview")) return std::unexpected(*f);
  auto it = views_.find(label);
  if (it == views_.end()) return std::unexpected(not_found(label));
  it->second.shown = true;
  return {};
}

std::expected<void, std::string> FakeShell::close_webview(const std::string& label) {
  std::lock_guard lock(mu_);
  record("close_webview", label);
  if (auto f = failure("close_webview")) return std::unexpected(*f);
  // Erasing nothing means the label was unknown. An attached page stays in pages_, so a view
  // created later under the same label talks to the same page.
  if (!views_.erase(label)) return std::unexpected(not_found(label));
  std::erase(view_order_, label);
  return {};
}

std::string FakeShell::webview_url(const std::string& label) {
  std::lock_guard lock(mu_);
  record("webview_url", label);
  auto it = views_.find(label);
  // An unknown label gives an empty string, not an error.
  return it == views_.end() ? std::string() : it->second.url;
}

// Picks the page and listener under the lock, then runs them without it, since a page handler or
// listener may want to inspect the shell. Success only means that the view took the script: an
// error reply from the page travels through the bridge callbacks, not through this return value.
std::expected<void, std::string> FakeShell::eval(const std::string& label, const std::string& script) {
  std::shared_ptr<FakePage> page;
  std::function<void(const std::string&, const std::string&)> listener;
  {
    std::lock_guard lock(mu_);
    record("eval", label, script);
    if (auto f = failure("eval")) return std::unexpected(*f);
    if (!views_.contains(label)) return std::unexpected(not_found(label));
    // Only scripts that reached an existing view land here, while the log entry above also covers
    // the refused ones.
    evals_.emplace_back(label, script);
    if (auto it = pages_.find(label); it != pages_.end()) page = it->second;
    listener = eval_listener_;
  }
  if (listener) listener(label, script);
  if (!page) return {};
  const auto call = parse_bridge_script(script);
  const PageReply reply = page->receive(script, call);
  // The page has already recorded the script by now; without a call id there is nothing to answer
  // to.
  if (!call || reply.kind == PageReply::Kind::Silence) return {};
  if (reply.delay_ms > 0) {
    std::lock_guard lock(mu_);
    // With the clock at 1000, a delay of 250 falls due at 1250. Without a clock the base is 0, and
    // the reply stays queued until use_clock has supplied one and that clock changes.
    const std::int64_t base = clock_ ? clock_->now_ms() : 0;
    delayed_.push_back({runtime::sat_add(base, reply.delay_ms), label, call->id, reply});
    return {};
  }
  // Runs on the caller's thread, so the result callbacks have finished before eval returns.
  deliver(label, call->id, reply);
  return {};
}

// Calls the plain callback first and then the one that also names the view; either may be unset.
// It does not look the view up, so a delayed reply still arrives after its view was closed.
void FakeShell::deliver(const std::string& label, const std::string& id, const PageReply& reply) {
  BridgeResultFn fn;
  BridgeResultFromFn from;
  {
    std::lock_guard lock(mu_);
    fn = bridge_result_;
    from = bridge_result_from_;
  }
  const bool ok = reply.kind == PageReply::Kind::Value;
  // A failed reply carries its error text as a JSON string, so callbacks read data in both cases
  // and tell them apart by ok.
  const runtime::json data = ok ? reply.value : runtime::json(reply.error);
  if (fn) fn(id, ok, data);
  if (from) from(label, id, ok, data);
}

// Called by the clock after each change. Due replies leave the queue under the lock before any is
// delivered, so a callback that advances the clock again cannot deliver one twice.
void FakeShell::deliver_due() {
  std::vector<Delayed> due;
  {
    std::lock_guard lock(mu_);
    if (!clock_) return;
    const std::int64_t now = clock_->now_ms();
    auto it = std::stable_partition(delayed_.begin(), delayed_.end(),
                                    [now](const Delayed& d) { return d.due > now; });
    due.assign(std::make_move_iterator(it), std::make_move_iterator(delayed_.end()));
    delayed_.erase(it, delayed_.end());
  }
  // Both steps are stable, so replies due together keep the order they were queued in. If A is due
  // at 1250, B at 1100 and C at 1250, a jump to 1300 delivers B, A, C.
  std::stable_sort(due.begin(), due.end(), [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
  for (const auto& d : due) deliver(d.label, d.id, d.reply);
}

std::expected<void, std::string> FakeShell::emit(const std::string& event, const runtime::json& payload) {
  std::function<void(const std::string&, const runtime::json&)> listener;
  {
    std::lock_guard lock(mu_);
    record("emit", event, payload);
    if (auto f = failure("emit")) return std::unexpected(*f);
    listener = emit_listener_;
  }
  // Reached only by events that were not refused; a forced failure is visible in calls() alone.
  events_.record(event, payload);
  if (listener) listener(event, payload);
  return {};
}

std::expected<void, std::string> FakeShell::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mu_);
  record("notify", title, body);
  if (auto f = failure("notify")) return std::unexpected(*f);
  notifications_.push_back({title, body});
  return {};
}

void FakeShell::power_inhibit(bool keep_awake) {
  std::lock_guard lock(mu_);
  record("power_inhibit", "", keep_awake);
  // Repeated requests are kept too, so a test can see how often the state was asked for as well as
  // its last value.
  power_.push_back(keep_awake);
}

std::expected<bool, std::string> FakeShell::autostart_enabled() {
  std::lock_guard lock(mu_);
  record("autostart_enabled", "");
  if (auto f = failure("autostart_enabled")) return std::unexpected(*f);
  return autostart_;
}

std::expected<void, std::string> FakeShell::set_autostart(bool enabled) {
  std::lock_guard lock(mu_);
  record("set_autostart", "", enabled);
  if (auto f = failure("set_autostart")) return std::unexpected(*f);
  autostart_ = enabled;
  return {};
}

std::expected<void, std::string> FakeShell::create_main_window(const std::string& title, shell::Size inner) {
  std::lock_guard lock(mu_);
  record("create_main_window", title, {{"width", inner.width}, {"height", inner.height}});
  if (auto f = failure("create_main_window")) return std::unexpected(*f);
  // Creating the window does not mark it visible; that takes main_show. A second call succeeds and
  // replaces title and size.
  main_exists_ = true;
  main_title_ = title;
  inner_ = inner;
  return {};
}

std::expected<void, std::string> FakeShell::create_ui_view() {
  std::lock_guard lock(mu_);
  record("create_ui_view", "ui");
  if (auto f = failure("create_ui_view")) return std::unexpected(*f);
  if (!main_exists_) return std::unexpected(std::string("main window not found"));
  // An existing view makes this a successful no-op. Since the constructor adds "ui", the insertion
  // happens only after close_webview has removed it, and puts it back at the front of the order.
  if (!views_.contains("ui")) {
    ViewState ui;
    ui.spec.label = "ui";
    ui.shown = true;
    views_["ui"] = ui;
    view_order_.insert(view_order_.begin(), "ui");
  }
  return {};
}

std::expected<void, std::string> FakeShell::build_tray(const shell::TraySpec& spec,
                                                       std::function<void(const std::string& id)> on_menu,
                                                       std::function<void(const shell::TrayIconEvent&)> on_icon) {
  std::lock_guard lock(mu_);
  json items = json::array();
  for (const auto& i : spec.items) items.push_back({{"id", i.id}, {"label", i.label}});
  record("build_tray", spec.id, {{"tooltip", spec.tooltip}, {"items", items}});
  if (auto f = failure("build_tray")) return std::unexpected(*f);
  // The spec and both callbacks are stored only on success, so after a forced failure the earlier
  // tray, if there was one, keeps working.
  tray_ = spec;
  on_tray_menu_ = std::move(on_menu);
  on_tray_icon_ = std::move(on_icon);
  return {};
}

std::expected<void, std::string> FakeShell::load_url(const std::string& label, const std::string& url) {
  std::lock_guard lock(mu_);
  record("load_url", label, url);
  if (auto f = failure("load_url")) return std::unexpected(*f);
  auto it = views_.find(label);
  if (it == views_.end()) return std::unexpected(not_found(label));
  // Only the address changes. No page load is reported; a test does that itself through page_load.
  it->second.url = url;
  return {};
}

void FakeShell::set_page_load_handler(std::function<std::optional<std::string>(const shell::PageLoad&)> on_load) {
  std::lock_guard lock(mu_);
  record("set_page_load_handler", "");
  on_page_load_ = std::move(on_load);
}

// Plays the browser reporting a load. Text returned by the handler replaces the page: the view's
// address becomes about:blank and shown_page holds the text. With nullopt the view takes the
// reported address and shown_page is emptied. If no handler is set, the view is left untouched.
std::optional<std::string> FakeShell::page_load(const shell::PageLoad& load) {
  std::function<std::optional<std::string>(const shell::PageLoad&)> h;
  {
    std::lock_guard lock(mu_);
    h = on_page_load_;
  }
  if (!h) return std::nullopt;
  auto shown = h(load);
  std::lock_guard lock(mu_);
  if (auto it = views_.find(load.label); it != views_.end()) {
    it->second.url = shown ? std::string("about:blank") : load.url;
    it->second.shown_page = shown.value_or(std::string());
  }
  return shown;
}

void FakeShell::set_main_close_handler(std::function<bool()> on_close_request) {
  std::lock_guard lock(mu_);
  record("set_main_close_handler", "");
  on_main_close_ = std::move(on_close_request);
}

bool FakeShell::tray_shown() {
  std::lock_guard lock(mu_);
  record("tray_shown", "");
  return tray_shown_;
}

std::optional<shell::MonitorInfo> FakeShell::primary_monitor() {
  std::lock_guard lock(mu_);
  record("primary_monitor", "");
  return monitor_;
}

bool FakeShell::has_main_window() {
  std::lock_guard lock(mu_);
  record("has_main_window", "");
  return main_exists_;
}

std::optional<shell::Size> FakeShell::main_inner_size() {
  std::lock_guard lock(mu_);
  record("main_inner_size", "");
  // Without a main window there is no size, even if one was set earlier.
  if (!main_exists_) return std::nullopt;
  return inner_;
}

// This and the next three calls just flip a flag and do not check that the window exists. Visible
// and minimized are independent: minimizing a shown window leaves it visible here.
void FakeShell::main_show() {
  std::lock_guard lock(mu_);
  record("main_show", "");
  main_visible_ = true;
}

void FakeShell::main_hide() {
  std::lock_guard lock(mu_);
  record("main_hide", "");
  main_visible_ = false;
}

void FakeShell::main_minimize() {
  std::lock_guard lock(mu_);
  record("main_minimize", "");
  main_minimized_ = true;
}

void FakeShell::main_unminimize() {
  std::lock_guard lock(mu_);
  record("main_unminimize", "");
  main_minimized_ = false;
}

void FakeShell::main_focus() {
  std::lock_guard lock(mu_);
  // Focus has no state of its own, so a test can see it only in calls().
  record("main_focus", "");
}

std::filesystem::path FakeShell::app_data_dir() {
  std::lock_guard lock(mu_);
  record("app_data_dir", "");
  return data_dir_;
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mu_);
  record("exit", "", code);
  // The test process carries on; only the latest code is kept. Likewise, restart below notes the
  // program and starts nothing.
  exit_code_ = code;
}

void FakeShell::restart(const std::filesystem::path& program) {
  std::lock_guard lock(mu_);
  record("restart", "", program.string());
  restarts_.push_back(program);
}

// ---- set-up

std::optional<shell::TraySpec> FakeShell::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

// False means that no tray was built. The id is passed on without checking it against the tray's
// items.
bool FakeShell::click_tray_menu(const std::string& id) {
  std::function<void(const std::string&)> h;
  {
    std::lock_guard lock(mu_);
    if (!tray_) return false;
    h = on_tray_menu_;
  }
  if (h) h(id);
  return true;
}

bool FakeShell::tray_icon_event(const shell::TrayIconEvent& ev) {
  std::function<void(const shell::TrayIconEvent&)> h;
  {
    std::lock_guard lock(mu_);
    if (!tray_) return false;
    h = on_tray_icon_;
  }
  if (h) h(ev);
  return true;
}

bool FakeShell::request_main_close() {
  std::function<bool()> h;
  {
    std::lock_guard lock(mu_);
    h = on_main_close_;
  }
  // A handler that returns true keeps the window open, and this returns false. With no handler, or
  // one that returns false, the window goes, but the views and their state remain.
  if (h && h()) return false;
  std::lock_guard lock(mu_);
  main_exists_ = false;
  main_visible_ = false;
  return true;
}

std::string FakeShell::main_title() const {
  std::lock_guard lock(mu_);
  return main_title_;
}

void FakeShell::set_tray_shown(bool shown) {
  std::lock_guard lock(mu_);
  tray_shown_ = shown;
}

void FakeShell::set_monitor(std::optional<shell::MonitorInfo> m) {
  std::lock_guard lock(mu_);
  monitor_ = m;
}

// Sets the state directly: nothing is logged, the close handler is not asked, and the visible flag
// stays as it was.
void FakeShell::set_main_window(bool exists) {
  std::lock_guard lock(mu_);
  main_exists_ = exists;
}

void FakeShell::set_main_inner_size(std::optional<shell::Size> s) {
  std::lock_guard lock(mu_);
  inner_ = s;
}

void FakeShell::set_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mu_);
  data_dir_ = std::move(dir);
}

void FakeShell::set_autostart_state(bool enabled) {
  std::lock_guard lock(mu_);
  autostart_ = enabled;
}

void FakeShell::set_webview_url(const std::string& label, std::string url) {
  std::lock_guard lock(mu_);
  if (auto it = views_.find(label); it != views_.end()) it->second.url = std::move(url);
}

// The failure lasts until cleared with nullopt. After fail("eval", "boom"), each eval returns
// "boom". The name must be the one the operation passes to failure(); operations that never ask,
// such as has_webview, are unaffected.
void FakeShell::fail(const std::string& op, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  if (text) failures_[op] = std::move(*text);
  else failures_.erase(op);
}

void FakeShell::set_emit_listener(std::function<void(const std::string&, const runtime::json&)> l) {
  std::lock_guard lock(mu_);
  emit_listener_ = std::move(l);
}

void FakeShell::set_eval_listener(std::function<void(const std::string&, const std::string&)> l) {
  std::lock_guard lock(mu_);
  eval_listener_ = std::move(l);
}

// The view need not exist yet, although eval refuses scripts until it does. Attaching again puts a
// new page with an empty record in place of the old one, which lives on for whoever still holds
// it.
std::shared_ptr<FakePage> FakeShell::attach_page(const std::string& label) {
  std::lock_guard lock(mu_);
  auto p = std::make_shared<FakePage>();
  pages_[label] = p;
  return p;
}

std::shared_ptr<FakePage> FakeShell::page(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : it->second;
}

void FakeShell::on_bridge_result(BridgeResultFn fn) {
  std::lock_guard lock(mu_);
  bridge_result_ = std::move(fn);
}

void FakeShell::on_bridge_result_from(BridgeResultFromFn fn) {
  std::lock_guard lock(mu_);
  bridge_result_from_ = std::move(fn);
}

void FakeShell::use_clock(FakeClock& clock) {
  std::lock_guard lock(mu_);
  // Leaves the previous clock first, or its changes would go on triggering deliveries here.
  // Replies already queued keep their due times, which are then compared with the new clock.
  if (clock_) clock_->remove_listener(clock_listener_);
  clock_ = &clock;
  clock_listener_ = clock.add_listener([this] { deliver_due(); });
}

std::size_t FakeShell::delayed_replies() const {
  std::lock_guard lock(mu_);
  return delayed_.size();
}

// ---- what happened

std::vector<ShellCall> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<ShellCall> FakeShell::calls(std::string_view op) const {
  std::lock_guard lock(mu_);
  std::vector<ShellCall> out;
  for (const auto& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

std::optional<ViewState> FakeShell::view(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  // A copy of the state at this moment; later changes need another call.
  return it->second;
}

std::vector<std::string> FakeShell::evals(const std::string& label) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [l, s] : evals_)
    if (label.empty() || l == label) out.push_back(s);
  return out;
}

std::vector<Notification> FakeShell::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::vector<bool> FakeShell::power_inhibits() const {
  std::lock_guard lock(mu_);
  return power_;
}

bool FakeShell::main_visible() const {
  std::lock_guard lock(mu_);
  return main_visible_;
}

bool FakeShell::main_minimized() const {
  std::lock_guard lock(mu_);
  return main_minimized_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

std::vector<std::filesystem::path> FakeShell::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mu_);
  // Clears the operation log only. Scripts, events, notifications, power requests and restarts
  // keep their history.
  calls_.clear();
}

} // namespace support
