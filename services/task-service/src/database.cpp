/*
 * Opens a single SQLite connection, checks that WAL, FULL sync, foreign keys and the busy timeout
 * took effect, and brings the schema forward one user_version step at a time. Set-up failures come
 * back as Results. Once set up, any SQLite refusal throws DatabaseError. A Transaction locks the
 * Database's mutex, begins, and rolls back on destruction unless commit() succeeded. Statements
 * are prepared on its connection and bind their parameters by ":name".
 */
#include "database.hpp"

#include <sqlite3.h>

#include <iterator>
#include <string>

#include "log.hpp"

namespace task_service {
namespace {

[[noreturn]] void throw_sqlite(sqlite3* db, std::string_view what) {
  // sqlite3_errmsg describes the connection's most recent failure, so this is called directly
  // after the failing call.
  throw DatabaseError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLite retries for up to five seconds on a lock held by another connection before reporting
// busy.
constexpr int kBusyTimeoutMs = 5000;

// Version 1: accounts, sessions (token digests only) and tasks. A task's
// `seq` is its creation order; `day` the date key it is filed under.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE users (
  id            INTEGER PRIMARY KEY,
  username      TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  ai_model      TEXT NOT NULL,
  opacity       REAL,
  created_at    INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_digest TEXT PRIMARY KEY,
  user_id      INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at   INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions(expires_at);
CREATE TABLE tasks (
  seq        INTEGER PRIMARY KEY,
  user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  id         TEXT NOT NULL,
  content    TEXT NOT NULL,
  completed  INTEGER NOT NULL,
  x          REAL NOT NULL,
  y          REAL NOT NULL,
  priority   INTEGER,
  steps      TEXT,
  analysis   TEXT,
  created_at INTEGER NOT NULL,
  day        TEXT NOT NULL,
  UNIQUE (user_id, id)
);
CREATE INDEX tasks_by_day ON tasks(user_id, day, seq);
PRAGMA user_version = 1;
)sql";

// Version 2: device tokens (digests only), handed out at each log-in, so that
// a client which has logged in to an account before is told apart from one
// that only guesses at it.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE devices (
  token_digest TEXT PRIMARY KEY,
  user_id      INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at   INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL
);
CREATE INDEX devices_by_user ON devices(user_id, created_at);
CREATE INDEX devices_by_expiry ON devices(expires_at);
PRAGMA user_version = 2;
)sql";

// sqlite3_exec may run several statements in one text, as the schema steps need. Its message is
// allocated by SQLite and freed here. When it is absent, the connection's last error is used
// instead.
vorla::Result<void> exec_setup(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return vorla::fail(text);
  }
  return {};
}

// Yields the first column of the first row as text, or an empty string when there is no row or the
// value is NULL. It fails only when preparing or stepping fails.
vorla::Result<std::string> pragma_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return vorla::fail(sqlite3_errmsg(db));
  }
  std::string value;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    value = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return vorla::fail(sqlite3_errmsg(db));
  return value;
}

