// Permission data and the check run before every command a page calls.
#include "config/acl.hpp"
#include "config/page_origins.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "config/site.hpp"

namespace config {
namespace {

// Only underscores change, so "bridge_event" gives "bridge-event". Two commands that differ just
// in '_' and '-' would end up with one identifier.
std::string dashed(std::string_view cmd) {
  std::string k(cmd);
  std::replace(k.begin(), k.end(), '_', '-');
  return k;
}

// One allow and one deny permission per command.
void add_pairs(Manifest& m, const std::vector<std::string>& cmds) {
  for (const auto& c : cmds) {
    // The dashed form goes into identifiers and map keys only. The command lists keep the original
    // spelling, because resolve() builds the grant table keys from them and find_grant() looks
    // commands up by that spelling.
    auto k = dashed(c);
    m.permissions["allow-" + k] = Permission{"allow-" + k, {c}, {}};
    m.permissions["deny-" + k] = Permission{"deny-" + k, {}, {c}};
  }
}

// A shell facility: its calls, and those of them its "default" set allows.
Manifest facility(const std::vector<std::string>& default_cmds, const std::vector<std::string>& other_cmds) {
  Manifest m;
  add_pairs(m, default_cmds);
  add_pairs(m, other_cmds);
  // With no default commands default_set stays empty, so granting "default" of "dialog" makes
  // Resolver::expand() fail with "unknown permission dialog:default". Commands in other_cmds have
  // their pairs too, but need a grant by name, as "allow-set-focus" gets in build_capabilities().
  if (!default_cmds.empty()) {
    PermissionSet d{"default", "", {}};
    for (const auto& c : default_cmds) d.permissions.push_back("allow-" + dashed(c));
    m.default_set = std::move(d);
  }
  return m;
}

std::map<std::string, Manifest> build_manifests() {
  std::map<std::string, Manifest> out;

  // The application's commands, in alphabetical order.
  std::vector<std::string> app;
  for (const auto name : app_command_names()) app.emplace_back(name);
  std::sort(app.begin(), app.end());
  // std::unique drops only neighbouring equals, so it relies on the sort just before it.
  app.erase(std::unique(app.begin(), app.end()), app.end());
  Manifest a;
  add_pairs(a, app);
  out[std::string(kAppManifest)] = std::move(a);

  // The shell's own facilities. The "default" sets of the nine core
  // facilities together allow the 92 calls the UI may make on windows, views,
  // events, application information, images, menus, paths, resources and the
  // tray.
  out["core:path"] = facility(
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}, {});
  out["core:event"] = facility({"listen", "unlisten", "emit", "emit_to"}, {});
  out["core:window"] = facility(
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
       "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
       "is_always_on_top", "internal_toggle_maximize"},
      {"set_focus", "show", "hide", "unminimize", "close", "set_title", "set_size"});
  out["core:webview"] = facility(
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
      {"create_webview", "set_webview_position", "set_webview_size", "webview_close"});
  out["core:app"] = facility({"version", "name", "shell_version", "identifier", "bundle_type",
                              "default_window_icon", "register_listener", "remove_listener", "locale", "platform",
                              "arch"},
                             {"app_show", "app_hide"});
  out["core:image"] = facility({"new", "from_bytes", "from_path", "rgba", "size"}, {});
  out["core:resources"] = facility({"close"}, {});
  out["core:menu"] = facility(
      {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
       "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
       "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
       "set_checked", "set_icon"},
      {});
  out["core:tray"] = facility(
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
      {});
  // This manifest has no commands of its own; its default set points at the default sets of the
  // others. A new core facility must be added to this list to reach the ui view by way of the
  // "core" default grant.
  Manifest core;
  core.default_set = PermissionSet{"default", "",
                                   {"core:path:default", "core:event:default", "core:window:default",
                                    "core:webview:default", "core:app:default", "core:image:default",
                                    "core:resources:default", "core:menu:default", "core:tray:default"}};
  out["core"] = std::move(core);

  out["dialog"] = facility({}, {"open", "save", "message", "ask", "confirm"});
  out["opener"] = facility({}, {"open_url", "open_path", "reveal_item_in_dir"});
  out["autostart"] = facility({}, {"enable", "disable", "is_enabled"});
  out["notification"] = facility({}, {"notify", "is_permission_granted", "request_permission"});
  out["updater"] = facility({}, {"check", "download", "install", "download_and_install"});
  return out;
}

