/*
 * Carries a statement from SQL text to typed values. Stmt takes an idle compiled statement from
 * its Connection or prepares a new one, binds, steps and reads columns, and its destructor hands
 * the statement back for the next use of the same text. A Stmt or Tx holds a reference to the
 * Connection, which must therefore outlive it and stay where it is. Errors are thrown with the
 * connection's message, read before another call can replace it.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace db {

namespace {
constexpr std::size_t kMaxIdleStatements = 256;
}

// Idle statements are finalized first, because sqlite3_close_v2 keeps the connection alive until
// its last statement is gone. Clearing both members makes a second call harmless.
void Connection::close() {
  for (auto& [sql, s] : idle_) sqlite3_finalize(s);
  idle_.clear();
  if (h_) sqlite3_close_v2(h_);
  h_ = nullptr;
}

Connection::~Connection() { close(); }

// The moved-from map is cleared explicitly, since its state after a move is unspecified; a pointer
// left there would be finalized twice.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, nullptr);
    idle_ = std::move(o.idle_);
    import_cache = std::exchange(o.import_cache, {});
    o.idle_.clear();
  }
  return *this;
}

// The entry leaves the map while in use, so two live Stmts of equal text get separate handles and
// do not disturb each other's rows.
sqlite3_stmt* Connection::take_idle(std::string_view sql) {
  auto it = idle_.find(std::string(sql));
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* s = it->second;
  idle_.erase(it);
  return s;
}

// Clearing the bindings keeps an old value from reaching the next user: a parameter left unbound
// reads as NULL.
void Connection::give_back(std::string_view sql, sqlite3_stmt* s) {
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (idle_.size() >= kMaxIdleStatements || !idle_.emplace(std::string(sql), s).second)
    sqlite3_finalize(s);
}

std::string last_error(const Connection& c) {
  if (!c.handle()) return "out of memory";
  return sqlite3_errmsg(c.handle());
}

void exec_batch(Connection& c, std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(c.handle(), text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : last_error(c);
    sqlite3_free(msg);
    throw SqlError{std::move(m)};
  }
}

void throw_no_rows() { throw SqlError{std::string(kNoRows)}; }

// Only the first statement of the text is compiled; use exec_batch() for several.
Stmt::Stmt(Connection& c, std::string_view sql) : c_(c), sql_(sql) {
  if ((s_ = c.take_idle(sql))) return;
  int rc = sqlite3_prepare_v2(c.handle(), sql.data(), static_cast<int>(sql.size()), &s_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s_);
    s_ = nullptr;
    throw SqlError{last_error(c)};
  }
  // Empty or comment-only text prepares without an error but yields no statement.
  if (!s_) throw SqlError{"no statement in the SQL text"};
}

Stmt::~Stmt() {
  if (s_) c_.give_back(sql_, s_);
}

void Stmt::fail() const { throw SqlError{last_error(c_)}; }

void Stmt::check_bind(int rc) const {
  if (rc == SQLITE_RANGE)
    throw SqlError{fmt::format("Wrong number of parameters passed to query. Got more than {}",
                               param_count())};
  if (rc != SQLITE_OK) fail();
}

int Stmt::param_count() const { return sqlite3_bind_parameter_count(s_); }

Stmt& Stmt::bind(int i, std::nullopt_t) {
  check_bind(sqlite3_bind_null(s_, i));
  return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  check_bind(sqlite3_bind_int64(s_, i, v));
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // the step.
  check_bind(sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind(int i, const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return bind(i, std::nullopt);
  if (auto* n = std::get_if<std::int64_t>(&v)) return bind(i, *n);
  return bind(i, std::string_view(std::get<std::string>(v)));
}

Stmt& Stmt::bind_all(const std::vector<Value>& values) {
  int need = param_count();
  if (static_cast<int>(values.size()) != need)
    throw SqlError{fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                               values.size(), need)};
  for (std::size_t k = 0; k < values.size(); ++k) bind(static_cast<int>(k) + 1, values[k]);
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error text (sqlite3_step in v2 sets the connection's).
  fail();
}

std::int64_t Stmt::run() {
  while (step()) {
  }
  return sqlite3_changes64(c_.handle());
}

// Bindings survive a reset, so a loop needs to bind again only what changes.
void Stmt::reset() {
  sqlite3_reset(s_);
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}
} // namespace

void Stmt::type_error(int i) const {
  const char* name = sqlite3_column_name(s_, i);
  throw SqlError{fmt::format("Invalid column type {} at index: {}, name: {}",
                             type_name(sqlite3_column_type(s_, i)), i, name ? name : "")};
}

bool Stmt::is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

// The class is checked before the read because sqlite3_column_text would silently convert, for
// example turning the integer 5 into "5".
std::string Stmt::text(int i) const {
  if (sqlite3_column_type(s_, i) != SQLITE_TEXT) type_error(i);
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Stmt::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::int64_t Stmt::i64(int i) const {
  if (sqlite3_column_type(s_, i) != SQLITE_INTEGER) type_error(i);
  return sqlite3_column_int64(s_, i);
}

std::optional<std::int64_t> Stmt::opt_i64(int i) const {
  if (is_null(i)) return std::nullopt;
  return i64(i);
}

std::optional<bool> Stmt::opt_flag(int i) const {
  if (is_null(i)) return std::nullopt;
  return i64(i) != 0;
}

Tx::Tx(Connection& c) : c_(c) {
  exec_batch(c_, "BEGIN DEFERRED");
  open_ = true;
}

Tx::~Tx() {
  if (open_) sqlite3_exec(c_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// open_ is cleared only once COMMIT has succeeded; if it throws, the destructor still rolls back.
void Tx::commit() {
  exec_batch(c_, "COMMIT");
  open_ = false;
}

} // namespace db
