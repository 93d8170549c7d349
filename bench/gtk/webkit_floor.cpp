// Timed run, for comparison with bench_bridge_webkit: the same trip with no
// Quorvane code at all. A bare WebKitGTK view (own context, sandbox on,
// hardware acceleration off, as the account views) evaluates a one-line
// script whose promise chain posts a message back through a handler with a
// reply; the time runs from the evaluation to the message on the main thread.
// Both the back-to-back and the 3 ms spaced series are taken.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measures script-to-native round trips one at a time: fire stamps t0 and evaluates a script, the
// page posts back, and on_message takes the elapsed time and schedules the next fire. Since a new
// call starts only from the message of the last one, the single t0 in Run is enough. The first 100
// calls are discarded as warm-up, then back fills to count, gap_ms turns to 3 and spaced fills to
// half of count, after which both are reported and the process ends.
struct Run {
  WebKitWebView* web = nullptr;
  int count = 2000;
  int gap_ms = 0;
  int sent = 0;
  Clock::time_point t0;
  std::vector<double> back, spaced;
};

// Takes a copy, so sorting leaves the caller's series in order. The vector must not be empty: with
// 2000 values the indexes are 1000, 200 and 1800.
void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("bare WebKit round trip, %s median %.0f us (p10 %.0f, p90 %.0f) over %zu calls\n", what,
              v[v.size() / 2], v[v.size() / 10], v[v.size() * 9 / 10], v.size());
}

gboolean fire(gpointer p) {
  auto* r = static_cast<Run*>(p);
  const std::string script = "(function(){ window.__h(" + std::to_string(r->sent++) + "); })();";
  // Stamped after the script text is built, so that work stays out of the measured time.
  r->t0 = Clock::now();
  webkit_web_view_evaluate_javascript(r->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Makes the source one-shot, whether it was added as an idle or as a timeout.
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* r = static_cast<Run*>(p);
  // Read before the reply is made, so answering the page is not part of the sample.
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - r->t0).count();
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  const int warm = 100;
  // sent was already raised in fire, so calls 1 to 100 are dropped and the 101st is the first
  // kept.
  if (r->sent > warm) (r->gap_ms ? r->spaced : r->back).push_back(us);
  if (r->gap_ms == 0 && static_cast<int>(r->back.size()) == r->count) {
    r->gap_ms = 3;
  } else if (r->gap_ms && static_cast<int>(r->spaced.size()) == r->count / 2) {
    report("back to back:", r->back);
    report("spaced 3 ms: ", r->spaced);
    std::fflush(stdout);
    // Ends at once without unwinding or flushing stdio, hence the fflush before it.
    std::_Exit(0);
  }
  if (r->gap_ms) g_timeout_add(r->gap_ms, fire, r);
  else g_idle_add(fire, r);
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent e, gpointer p) {
  if (e == WEBKIT_LOAD_FINISHED) g_timeout_add(300, fire, p);
}

} // namespace

int main(int argc, char** argv) {
  // As the shell does: without a render node WebKit cannot share buffers.
  bool render_node = false;
  // With the error code overload a missing /dev/dri gives an empty range, and render_node stays
  // false.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) render_node = true;
  // Must come before GTK and WebKit start; FALSE keeps a value the user has already set.
  if (!render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  static Run run;
  // Text that is not a number reads as 0 and becomes 10, which still leaves 5 spaced samples for
  // report.
  if (const char* n = std::getenv("BENCH_CALLS")) run.count = std::max(10, std::atoi(n));
  char tmpl[] = "/tmp/qv-webkit-floor-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  const std::string base = root;
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The detail after the colons must match the name registered next and the one the page posts to.
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), &run);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  run.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(run.web),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(run.web));
  g_signal_connect(run.web, "load-changed", G_CALLBACK(on_load), &run);
  // The markup is passed in directly; the last argument just sets the address the page counts as
  // having.
  webkit_web_view_load_html(run.web,
                            "<!doctype html><html><body>bench<script>"
                            "window.__h = function (id) { Promise.resolve().then(function () { return 'pong'; })"
                            ".then(function (d) { return window.webkit.messageHandlers.bench.postMessage({ id: id, data: d }); }); };"
                            "</script></body></html>",
                            "https://chat.zalo.me/");
  gtk_widget_show_all(win);
  gtk_main();
}