// Page origins of the account views: the site's own, then those on this
// machine the build allows (none in the real program; see site.hpp).
std::vector<std::string> with_local_origins(std::vector<std::string> v) {
  for (auto& o : site::local_page_origins()) v.push_back(std::move(o));
  return v;
}

// The bare host needs its own pattern, because "*." demands at least one label in front of
// ".facebook.com"; see url_pattern_match().
std::vector<std::string> facebook_patterns() {
  return with_local_origins({"https://m.facebook.com/*", "https://www.facebook.com/*", "https://*.facebook.com/*",
                             "https://facebook.com/*"});
}

std::vector<std::string> zalo_patterns() {
  return with_local_origins({"https://chat.zalo.me/*", "https://id.zalo.me/*"});
}

std::vector<Capability> build_capabilities() {
  std::vector<Capability> out;

  // Local is true and the remote list is empty, so resolve() makes entries for the application's
  // own origin alone. A ui view showing a web address matches none of them.
  Capability ui{"ui-commands", {"main"}, {"ui"}, true, {}, {}};
  for (const auto name : app_command_names()) {
    // These two are granted further down to the "zalo-*" views instead. Any other name added to
    // app_command_names() reaches the ui view without a change here.
    if (name == "bridge_event" || name == "bridge_result") continue;
    ui.permissions.push_back({std::string(kAppManifest), "allow-" + dashed(name), std::nullopt});
  }
  // Sorted before the shell grants are appended, so those follow the application's in the order
  // written.
  std::sort(ui.permissions.begin(), ui.permissions.end(),
            [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
  ui.permissions.push_back({"core", "default", std::nullopt});
  ui.permissions.push_back({"core:window", "allow-set-focus", std::nullopt});
  ui.permissions.push_back({"dialog", "allow-open", std::nullopt});
  Scope links;
  links.allow = {runtime::json{{"url", "https://ostrelik.com/*"}}, runtime::json{{"url", "https://zalo.me/g/*"}},
                 runtime::json{{"url", "https://www.facebook.com/*"}}};
  ui.permissions.push_back({"opener", "allow-open-url", std::move(links)});
  ui.permissions.push_back({"opener", "allow-open-path", std::nullopt});
  ui.permissions.push_back({"opener", "allow-reveal-item-in-dir", std::nullopt});
  out.push_back(std::move(ui));

  std::vector<PermissionGrant> bridge{{std::string(kAppManifest), "allow-bridge-event", std::nullopt},
                                      {std::string(kAppManifest), "allow-bridge-result", std::nullopt}};
  out.push_back(Capability{"facebook-pages", {"main"}, {"zalo-*"}, true, facebook_patterns(), bridge});
  out.push_back(Capability{"zalo-pages", {"main"}, {"zalo-*"}, true, zalo_patterns(), bridge});
  return out;
}

} // namespace

// Hands out the same lists that build_capabilities() uses as remote patterns, so callers and the
// grant table work from one source.
std::vector<std::string> account_page_patterns(bool facebook) {
  return facebook ? facebook_patterns() : zalo_patterns();
}

// Builds a JavaScript statement that leaves the enclosing function unless location.origin fits a
// pattern. It has to stand inside a function body, since a bare return is a syntax error at the
// top level of a script. The path of a pattern is dropped, because an origin has none.
std::string page_origin_guard(const std::vector<std::string>& patterns) {
  // Lowercases because browsers report scheme and host in lower case. The slash is escaped along
  // with the regex characters, as it would otherwise end the regex literal.
  auto escape = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (std::string_view(".^$|?*+()[]{}\\/").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  std::string alternatives;
  for (const auto& p : patterns) {
    const auto sep = p.find("://");
    // A pattern without "://" adds no alternative; if that leaves none at all, the result is the
    // unconditional return.
    if (sep == std::string::npos) continue;
    const std::string_view rest = std::string_view(p).substr(sep + 3);
    std::string_view host = rest.substr(0, rest.find('/'));
    std::string_view port;
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    std::string re = escape(p.substr(0, sep)) + ":\\/\\/";
    if (host.starts_with("*.")) re += "[^\\/:]+\\." + escape(host.substr(2));
    else re += escape(host);
    // location.origin leaves out the scheme's default port, so "*" has to make the port optional.
    // A fixed port must be present, and a pattern without one accepts only an origin without one.
    if (port == "*") re += "(?::\\d+)?";
    else if (!port.empty()) re += ":" + escape(port);
    if (!alternatives.empty()) alternatives += '|';
    alternatives += re;
  }
  // No pattern: no page.
  if (alternatives.empty()) return "return;\n";
  // The group keeps both anchors on every alternative. Without it, ^ would bind to the first and $
  // to the last, and the others would match in the middle of a longer origin.
  return "if (!/^(?:" + alternatives + ")$/.test(location.origin)) return;\n";
}

namespace {

// Callers of find_grant() must pass shell calls in this form: "core:window" and "set_focus" give
// "plugin:window|set_focus". Manifests whose keys agree after the first colon would share table
// keys.
std::string command_key(const std::string& manifest, const std::string& cmd) {
  if (manifest == kAppManifest) return cmd;
  // "core:window" -> "window"; "opener" -> "opener"
  auto colon = manifest.find(':');
  return fmt::format("plugin:{}|{}", colon == std::string::npos ? manifest : manifest.substr(colon + 1), cmd);
}

// Working state of one resolve() call. The manifests are held by reference and expand() hands out
// pointers into them, so the map must stay alive and unchanged meanwhile. When expand() returns
// false, the reason is in error.
struct Resolver {
  const std::map<std::string, Manifest>& manifests;
  GrantTable table;
  std::string error;

  // Expands a permission or set reference to the permissions it names.
  bool expand(const std::string& manifest_key, const std::string& id, std::vector<std::pair<std::string, const Permission*>>& out,
              int depth = 0) {
    // Sets may name other sets, so a set that contains itself ends here with an error instead of
    // exhausting the stack. The built-in data reaches depth 2: the "core" default, the "core:path"
    // default, then "allow-resolve".
    if (depth > 8) { error = fmt::format("permission set loop at {}:{}", manifest_key, id); return false; }
    auto m = manifests.find(manifest_key);
    if (m == manifests.end()) { error = fmt::format("unknown manifest {}", manifest_key); return false; }
    const Manifest& man = m->second;
    const PermissionSet* set = nullptr;
    // Sets are looked up before single permissions, so a set hides a permission with the same
    // identifier.
    if (id == "default" && man.default_set) set = &*man.default_set;
    else if (auto s = man.sets.find(id); s != man.sets.end()) set = &s->second;
    if (set) {
      for (const auto& member : set->permissions) {
        // "core:path:default" names the set "default" of the manifest "core:path".
        auto last = member.rfind(':');
        // The split is at the last colon because manifest keys contain colons themselves; a member
        // without one belongs to the current manifest.
        bool ok = last == std::string::npos ? expand(manifest_key, member, out, depth + 1)
                                            : expand(member.substr(0, last), member.substr(last + 1), out, depth + 1);
        // Members expanded before the failure remain in out; resolve() discards them by returning
        // the error.
        if (!ok) return false;
      }
      return true;
    }
    auto p = man.permissions.find(id);
    if (p == man.permissions.end()) {
      error = fmt::format("unknown permission {}:{}", manifest_key, id);
      return false;
    }
    out.emplace_back(manifest_key, &p->second);
    return true;
  }
};

} // namespace

// Built on the first call and kept for the life of the program, so references and pointers into it
// remain valid. The language makes this first initialization safe when several threads call at
// once.
const std::map<std::string, Manifest>& manifests() {
  static const std::map<std::string, Manifest> m = build_manifests();
  return m;
}

const std::vector<Capability>& capabilities() {
  static const std::vector<Capability> c = build_capabilities();
  return c;
}

std::expected<GrantTable, std::string> resolve(const std::map<std::string, Manifest>& ms,
                                               const std::vector<Capability>& caps) {
  Resolver r{ms, {}, {}};
  int next_scope = 1;
  for (const auto& cap : caps) {
    // One context per origin, where nullopt stands for the application's own. With no local page
    // origins, "facebook-pages" has 1 + 4 contexts and "zalo-pages" 1 + 2, so "bridge_event"
    // collects 8 entries.
    std::vector<std::optional<std::string>> contexts;
    if (cap.local) contexts.emplace_back(std::nullopt);
    for (const auto& p : cap.remote) contexts.emplace_back(p);
    for (const auto& grant : cap.permissions) {
      std::vector<std::pair<std::string, const Permission*>> perms;
      // One bad reference ends the whole resolution; no partial table is returned.
      if (!r.expand(grant.manifest, grant.identifier, perms)) return std::unexpected(r.error);
      std::optional<int> scope_ref;
      if (grant.scope) {
        // A scope gets one number per grant, counted from 1, and every entry made from that grant
        // shares it. Entries of a grant without a scope carry nullopt.
        scope_ref = next_scope++;
        r.table.scopes[*scope_ref] = *grant.scope;
      }
      for (const auto& [mkey, perm] : perms) {
        auto add = [&](auto& map, const std::string& cmd) {
          auto& list = map[command_key(mkey, cmd)];
          for (const auto& ctx : contexts) list.push_back(GrantEntry{ctx, cap.windows, cap.webviews, scope_ref});
        };
        // Both lists of a permission are entered, each in its own table. The capabilities built
        // here grant only "allow-" permissions, so the denied table of grants() stays empty until
        // a "deny-" grant is added.
        for (const auto& c : perm->commands_allowed) add(r.table.allowed, c);
        for (const auto& c : perm->commands_denied) add(r.table.denied, c);
      }
    }
  }
  // The explicit move is needed: returning a member of a local object would otherwise copy the
  // table.
  return std::move(r.table);
}

const GrantTable& grants() {
  // If the initializer throws, the static stays uninitialized and the next call resolves again.
  static const GrantTable t = [] {
    auto r = resolve(manifests(), capabilities());
    // The data is a constant of the build; a bad reference is a build fault.
    if (!r) throw std::logic_error("permission data: " + r.error());
    return std::move(*r);
  }();
  return t;
}

// ---- matching

bool glob_match(std::string_view p, std::string_view t) {
  // star is the position of the last '*' seen and mark the text position it has been stretched to.
  // On a mismatch only that star is widened by one character, so no recursion is needed. For
  // "zalo-*" and "zalo-12", star and mark become 5, and two widenings bring ti to 7, the end of
  // the text.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) { ++pi; ++ti; }
    else if (pi < p.size() && p[pi] == '*') { star = pi++; mark = ti; }
    else if (star != std::string_view::npos) { pi = star + 1; ti = ++mark; }
    else return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Pattern characters left over after trailing stars mean the text was too short: "zalo-?" fails
  // on "zalo-".
  return pi == p.size();
}

namespace {

struct UrlParts {
  std::string scheme, host, port, path;
};

std::string lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// Removes "." and ".." segments the way a URL parser does.
std::string normalize_path(std::string_view path) {
  // Expects a leading slash, which parse_url() ensures. For "/g/../x" the segment "g" is pushed
  // and popped again, leaving "/x"; a ".." with nothing to pop is dropped.
  std::vector<std::string_view> segs;
  std::size_t i = 1;
  bool trailing = false;
  // The <= lets a final slash produce an empty last segment, so "/a/" keeps its slash.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto seg = path.substr(i, j - i);
    trailing = false;
    if (seg == "." || seg == "%2e" || seg == "%2E") trailing = true;
    else if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e" || seg == ".%2E" || seg == "%2E." ||
             seg == "%2E%2E") {
      if (!segs.empty()) segs.pop_back();
      trailing = true;
    } else segs.push_back(seg);
    i = j + 1;
  }
  std::string out;
  for (auto s : segs) { out += '/'; out += s; }
  if (trailing || out.empty()) out += '/';
  return out;
}

// "{scheme}://[user@]{host}[:port]{path}[?query][#fragment]"; nothing else
// (no relative forms, no spaces or backslashes) is a page address here.
std::optional<UrlParts> parse_url(std::string_view url) {
  // Patterns are parsed here as well as addresses, so both sides of a comparison are normalized
  // alike.
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == 0x7f) return std::nullopt;
  UrlParts u;
  u.scheme = lower(url.substr(0, sep));
  for (char c : u.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  auto tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host contains colons of its own, so it is not split and any port stays part
  // of the host text.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    u.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
    // "*" is let through for the sake of patterns; otherwise a port is digits only.
    for (char c : u.port)
      if (!std::isdigit(static_cast<unsigned char>(c)) && u.port != "*") return std::nullopt;
  }
  u.host = lower(authority);
  if (u.host.empty()) return std::nullopt;
  if ((u.scheme == "https" && u.port == "443") || (u.scheme == "http" && u.port == "80")) u.port.clear();
  auto path = tail.substr(0, tail.find_first_of("?#"));
  u.path = path.empty() ? "/" : std::string(path);
  return u;
}

} // namespace

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  auto p = parse_url(pattern);
  auto u = parse_url(url);
  if (!p || !u) return false;
  if (p->scheme != u->scheme) return false;
  if (p->host.starts_with("*.")) {
    // The kept dot makes "notfacebook.com" fail, and the size check demands something in front of
    // it.
    auto suffix = std::string_view(p->host).substr(1); // ".facebook.com"
    if (u->host.size() <= suffix.size() || !u->host.ends_with(suffix)) return false;
  } else if (p->host != u->host) {
    return false;
  }
  if (p->port != "*" && p->port != u->port) return false;
  // Dot segments must go before the prefix test: "/g/../x" starts with "/g/" as written, but
  // resolves to "/x". The pattern's own path is compared as written.
  auto path = normalize_path(u->path);
  if (p->path.ends_with('*')) return path.starts_with(std::string_view(p->path).substr(0, p->path.size() - 1));
  return path == p->path;
}

