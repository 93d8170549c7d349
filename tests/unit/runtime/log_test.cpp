/*
 * Checks how a comma-separated filter string sets the levels of the module loggers, read back
 * through runtime::log::get. The filter outlives a single test, so both tests end by setting it to
 * "info" again.
 */
#include <gtest/gtest.h>

#include "runtime/log.hpp"

namespace {
spdlog::level::level_enum level_of(const char* module) { return runtime::log::get(module)->level(); }
} // namespace

TEST(LogFilter, LevelsPerTarget) {
  using L = spdlog::level::level_enum;
  struct Case {
    const char* filter;
    const char* module;
    L want;
  };
  // A bare level is the default, and target=level overrides it for that target and the modules
  // below it. Names match by whole segments: quorvane_lib::bri leaves bridge at err. A target
  // without a level means trace, and an unknown level leaves the default standing.
  const Case cases[] = {
      {"", "bridge", L::info},
      {"warn", "bridge", L::warn},
      {"DEBUG", "", L::debug},
      {"warn,quorvane_lib::bridge=debug", "bridge", L::debug},
      {"warn,quorvane_lib::bridge=debug", "scheduler", L::warn},
      {"warn,quorvane_lib::bridge=debug", "", L::warn},
      {"error,quorvane_lib=trace", "bridge", L::trace},
      {"quorvane_lib=trace,quorvane_lib::bridge=off", "bridge", L::off},
      {"quorvane_lib=trace,quorvane_lib::bridge=off", "accounts", L::trace},
      {"error,quorvane_lib::bri=trace", "bridge", L::err},
      {"error,quorvane_lib::bridge", "bridge", L::trace},
      {"error,quorvane_lib::bridge=loud,,", "bridge", L::err},
      {" info , quorvane_lib::db = debug ", "db", L::debug},
  };
  for (const auto& c : cases) {
    runtime::log::set_filter(c.filter);
    EXPECT_EQ(level_of(c.module), c.want) << "'" << c.filter << "' for '" << c.module << "'";
  }
  runtime::log::set_filter("info");
}

TEST(LogFilter, ANewFilterReachesLoggersMadeBefore) {
  auto l = runtime::log::get("jobs");
  EXPECT_EQ(l->name(), "quorvane_lib::jobs");
  EXPECT_EQ(runtime::log::get("")->name(), "quorvane_lib");
  EXPECT_EQ(runtime::log::get("jobs"), l);
  // The logger was fetched before this call, so its level has to change in place.
  runtime::log::set_filter("info,quorvane_lib::jobs=trace");
  EXPECT_EQ(l->level(), spdlog::level::trace);
  runtime::log::set_filter("info");
  EXPECT_EQ(l->level(), spdlog::level::info);
}
