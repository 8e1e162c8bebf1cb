// A small RAII layer over one SQLite connection: statements prepared once
// and kept for the life of the connection, reset after every use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::registry {

// A failed SQLite call; `code` is SQLite's extended result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  int code;
};

class Database;

// One use of a cached statement: binds, steps, reads columns, and resets the
// statement when it goes out of scope.
class Query {
 public:
  Query(Database& db, sqlite3_stmt* statement);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, int64_t value);
  Query& bind(int index, std::string_view text);
  Query& bindBlob(int index, const void* data, size_t size);

  // True while a row is available; false when done. Throws on errors.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  int64_t integer(int column) const;
  std::string text(int column) const;
  std::string_view blob(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_;
};

class Database {
 public:
  // Opens (or, when `create`, creates) the file. Throws SqliteError.
  Database(const std::filesystem::path& file, bool writable, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A statement from the cache; `sql` must be a string literal, which keys
  // the cache by address.
  Query query(const char* sql);
  void exec(const char* sql);
  [[noreturn]] void fail(int code) const;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting
// out other writers by the busy time-out), so that a transaction never has to
// upgrade a read snapshot that another process has made stale.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();  // rolls back unless committed
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace platform::registry
