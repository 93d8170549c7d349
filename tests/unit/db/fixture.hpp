#pragma once
// A temporary database file opened through the real open sequence.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace dbtest {

// A fixed wall clock for the db module's now_secs().
struct FixedClock : runtime::WallClock {
  std::int64_t ms = 1'700'000'000'000;
  std::int64_t now_millis() const override { return ms; }
  void set_secs(std::int64_t s) { ms = s * 1000; }
};

class TempDir {
 public:
  TempDir() {
    // tmpfs when there is one: every schema step commits on its own.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "qdbXXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp");
    path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name = "quorvane.db") const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs raw SQL on a connection, failing the test on error.
inline void sql(db::Connection& c, const std::string& text) {
  char* msg = nullptr;
  int rc = sqlite3_exec(c.handle(), text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : "?";
    sqlite3_free(msg);
    FAIL() << m << " in: " << text;
  }
}

// Rows of a query as texts ("NULL" for NULL), columns joined by '|'.
inline std::vector<std::string> rows(db::Connection& c, const std::string& text) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.handle(), text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(c.handle());
    return out;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i) line += '|';
      if (sqlite3_column_type(s, i) == SQLITE_NULL) line += "NULL";
      else line += reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    }
    out.push_back(line);
  }
  sqlite3_finalize(s);
  return out;
}

inline std::string one(db::Connection& c, const std::string& text) {
  auto r = rows(c, text);
  return r.empty() ? "<none>" : r.front();
}

// A fresh file with the whole schema, as a started program has it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_wall_clock(&clock);
    auto r = db::open(dir.file());
    ASSERT_TRUE(r) << r.error();
    conn = std::move(*r);
    auto fr = db::create_friend_requests(conn);
    ASSERT_TRUE(fr) << fr.error();
  }
  void TearDown() override { db::set_wall_clock(nullptr); }

  FixedClock clock;
  TempDir dir;
  db::Connection conn;
};

} // namespace dbtest