bool is_own_origin(std::string_view url) {
  auto u = parse_url(url);
  return u && u->scheme == "app" && u->host == "localhost" && u->port.empty();
}

// On success the pointer leads into the static table of grants() and stays valid. The first
// matching entry wins, so its scope is the one a caller sees.
std::expected<const GrantEntry*, std::string> find_grant(std::string_view window, std::string_view label,
                                                         std::string_view url, std::string_view cmd) {
  const auto& t = grants();
  auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", cmd)); };
  auto it = t.allowed.find(std::string(cmd));
  if (it == t.allowed.end()) return refused();
  // Origin, window and label must all fit within the same entry; matches spread over several
  // entries do not add up.
  auto matches = [&](const GrantEntry& e) {
    bool origin = e.remote ? url_pattern_match(*e.remote, url) : is_own_origin(url);
    if (!origin) return false;
    bool win = std::any_of(e.windows.begin(), e.windows.end(), [&](const auto& g) { return glob_match(g, window); });
    bool view = std::any_of(e.webviews.begin(), e.webviews.end(), [&](const auto& g) { return glob_match(g, label); });
    return win && view;
  };
  // Denials are tested first, so one matching denied entry outweighs any number of allowed ones.
  if (auto d = t.denied.find(std::string(cmd)); d != t.denied.end())
    if (std::any_of(d->second.begin(), d->second.end(), matches)) return refused();
  for (const auto& e : it->second)
    if (matches(e)) return &e;
  return refused();
}

