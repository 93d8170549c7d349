#pragma once
// A thin RAII layer over the SQLite C API used by every query of the db
// module: the owned connection, prepared statements with typed binding and
// type-checked column reads, and a deferred transaction guard.
//
// Inside the module a failing call throws db::SqlError; each public function
// catches it at its boundary (db::guard) and returns the database's message,
// so no exception leaves the module.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

template <class T>
using Result = std::expected<T, std::string>;

// The one connection of the process. Move-only; closes the handle when it
// goes away. It keeps the idle prepared statements by their SQL text, so a
// statement run again (once per job of a bulk insert, once per scheduler
// pick) is bound afresh instead of compiled again.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : h_(handle) {}
  ~Connection();
  Connection(Connection&& o) noexcept
      : import_cache(std::exchange(o.import_cache, {})), h_(std::exchange(o.h_, nullptr)), idle_(std::move(o.idle_)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Imports under way that widened the page cache, and its size before the
  // first of them (db/import_cache.hpp).
  struct ImportCache {
    int imports = 0;
    std::int64_t normal = 0;
  };
  ImportCache import_cache;

 private:
  friend class Stmt;
  void close();
  // Takes an idle statement of that text, or nullptr.
  sqlite3_stmt* take_idle(std::string_view sql);
  // Keeps a reset statement for reuse (finalizes it when the cache is full
  // or already holds one of that text).
  void give_back(std::string_view sql, sqlite3_stmt* s);

  sqlite3* h_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

// A parameter value for statements whose parameters are given as a list.
using Value = std::variant<std::monostate, std::int64_t, std::string>;

// Thrown inside the module only.
struct SqlError {
  std::string message;
};

// The library's message for the connection's last error.
std::string last_error(const Connection& c);

// Runs one or more statements separated by semicolons; rows are not read.
void exec_batch(Connection& c, std::string_view sql);

class Stmt {
 public:
  Stmt(Connection& c, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& o) noexcept : c_(o.c_), s_(std::exchange(o.s_, nullptr)), sql_(std::move(o.sql_)) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;

  int param_count() const;

  // Binding (parameters count from 1). Absent optionals bind NULL.
  Stmt& bind(int i, std::nullopt_t);
  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind_flag(int i, bool v) { return bind(i, std::int64_t{v ? 1 : 0}); }
  Stmt& bind(int i, const Value& v);
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    if (!v) return bind(i, std::nullopt);
    if constexpr (std::is_same_v<T, bool>) return bind_flag(i, *v);
    else return bind(i, *v);
  }
  // Binds values[k] to parameter k+1; the count must match the statement's.
  Stmt& bind_all(const std::vector<Value>& values);

  // Steps once: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to the end and returns the number of rows changed.
  std::int64_t run();
  // Ready for the next binding and run.
  void reset();

  // Column reads (columns count from 0). A NULL, or a value of another
  // storage class than the one read, is the library's type error.
  std::string text(int i) const;
  std::optional<std::string> opt_text(int i) const;
  std::int64_t i64(int i) const;
  std::optional<std::int64_t> opt_i64(int i) const;
  bool flag(int i) const { return i64(i) != 0; }
  std::optional<bool> opt_flag(int i) const;
  bool is_null(int i) const;

  sqlite3_stmt* handle() const { return s_; }

 private:
  [[noreturn]] void fail() const;
  [[noreturn]] void type_error(int i) const;
  void check_bind(int rc) const;

  Connection& c_;
  sqlite3_stmt* s_ = nullptr;
  std::string sql_;
};

// "BEGIN DEFERRED" now; "COMMIT" on commit(); "ROLLBACK" when it goes away
// uncommitted (an error left the function).
class Tx {
 public:
  explicit Tx(Connection& c);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 private:
  Connection& c_;
  bool open_ = false;
};

// The no-rows error of a lookup that needs a row.
inline constexpr std::string_view kNoRows = "Query returned no rows";
[[noreturn]] void throw_no_rows();

// The text of column 0 (lists of ids, single names).
inline std::string text0(const Stmt& s) { return s.text(0); }

// Every row of a stepped statement mapped by `read`, in order.
template <class Read>
auto collect(Stmt& s, Read&& read) {
  std::vector<std::decay_t<decltype(read(s))>> out;
  while (s.step()) out.push_back(read(s));
  return out;
}

// The first row mapped by `read`, or none.
template <class Read>
auto first(Stmt& s, Read&& read) -> std::optional<std::decay_t<decltype(read(s))>> {
  if (!s.step()) return std::nullopt;
  return read(s);
}

// Runs f, turning an SqlError into the error side of the result.
template <class F>
auto guard(F&& f) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::forward<F>(f)();
      return {};
    } else {
      return std::forward<F>(f)();
    }
  } catch (SqlError& e) {
    return std::unexpected(std::move(e.message));
  }
}

// Unwraps a result inside a guarded body.
template <class T>
T take(Result<T> r) {
  if (!r) throw SqlError{std::move(r.error())};
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

} // namespace db
