/*
 * Runs SQL over one SQLite connection and throws SqliteError when opening, preparing, binding or
 * stepping fails. Database::query prepares a statement on first use, caches it and lends it to a
 * Query, which binds, steps and reads columns, then resets it on destruction. Because the cached
 * statement is shared, two live Query objects must not use the same one. WriteTransaction groups
 * such queries and rolls back unless commit succeeded.
 */
#include "sqlite_db.h"

namespace platform::registry {
namespace {

// Other processes may hold the write lock for a while (a tree deletion, a
// checkpoint); waiting this long is the same as waiting forever for a
// registry caller, but never hangs a process on a stuck peer.
constexpr int kBusyTimeoutMs = 30000;

}  // namespace

Query::Query(Database& db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

Query::~Query() {
  // Without the reset, a SELECT left half read would keep its read transaction open.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, int64_t value) {
  if (const int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Query& Query::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive this
  // call.
  if (const int rc = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      rc != SQLITE_OK)
    db_.fail(rc);
  return *this;
}

Query& Query::bindBlob(int index, const void* data, size_t size) {
  // A zero-length blob stays a blob (never NULL): an empty value is a value.
  const int rc = size == 0 ? sqlite3_bind_zeroblob(statement_, index, 0)
                           : sqlite3_bind_blob(statement_, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

bool Query::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail(rc);
}

void Query::run() {
  while (step()) {
  }
}

int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Query::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

std::string_view Query::blob(int column) const {
  // The view points into SQLite's memory and holds only until the next step or the end of this
  // Query.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return data ? std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
              : std::string_view();
}

Database::Database(const std::filesystem::path& file, bool writable, bool create) {
  // SQLITE_OPEN_NOMUTEX turns off the connection's own locking, so two threads must not use it at
  // the same time.
  int flags = SQLITE_OPEN_NOMUTEX | (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  if (writable && create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied first.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(rc, file.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Database::~Database() {
  // Statements go first, because sqlite3_close refuses a connection that still has some.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

Query Database::query(const char* sql) {
  auto& statement = statements_[sql];
  if (!statement) {
    if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        rc != SQLITE_OK) {
      statements_.erase(sql);
      fail(rc);
    }
  }
  return Query(*this, statement);
}

void Database::exec(const char* sql) {
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail(rc);
}

void Database::fail(int code) const { throw SqliteError(code, sqlite3_errmsg(db_)); }

WriteTransaction::WriteTransaction(Database& db) : db_(db) { db_.query("BEGIN IMMEDIATE").run(); }

WriteTransaction::~WriteTransaction() {
  // Calls SQLite directly and ignores the result, since a destructor must not throw.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  // If this throws, open_ stays true and the destructor rolls back.
  db_.query("COMMIT").run();
  open_ = false;
}

}  // namespace platform::registry