std::expected<void, std::string> check_command(std::string_view label, std::string_view url, std::string_view cmd) {
  auto g = find_grant("main", label, url, cmd);
  if (!g) return std::unexpected(std::move(g.error()));
  return {};
}

// Two addresses are involved: url is the page that asks and decides the grant, while target is the
// address to open and is tested against that grant's scope.
std::expected<void, std::string> check_open_url(std::string_view label, std::string_view url,
                                                std::string_view target) {
  auto g = find_grant("main", label, url, "plugin:opener|open_url");
  if (!g) return std::unexpected(std::move(g.error()));
  const auto& t = grants();
  auto refused = [&] { return std::unexpected(fmt::format("Not allowed to open url {}", target)); };
  // A grant without a scope opens nothing here, even though the command check has passed.
  if (!(*g)->scope) return refused();
  auto s = t.scopes.find(*(*g)->scope);
  if (s == t.scopes.end()) return refused();
  // An entry without a string "url" covers nothing. Neither does any entry cover a target that
  // parse_url() rejects, so "mailto:a@b" is refused for lack of "://".
  auto covers = [&](const runtime::json& entry) {
    auto u = entry.find("url");
    return u != entry.end() && u->is_string() && url_pattern_match(u->get<std::string>(), target);
  };
  // A deny pattern wins over an allow pattern that covers the same target.
  if (std::any_of(s->second.deny.begin(), s->second.deny.end(), covers)) return refused();
  if (std::any_of(s->second.allow.begin(), s->second.allow.end(), covers)) return {};
  return refused();
}

} // namespace config
