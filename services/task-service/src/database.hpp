// A thin layer over SQLite: one connection, a mutex around it, statements
// that only take parameters by binding, and a transaction object that rolls
// back unless committed. sqlite3.h stays inside database.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vorla/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace task_service {

// Anything SQLite refused after set-up; the error handler answers 500.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are named in the SQL text (":name") and bound by that name, so
  // a statement's text and its binds cannot drift apart by position. A name
  // the text does not hold is a fault in our own SQL and throws.
  Statement& bind(std::string_view name, std::int64_t value);
  Statement& bind(std::string_view name, double value);
  Statement& bind(std::string_view name, std::string_view value);
  Statement& bind_null(std::string_view name);
  template <class T>
  Statement& bind(std::string_view name, const std::optional<T>& value) {
    return value ? bind(name, *value) : bind_null(name);
  }

  // One step: true when a row is ready, false when the statement is done.
  bool step();
  // Steps a statement that returns no rows.
  void run();

  bool is_null(int column) const;
  std::int64_t int_at(int column) const;
  double double_at(int column) const;
  std::string text_at(int column) const;

 private:
  int parameter(std::string_view name) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating when needed) the file, sets WAL with synchronous=FULL,
  // the busy timeout and foreign keys, and brings the schema up to date.
  static vorla::Result<std::unique_ptr<Database>> open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

 private:
  friend class Transaction;
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex mutex_;
};

// BEGIN on construction (IMMEDIATE for writers, so a write never fails half
// way on a lock upgrade); ROLLBACK on destruction unless commit() succeeded.
// Holds the connection's mutex for its whole life, so calls never interleave
// on the one connection.
class Transaction {
 public:
  enum class Kind { read, write };
  explicit Transaction(Database& database, Kind kind = Kind::write);
  ~Transaction() noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  void execute(std::string_view sql) { prepare(sql).run(); }
  std::int64_t last_insert_rowid() const;
  int changes() const;
  // With synchronous=FULL the commit returns only once the WAL is on disk.
  void commit();

 private:
  std::unique_lock<std::mutex> lock_;
  sqlite3* db_;
  bool finished_ = false;
};

}  // namespace task_service
