#pragma once
// The permission check: which web view, at which page address, may call which
// command. Pure data and a pure function; the shell and the test host call it
// before dispatch.
//
// The data: the application's manifest (one "allow-" and one "deny-"
// permission per command of app_command_names()), the manifests of the
// shell's own facilities, three capabilities, and the grant table they
// resolve into (keyed by command: the application command's name, or
// "plugin:{facility}|{command}" for a shell call).
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"

namespace config {

// ---- manifests
struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions; // "id" of this manifest or "{manifest}:{id}"
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// The names of the application's commands in table order. Defined beside the
// command table (src/lib/table.cpp), which sits above this module: the
// permission data takes the names without including the dispatcher.
std::vector<std::string_view> app_command_names();

// Key of the application's own manifest.
inline constexpr std::string_view kAppManifest = "__app-acl__";

// Every manifest by key: "__app-acl__" and the shell's ("core", "core:window",
// "dialog", "opener", ...).
const std::map<std::string, Manifest>& manifests();

// ---- capabilities
struct Scope {
  std::vector<runtime::json> allow; // objects {"url": pattern}
  std::vector<runtime::json> deny;
};

struct PermissionGrant {
  std::string manifest;   // "__app-acl__", "core", "core:window", "opener", ...
  std::string identifier; // "allow-list-accounts", "default", ...
  std::optional<Scope> scope;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // glob patterns
  std::vector<std::string> webviews; // glob patterns
  bool local = false;                // the application's own origin
  std::vector<std::string> remote;   // URL patterns
  std::vector<PermissionGrant> permissions;
};

const std::vector<Capability>& capabilities();

// ---- the resolved grant table
struct GrantEntry {
  std::optional<std::string> remote; // none: the application's own origin
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<int> scope; // reference into GrantTable::scopes
};

struct GrantTable {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<int, Scope> scopes;
  bool app_manifest = true;
};

// Resolves capabilities over manifests (the algorithm the grant table is
// built with). Unknown permissions are an error naming them.
std::expected<GrantTable, std::string> resolve(const std::map<std::string, Manifest>& manifests,
                                               const std::vector<Capability>& capabilities);

// The program's grant table (resolved once, read-only afterwards).
const GrantTable& grants();

// ---- matching
// The application's own origin: the ui view's pages are app://localhost/...
inline constexpr std::string_view kOwnOrigin = "app://localhost";

bool glob_match(std::string_view pattern, std::string_view text);
// A URL pattern of the forms used here: "{scheme}://{host}[:{port}]{path}",
// host may start with "*." (any subdomain), port may be "*", path may end
// in "*"; query and fragment of the URL are not compared.
bool url_pattern_match(std::string_view pattern, std::string_view url);
bool is_own_origin(std::string_view url);

// ---- the check
// Ok, or "Command {cmd} not allowed by ACL". `label` and `url` are those of
// the web view that received the message, never taken from the message.
// Every web view lives in the window "main".
std::expected<void, std::string> check_command(std::string_view label, std::string_view url,
                                               std::string_view cmd);

// The entry that lets the call through, for calls that carry a scope.
std::expected<const GrantEntry*, std::string> find_grant(std::string_view window, std::string_view label,
                                                         std::string_view url, std::string_view cmd);

// The shell's open-url call: the permission check of "plugin:opener|open_url"
// for the caller, then the URL scope of its grant for the target address.
// Refused by the scope: "Not allowed to open url {target}".
std::expected<void, std::string> check_open_url(std::string_view label, std::string_view url,
                                                std::string_view target);

} // namespace config
