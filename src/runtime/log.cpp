/*
 * Keeps one process-wide table of spdlog loggers that share a single stderr sink, and works out
 * each logger's level from a comma-separated filter. Each public function takes the table's mutex
 * and then runs the one-time set-up, so callers may start with whichever they like. The filter
 * text becomes a fallback level plus target entries; the resulting level is pushed into a logger
 * when it is created and again when the filter changes.
 */
#include "runtime/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace runtime::log {

namespace {

constexpr std::string_view kRoot = "quorvane_lib";

struct Filter {
  // Stays at info when the filter has no bare level: "quorvane_lib::bridge=debug" alone leaves the
  // other loggers at info.
  spdlog::level::level_enum fallback = spdlog::level::info;
  // (target, level); the longest matching target wins.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
};

struct Registry {
  std::mutex mu;
  spdlog::sink_ptr sink;
  Filter filter;
  // Shares ownership of each logger handed out, so a later filter change still reaches it; entries
  // are not removed.
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  bool initialised = false;
};

Registry& registry() {
  // Built on the first call, with thread-safe initialisation, so logging also works from the
  // constructors of other static objects.
  static Registry r;
  return r;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string t = lower(trim(text));
  if (t == "trace") return spdlog::level::trace;
  if (t == "debug") return spdlog::level::debug;
  if (t == "info") return spdlog::level::info;
  if (t == "warn") return spdlog::level::warn;
  if (t == "error") return spdlog::level::err;
  if (t == "off") return spdlog::level::off;
  return std::nullopt;
}

// "level" or "level,target=level,...": a bare level sets the default, a
// bare target enables everything for it, unreadable entries are skipped.
Filter parse_filter(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    // Without the npos test, npos + 1 would wrap to 0 and the last item would be parsed again
    // forever.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(item)) f.fallback = *lvl;
      else f.targets.emplace_back(std::string(item), spdlog::level::trace);
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    if (auto lvl = parse_level(item.substr(eq + 1)); lvl && !target.empty())
      f.targets.emplace_back(std::string(target), *lvl);
  }
  return f;
}

// A target entry covers the logger of that name and the ones below it
// ("quorvane_lib" covers "quorvane_lib::bridge").
spdlog::level::level_enum level_for(const Filter& f, std::string_view name) {
  // Length of the best target so far plus one; 0 means none. For "quorvane_lib::bridge", an entry
  // "quorvane_lib" scores 13 and the full name 21, so the full name wins in either order. Of two
  // equal targets the first stays, because the test is strict.
  std::size_t best = 0;
  auto level = f.fallback;
  for (const auto& [target, lvl] : f.targets) {
    // The "::" must follow directly, so "quorvane_lib::bri" does not cover "quorvane_lib::bridge".
    const bool covers = name == target ||
                        (name.size() > target.size() + 1 && name.starts_with(target) &&
                         name.substr(target.size(), 2) == "::");
    if (covers && target.size() + 1 > best) {
      best = target.size() + 1;
      level = lvl;
    }
  }
  return level;
}

spdlog::color_mode color_mode_from_env() {
  const char* style = std::getenv("QUORVANE_LOG_STYLE");
  const std::string s = style ? lower(trim(style)) : std::string();
  if (s == "always") return spdlog::color_mode::always;
  if (s == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

void init_locked(Registry& r) {
  // The caller holds r.mu. The flag is set last, so if a step throws, the next call tries the
  // set-up again.
  if (r.initialised) return;
  r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
  r.sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n: %v");
  const char* env = std::getenv("QUORVANE_LOG");
  r.filter = parse_filter(env && *env ? std::string_view(env) : std::string_view("info"));
  r.initialised = true;
}

} // namespace

void init() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  init_locked(r);
}

void set_filter(std::string_view filter) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Must come before the assignment: otherwise a later first set-up would replace this filter with
  // the one from the environment.
  init_locked(r);
  r.filter = parse_filter(filter);
  for (auto& l : r.loggers) l->set_level(level_for(r.filter, l->name()));
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  std::string name(kRoot);
  if (!module.empty()) {
    name += "::";
    name += module;
  }
  auto& r = registry();
  std::lock_guard lock(r.mu);
  init_locked(r);
  for (auto& l : r.loggers)
    if (l->name() == name) return l;
  // Constructed directly, so spdlog's own registry does not know it; level changes reach it
  // through r.loggers.
  auto l = std::make_shared<spdlog::logger>(name, r.sink);
  l->set_level(level_for(r.filter, name));
  l->flush_on(spdlog::level::warn);
  r.loggers.push_back(l);
  return l;
}

} // namespace runtime::log
