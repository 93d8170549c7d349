// Pages <-> core: the app:// scheme of the ui view, the "quorvane" channel
// (commands and shell operations of the ui view) and the "quorvane_bridge"
// channel of account views. The caller's label and page address always come
// from the view that received the message.
#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "config/acl.hpp"
#include "config/assets.hpp"
#include "lib/large_answers.hpp"
#include "page_scripts/page_scripts.hpp"
#include "runtime/log.hpp"
#include "runtime/page_json.hpp"
#include "runtime/text.hpp"
#include "shell_gtk/shell.hpp"

namespace shell_gtk {
namespace {

auto logger() { return runtime::log::get("shell"); }

// A pending reply to a page call; answered once, on the main thread.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  Reply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  void send(const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};
using ReplyPtr = std::shared_ptr<Reply>;

std::string ok_text(const std::string& data_json) { return lib::ok_reply(data_json); }

std::string err_text(const std::string& error) {
  runtime::ojson o = runtime::ojson::object();
  o["ok"] = false;
  o["error"] = error;
  return runtime::dump(o);
}

lib::LargeAnswers& large_answers() {
  static lib::LargeAnswers answers;
  return answers;
}

// Answers on the main thread, whichever thread the answer comes from.
void answer(const ReplyPtr& r, const lib::Answer& a) {
  std::string text = a ? ok_text(*a) : err_text(a.error());
  post([r, text] { r->send(text); });
}

std::optional<runtime::json> message_json(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  auto parsed = runtime::parse_json(text);
  g_free(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A message of an account view: what the page sends is written by strangers,
// so a lone surrogate in it reads as U+FFFD (see runtime::parse_page_json).
runtime::Result<runtime::json> page_message_json(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) return std::unexpected(std::string("the message is not JSON"));
  auto parsed = runtime::parse_page_json(text);
  g_free(text);
  return parsed;
}

std::string view_uri(WebKitWebView* web) {
  const char* u = webkit_web_view_get_uri(web);
  return u ? u : "";
}

// A command call from a view: the core checks the name, then the caller's
// permission, then dispatches.
// A call of the ui view comes with the tag of the answer it holds, if any
// (`have`; see LargeAnswers); the account views' calls come without
// (nullopt) and get their answers as they are.
void invoke(const std::string& label, const std::string& url, const std::string& cmd, runtime::json args,
            std::optional<std::string> have, const ReplyPtr& r) {
  app::AppState* state = lib::app_state();
  if (!state) {
    answer(r, std::unexpected(std::string("Ứng dụng đang khởi động, hãy thử lại")));
    return;
  }
  if (!have) {
    lib::receive_call(*state, url, lib::Invocation{cmd, std::move(args), false, label},
                      [r](lib::Answer a) { answer(r, a); });
    return;
  }
  std::string key = cmd + "\n" + runtime::dump(args);
  lib::receive_call(*state, url, lib::Invocation{cmd, std::move(args), false, label},
                    [r, key = std::move(key), have = std::move(*have)](lib::Answer a) {
                      if (!a) return answer(r, a);
                      post([r, key, have, data = std::move(*a)] { r->send(large_answers().reply(key, have, data)); });
                    });
}

// ---- shell operations of the ui view

std::string str_arg(const runtime::json& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

runtime::json paths_of(GSList* files) {
  runtime::json out = runtime::json::array();
  for (GSList* f = files; f; f = f->next) {
    char* p = g_file_get_path(G_FILE(f->data));
    if (p) out.push_back(p);
    g_free(p);
  }
  return out;
}

struct DialogRun {
  ReplyPtr reply;
  bool multiple = false;
  bool folder = false;
};

void dialog_response(GtkNativeDialog* dlg, int response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  runtime::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dlg));
    auto list = paths_of(files);
    g_slist_free_full(files, g_object_unref);
    if (run->multiple) result = list;
    else if (!list.empty()) result = list[0];
  }
  run->reply->send(ok_text(runtime::dump(result)));
  g_object_unref(dlg);
}

std::expected<void, std::string> open_dialog(Shell& shell, const runtime::json& args, bool folder, const ReplyPtr& r) {
  std::string title = str_arg(args, "title");
  if (title.empty()) title = folder ? "Chọn thư mục" : "Chọn tệp";
  auto* run = new DialogRun{r, false, folder};
  if (!folder && args.is_object()) {
    auto m = args.find("multiple");
    run->multiple = m != args.end() && m->is_boolean() && m->get<bool>();
  }
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.c_str(), shell.main_window(),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), run->multiple);
  if (!folder && args.is_object()) {
    auto fl = args.find("filters");
    if (fl != args.end() && fl->is_array()) {
      for (const auto& f : *fl) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, str_arg(f, "name").c_str());
        auto exts = f.find("extensions");
        if (exts != f.end() && exts->is_array())
          for (const auto& e : *exts) {
            if (!e.is_string()) continue;
            // Extensions match whatever their case.
            std::string pat = "*.";
            for (char c : e.get<std::string>()) {
              if (std::isalpha(static_cast<unsigned char>(c)))
                pat += std::string("[") + static_cast<char>(std::tolower(c)) + static_cast<char>(std::toupper(c)) + "]";
              else pat += c;
            }
            gtk_file_filter_add_pattern(filter, pat.c_str());
          }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
      }
    }
  }
  g_signal_connect(dlg, "response", G_CALLBACK(dialog_response), run);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  return {};
}

