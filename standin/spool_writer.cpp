/*
 * Creates and fills SQLite spool databases, and waits for locks on them. Spool::open makes the
 * directory, the connection and the messages table, then hands back a Spool that owns the
 * connection until it is destroyed. insert and exec work on that connection and turn SQLite result
 * codes into platform errors. await_lock_elsewhere uses no Spool: it probes an existing file with
 * short-lived connections of its own.
 */
#include "standin/spool_writer.h"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/fs.h"
#include "standin/tool.h"

namespace standin {
namespace {

// The header keeps the connection as void*, so its users need no sqlite3.h; this casts it back.
sqlite3* handle(void* db) { return static_cast<sqlite3*>(db); }

// Call this before closing db or using it again, since sqlite3_errmsg describes the latest call on
// the handle. Without a handle, the text comes from the code alone.
platform::Error sqlite_error(sqlite3* db, std::string operation, int rc) {
  platform::Error error;
  error.kind = platform::ErrorKind::Other;
  error.operation = std::move(operation);
  error.code = rc;
  error.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return error;
}

}  // namespace

std::string spool_file(const std::string& tool_home, std::string_view recipient) {
  using platform::fs::join;
  return join(join(join(tool_home, "ruvery"), recipient), "spool.db");
}

// The source is left with a null handle, so just one destructor closes the connection.
Spool::Spool(Spool&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Spool::~Spool() {
  if (db_ != nullptr) sqlite3_close(handle(db_));
}

platform::Result<Spool> Spool::open(const std::string& tool_home, std::string_view recipient) {
  const std::string path = spool_file(tool_home, recipient);
  if (auto made = platform::fs::create_directories(platform::fs::parent(path)); !made) {
    return made.error();
  }
  sqlite3* db = nullptr;
  // A plain file name: no URI interpretation.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually supplies a handle even when opening fails. It holds the message, so the error
  // is built first and the handle closed after; closing null does nothing.
  if (rc != SQLITE_OK) {
    platform::Error error = sqlite_error(db, "open spool " + path, rc);
    sqlite3_close(db);
    return error;
  }
  // From here the Spool owns db, so the error return below closes it too.
  Spool spool(db, path);
  // Set before the first statement, so that creating the table also waits up to five seconds for
  // another process's lock.
  sqlite3_busy_timeout(db, 5000);
  if (auto created =
          spool.exec("CREATE TABLE IF NOT EXISTS messages ("
                     "id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER NOT NULL DEFAULT 0)");
      !created) {
    return created.error();
  }
  return spool;
}

// open guarantees that messages exists, so the DROP has something to remove; any rows already
// there go with it. The result is a valid database without the expected table.
platform::Result<void> write_spool_without_messages(const std::string& tool_home,
                                                    std::string_view recipient) {
  auto spool = Spool::open(tool_home, recipient);
  if (!spool) return spool.error();
  return spool.value().exec(
      "DROP TABLE messages; CREATE TABLE outbox (id INTEGER PRIMARY KEY, payload TEXT)");
}

// SQLITE_BUSY is the success case here: BEGIN IMMEDIATE asks for the write lock, and a refusal
// shows that someone else has it.
platform::Result<void> await_lock_elsewhere(const std::string& path, long long limit_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      // No busy timeout: a lock held elsewhere shows at once.
      rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      // Gives the lock straight back, so the probe does not itself keep the other process out.
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Other codes end the wait at once, such as a missing file, which this open does not create.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      platform::Error error = sqlite_error(db, "take a write lock on " + path, rc);
      sqlite3_close(db);
      return error;
    }
    sqlite3_close(db);
    if (rc == SQLITE_BUSY) return {};
    // Checked after the probe, so even a limit of 0 tries once.
    if (Clock::now() >= deadline) {
      return platform::non_os_error(platform::ErrorKind::TimedOut,
                                    "wait for another process to lock " + path,
                                    "no lock was taken in time");
    }
    sleep_millis(50);
  }
}

// The message is freed unread because sqlite_error takes the text from the handle. With several
// statements, SQLite stops at the first failure and the earlier ones stay in effect.
platform::Result<void> Spool::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(handle(db_), sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) return sqlite_error(handle(db_), std::string("run ") + sql, rc);
  return {};
}

// Values are bound, so quotes and newlines in a body need no escaping. An id already in the table
// makes the insert fail.
platform::Result<void> Spool::insert(const SpoolRow& row) {
  sqlite3* db = handle(db_);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT INTO messages (id, body, delivered) VALUES (?1, ?2, ?3)",
                              -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db, "prepare insert into " + path_, rc);
  if (row.id) {
    sqlite3_bind_int64(stmt, 1, *row.id);
  } else {
    // NULL in an INTEGER PRIMARY KEY lets SQLite choose the id, normally the largest plus one:
    // after 9 comes 10.
    sqlite3_bind_null(stmt, 1);
  }
  if (const auto* text = std::get_if<std::string>(&row.body)) {
    // Bound as TEXT byte for byte, even when the bytes are not valid UTF-8.
    sqlite3_bind_text(stmt, 2, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else if (const auto* blob = std::get_if<SpoolRow::Blob>(&row.body)) {
    sqlite3_bind_blob(stmt, 2, blob->bytes.data(), static_cast<int>(blob->bytes.size()),
                      SQLITE_TRANSIENT);
  } else if (const auto* number = std::get_if<std::int64_t>(&row.body)) {
    sqlite3_bind_int64(stmt, 2, *number);
  } else {
    sqlite3_bind_null(stmt, 2);
  }
  sqlite3_bind_int(stmt, 3, row.delivered ? 1 : 0);
  // A finished INSERT reports SQLITE_DONE, not SQLITE_OK. The statement is finalized on both
  // outcomes, because an open one would stop sqlite3_close from closing the connection.
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return sqlite_error(db, "insert into " + path_, rc);
  return {};
}

}  // namespace standin