vorla::Result<void> configure(sqlite3* db) {
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return vorla::fail("busy timeout: " + std::string(sqlite3_errmsg(db)));
  }
  auto mode = pragma_text(db, "PRAGMA journal_mode=WAL");
  if (!mode) return vorla::fail("journal mode: " + mode.error());
  if (mode.value() != "wal") return vorla::fail("journal mode stayed " + mode.value());
  if (auto r = exec_setup(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !r) {
    return vorla::fail("pragmas: " + r.error());
  }
  auto sync = pragma_text(db, "PRAGMA synchronous");
  // synchronous reads back as a number, and FULL is 2.
  if (!sync || sync.value() != "2") return vorla::fail("synchronous=FULL was not taken");
  auto version = pragma_text(db, "PRAGMA user_version");
  if (!version) return vorla::fail("schema version: " + version.error());
  // Each version's step, taken in order from the one the file is at.
  constexpr const char* kSteps[] = {kSchemaV1, kSchemaV2};
  constexpr std::size_t kVersion = std::size(kSteps);
  // at starts one past the known versions, meaning "not recognised". With the file at "1", at
  // becomes 1 and only kSchemaV2 runs. With "3", or text that is not a number, at stays 3 and
  // opening fails.
  std::size_t at = kVersion + 1;
  for (std::size_t v = 0; v <= kVersion; ++v) {
    if (version.value() == std::to_string(v)) at = v;
  }
  if (at > kVersion) {
    return vorla::fail("database schema version " + version.value() +
                       " is newer than this program knows");
  }
  if (at == kVersion) return {};
  if (auto r = exec_setup(db, "BEGIN IMMEDIATE"); !r) return vorla::fail("schema: " + r.error());
  for (std::size_t step = at; step < kVersion; ++step) {
    if (auto r = exec_setup(db, kSteps[step]); !r) {
      (void)exec_setup(db, "ROLLBACK");
      return vorla::fail("schema: " + r.error());
    }
  }
  if (auto r = exec_setup(db, "COMMIT"); !r) return vorla::fail("schema: " + r.error());
  return {};
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw_sqlite(db, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// A result of 0 means the SQL text has no parameter with that name.
int Statement::parameter(std::string_view name) const {
  const std::string key = ":" + std::string(name);
  const int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
  if (index == 0) throw DatabaseError("statement has no parameter " + key);
  return index;
}

Statement& Statement::bind(std::string_view name, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, parameter(name), value) != SQLITE_OK) throw_sqlite(db_, "bind");
  return *this;
}

Statement& Statement::bind(std::string_view name, double value) {
  if (sqlite3_bind_double(stmt_, parameter(name), value) != SQLITE_OK) throw_sqlite(db_, "bind");
  return *this;
}

Statement& Statement::bind(std::string_view name, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive the bind.
  if (sqlite3_bind_text64(stmt_, parameter(name), value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    throw_sqlite(db_, "bind");
  }
  return *this;
}

Statement& Statement::bind_null(std::string_view name) {
  if (sqlite3_bind_null(stmt_, parameter(name)) != SQLITE_OK) throw_sqlite(db_, "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // throw_sqlite never returns, so no return value is needed after it.
  throw_sqlite(db_, "step");
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int_at(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::double_at(int column) const { return sqlite3_column_double(stmt_, column); }

// A NULL column gives an empty string, the same as ''; is_null tells them apart. The length comes
// from sqlite3_column_bytes, called after the text, so embedded NUL bytes are kept.
std::string Statement::text_at(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

vorla::Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  // A zero result means SQLite was built single-threaded. SQLITE_OPEN_FULLMUTEX then asks for
  // serialized mode on this connection.
  if (sqlite3_threadsafe() == 0) return vorla::fail("SQLite was built without thread support");
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle holding the error text. Without one, the text comes
    // from the result code. sqlite3_close(nullptr) does nothing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return vorla::fail("cannot open database " + path + ": " + message);
  }
  if (auto r = configure(db); !r) {
    sqlite3_close(db);
    return vorla::fail("cannot set up database " + path + ": " + r.error());
  }
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() {
  // A destructor cannot report the failure to a caller, so it is only logged.
  if (sqlite3_close(db_) != SQLITE_OK) log::error("database did not close cleanly");
}

Transaction::Transaction(Database& database, Kind kind)
    : lock_(database.mutex_), db_(database.db_) {
  // A deferred transaction takes no lock until its first read.
  const char* begin = kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw_sqlite(db_, "begin");
  }
}

Transaction::~Transaction() noexcept {
  // finished_ is set only after a successful COMMIT, so a failed commit still gets rolled back
  // here.
  if (finished_) return;
  // ROLLBACK can fail when SQLite has already ended the transaction itself. Autocommit being back
  // on then means nothing is open, so nothing is logged.
  if (sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK &&
      sqlite3_get_autocommit(db_) == 0) {
    // The destructor is noexcept; an exception escaping from logging would terminate the process.
    try {
      log::error("rollback failed; the connection may hold an open transaction");
    } catch (...) {
    }
  }
}

// Both this and changes() report on the whole connection. They are meaningful only because the
// held mutex keeps other transactions' statements from running in between.
std::int64_t Transaction::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Transaction::changes() const { return sqlite3_changes(db_); }

void Transaction::commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw_sqlite(db_, "commit");
  }
  finished_ = true;
}

}  // namespace task_service