// Why the system did not open something, said to the user: the usual case
// (no program for that kind of address or file) in Vietnamese, anything
// else in the system's own words.
std::string launch_failure(const GError* err) {
  if (!err) return "lỗi không rõ";
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
    return "máy chưa có chương trình nào mở được loại này";
  return err->message;
}

// Opens the URI with the system's default program; the error names what
// could not be opened (`what`, e.g. "địa chỉ https://...").
std::expected<void, std::string> launch_uri(const std::string& uri, const std::string& what) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = "Không mở được " + what + ": " + launch_failure(err);
    g_clear_error(&err);
    return std::unexpected(msg);
  }
  return {};
}

// The file: URI of an existing absolute path.
std::expected<std::string, std::string> existing_file_uri(const std::string& path) {
  if (path.empty() || !g_path_is_absolute(path.c_str())) return std::unexpected("Đường dẫn không hợp lệ: " + path);
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return std::unexpected("Không tìm thấy " + path);
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  std::string out = uri;
  g_free(uri);
  return out;
}

std::expected<void, std::string> open_path(const std::string& path) {
  auto uri = existing_file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return launch_uri(*uri, path);
}

// Shows the file in its folder: the file manager's ShowItems over D-Bus,
// else the folder itself.
std::expected<void, std::string> reveal_path(const std::string& path) {
  auto uri = existing_file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const char* uris[] = {uri->c_str(), nullptr};
    GVariant* res = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (res) {
      shown = true;
      g_variant_unref(res);
    }
    g_object_unref(bus);
  }
  if (shown) return {};
  char* dir = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) ? g_strdup(path.c_str()) : g_path_get_dirname(path.c_str());
  auto r = open_path(dir);
  g_free(dir);
  return r;
}

void native(Shell& shell, const std::string& label, const std::string& url, const std::string& op,
            const runtime::json& args, const ReplyPtr& r) {
  auto refuse = [&](const std::string& e) { answer(r, std::unexpected(e)); };
  auto done = [&](std::expected<void, std::string> res) {
    if (res) answer(r, std::string("null"));
    else refuse(res.error());
  };
  if (op == "open_file" || op == "choose_folder") {
    if (auto ok = config::check_command(label, url, "plugin:dialog|open"); !ok) return refuse(ok.error());
    auto res = open_dialog(shell, args, op == "choose_folder", r);
    if (!res) refuse(res.error());
    return;
  }
  if (op == "open_url") {
    std::string target = str_arg(args, "url");
    if (auto ok = config::check_open_url(label, url, target); !ok) return refuse(ok.error());
    return done(launch_uri(target, "địa chỉ " + target));
  }
  if (op == "open_path") {
    if (auto ok = config::check_command(label, url, "plugin:opener|open_path"); !ok) return refuse(ok.error());
    return done(open_path(str_arg(args, "path")));
  }
  if (op == "reveal_path") {
    if (auto ok = config::check_command(label, url, "plugin:opener|reveal_item_in_dir"); !ok)
      return refuse(ok.error());
    return done(reveal_path(str_arg(args, "path")));
  }
  if (op == "app_version") {
    if (auto ok = config::check_command(label, url, "plugin:app|version"); !ok) return refuse(ok.error());
    return answer(r, runtime::dump(runtime::json(shell.context().config.version)));
  }
  refuse("Command plugin:" + op + " not found");
}

// ---- signal handlers

