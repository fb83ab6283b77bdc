#include "tests/support/spool.h"

#include <sqlite3.h>

#include "platform/fs.h"
#include "runner/text.h"

namespace fdi {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX
#ifdef SQLITE_OPEN_EXRESCODE
                           | SQLITE_OPEN_EXRESCODE
#endif
    ;
constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kUndeliveredBodies =
    "SELECT body FROM messages WHERE delivered = 0 ORDER BY id ASC";

// Closes the connection however the read ends.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (db_ != nullptr) sqlite3_close(db_);
  }
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::string spool_path(std::string_view tool_home, std::string_view recipient) {
  using platform::fs::join;
  return join(join(join(tool_home, "ruvery"), recipient), "spool.db");
}

std::vector<std::string> read_spool_bodies(std::string_view tool_home, std::string_view recipient) {
  std::vector<std::string> bodies;
  const std::string path = spool_path(tool_home, recipient);
  // The open flags accept URIs, and SQLite reads a name that begins with
  // "file:" as one (with options such as mode or vfs). An absolute path never
  // begins that way, so the recipient can only ever name a file.
  if (!platform::fs::is_absolute(path)) return bodies;
  // Opening with SQLITE_OPEN_CREATE would make the file: look first.
  if (!platform::fs::exists(path)) return bodies;

  Connection db;
  if (sqlite3_open_v2(path.c_str(), db.out(), kOpenFlags, nullptr) != SQLITE_OK) return bodies;
  if (sqlite3_busy_timeout(db.get(), kBusyTimeoutMs) != SQLITE_OK) return bodies;

  Statement stmt;
  if (sqlite3_prepare_v3(db.get(), kUndeliveredBodies.data(),
                         static_cast<int>(kUndeliveredBodies.size()), 0, stmt.out(),
                         nullptr) != SQLITE_OK ||
      stmt.get() == nullptr) {
    return bodies;
  }
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(stmt.get());
      break;
    }
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) continue;
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    const int size = sqlite3_column_bytes(stmt.get(), 0);
    if (text == nullptr || size < 0) continue;
    std::string_view body(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    if (!runner::is_valid_utf8(body)) continue;
    bodies.emplace_back(body);
  }
  return bodies;
}

bool is_file_drop_event(std::string_view body, std::string_view kind) {
  if (body.find(R"(type="file_drop")") == std::string_view::npos) return false;
  std::string kind_text = "kind=\"";
  kind_text += kind;
  kind_text += '"';
  return body.find(kind_text) != std::string_view::npos;
}

}  // namespace fdi