gboolean on_ui_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  auto r = std::make_shared<Reply>(reply, jsc_value_get_context(value));
  Shell::View* v = shell.view_by_ucm(ucm);
  if (!v) {
    r->send(err_text("unknown web view"));
    return TRUE;
  }
  const std::string label = v->label;
  const std::string url = view_uri(v->web);
  auto msg = message_json(value);
  if (!msg || !msg->is_object()) {
    r->send(err_text("invalid message"));
    return TRUE;
  }
  std::string kind = str_arg(*msg, "kind");
  runtime::json args = msg->contains("args") ? (*msg)["args"] : runtime::json(nullptr);
  if (kind == "invoke") invoke(label, url, str_arg(*msg, "cmd"), std::move(args), str_arg(*msg, "have"), r);
  else if (kind == "native") native(shell, label, url, str_arg(*msg, "op"), args, r);
  else r->send(err_text("invalid message"));
  return TRUE;
}

gboolean on_bridge_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  Shell::View* v = shell.view_by_ucm(ucm);
  if (!v || v->token.empty()) return TRUE;
  auto msg = page_message_json(value);
  if (!msg) {
    // Its token cannot be read, but an answer grants nothing: the page's
    // call fails at once (a reply then goes out as an error) instead of
    // leaving the core's call to its timeout.
    logger()->warn("unreadable bridge message from {}: {}", v->label, msg.error());
    auto r = std::make_shared<Reply>(reply, jsc_value_get_context(value));
    r->send(err_text("invalid message: " + msg.error()));
    return TRUE;
  }
  // A message without this view's token is dropped unanswered.
  if (!msg->is_object() || str_arg(*msg, "token") != v->token) {
    logger()->debug("bridge message without the view's token dropped");
    return TRUE;
  }
  auto r = std::make_shared<Reply>(reply, jsc_value_get_context(value));
  runtime::json args = msg->contains("args") ? (*msg)["args"] : runtime::json(nullptr);
  invoke(v->label, view_uri(v->web), str_arg(*msg, "cmd"), std::move(args), std::nullopt, r);
  return TRUE;
}

// app://localhost/...: the embedded UI, decompressed per request.
void on_app_request(WebKitURISchemeRequest* req, gpointer) {
  auto fail = [&](const std::string& why) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!config::is_own_origin(uri ? uri : "")) return fail("not found");
  auto key = config::request_key(webkit_uri_scheme_request_get_path(req));
  if (!key) return fail("not found");
  auto body = config::embedded_assets().get(*key);
  if (!body) return fail("not found");
  auto* bytes = new std::string(std::move(*body));
  GBytes* gb = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* in = g_memory_input_stream_new_from_bytes(gb);
  const auto size = g_bytes_get_size(gb);
  g_bytes_unref(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(resp, std::string(config::content_type(*key)).c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

} // namespace

void install_ui_channel(Shell& shell, WebKitUserContentManager* ucm) {
  // The channel object goes into the program's own pages only.
  const std::string own_pages = std::string(config::kOwnOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  const std::string script(page_scripts::find("ui_channel.js"));
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(ucm, "script-message-with-reply-received::quorvane", G_CALLBACK(on_ui_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorvane", nullptr);
}

void install_bridge_channel(Shell& shell, WebKitUserContentManager* ucm) {
  g_signal_connect(ucm, "script-message-with-reply-received::quorvane_bridge", G_CALLBACK(on_bridge_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorvane_bridge", nullptr);
}

void register_app_scheme(Shell& shell, WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_request, &shell, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
}

std::string wrap_bridge_script(const std::string& init_script, const std::string& token) {
  // scripts/bridge_channel.js: the page scripts go in place of its first
  // marker, the token (as a JSON string) in place of the second.
  static constexpr std::string_view kScripts = "/*@page-scripts@*/";
  static constexpr std::string_view kToken = "/*@token@*/null";
  std::string out(page_scripts::find("bridge_channel.js"));
  const auto at_scripts = out.find(kScripts);
  const auto at_token = out.find(kToken);
  if (at_scripts == std::string::npos || at_token == std::string::npos || at_token < at_scripts) {
    logger()->error("bridge_channel.js lacks its markers: no bridge script is injected");
    return {};
  }
  out.replace(at_token, kToken.size(), runtime::text::js_string(token));
  out.replace(at_scripts, kScripts.size(), init_script);
  return out;
}

} // namespace shell_gtk
