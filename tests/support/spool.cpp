#include "tests/support/spool.h"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "runner/text/text.h"
#include "tests/support/failure_notes.h"
#include "tests/support/temp_directory.h"

namespace fdi {
namespace {

constexpr int kCommonFlags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
#ifdef SQLITE_OPEN_EXRESCODE
                             | SQLITE_OPEN_EXRESCODE
#endif
    ;
constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kUndeliveredBodies =
    "SELECT body FROM messages WHERE delivered = 0 ORDER BY id ASC";
// Bytes 18 and 19 of a database header: the file format versions, 2 in WAL mode.
constexpr int kHeaderSize = 100;
constexpr int kWriteVersionOffset = 18;
constexpr int kReadVersionOffset = 19;
constexpr unsigned char kWalFormat = 2;

struct CodeName {
  int code;
  std::string_view name;
};

#define FDI_SQLITE_CODE(name) \
  CodeName { name, #name }
constexpr CodeName kCodeNames[] = {
    FDI_SQLITE_CODE(SQLITE_OK),
    FDI_SQLITE_CODE(SQLITE_ERROR),
    FDI_SQLITE_CODE(SQLITE_INTERNAL),
    FDI_SQLITE_CODE(SQLITE_PERM),
    FDI_SQLITE_CODE(SQLITE_ABORT),
    FDI_SQLITE_CODE(SQLITE_BUSY),
    FDI_SQLITE_CODE(SQLITE_LOCKED),
    FDI_SQLITE_CODE(SQLITE_NOMEM),
    FDI_SQLITE_CODE(SQLITE_READONLY),
    FDI_SQLITE_CODE(SQLITE_INTERRUPT),
    FDI_SQLITE_CODE(SQLITE_IOERR),
    FDI_SQLITE_CODE(SQLITE_CORRUPT),
    FDI_SQLITE_CODE(SQLITE_NOTFOUND),
    FDI_SQLITE_CODE(SQLITE_FULL),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN),
    FDI_SQLITE_CODE(SQLITE_PROTOCOL),
    FDI_SQLITE_CODE(SQLITE_EMPTY),
    FDI_SQLITE_CODE(SQLITE_SCHEMA),
    FDI_SQLITE_CODE(SQLITE_TOOBIG),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT),
    FDI_SQLITE_CODE(SQLITE_MISMATCH),
    FDI_SQLITE_CODE(SQLITE_MISUSE),
    FDI_SQLITE_CODE(SQLITE_NOLFS),
    FDI_SQLITE_CODE(SQLITE_AUTH),
    FDI_SQLITE_CODE(SQLITE_FORMAT),
    FDI_SQLITE_CODE(SQLITE_RANGE),
    FDI_SQLITE_CODE(SQLITE_NOTADB),
    FDI_SQLITE_CODE(SQLITE_NOTICE),
    FDI_SQLITE_CODE(SQLITE_WARNING),
    FDI_SQLITE_CODE(SQLITE_ROW),
    FDI_SQLITE_CODE(SQLITE_DONE),
    FDI_SQLITE_CODE(SQLITE_ERROR_MISSING_COLLSEQ),
    FDI_SQLITE_CODE(SQLITE_ERROR_RETRY),
    FDI_SQLITE_CODE(SQLITE_ERROR_SNAPSHOT),
    FDI_SQLITE_CODE(SQLITE_IOERR_READ),
    FDI_SQLITE_CODE(SQLITE_IOERR_SHORT_READ),
    FDI_SQLITE_CODE(SQLITE_IOERR_WRITE),
    FDI_SQLITE_CODE(SQLITE_IOERR_FSYNC),
    FDI_SQLITE_CODE(SQLITE_IOERR_DIR_FSYNC),
    FDI_SQLITE_CODE(SQLITE_IOERR_TRUNCATE),
    FDI_SQLITE_CODE(SQLITE_IOERR_FSTAT),
    FDI_SQLITE_CODE(SQLITE_IOERR_UNLOCK),
    FDI_SQLITE_CODE(SQLITE_IOERR_RDLOCK),
    FDI_SQLITE_CODE(SQLITE_IOERR_DELETE),
    FDI_SQLITE_CODE(SQLITE_IOERR_BLOCKED),
    FDI_SQLITE_CODE(SQLITE_IOERR_NOMEM),
    FDI_SQLITE_CODE(SQLITE_IOERR_ACCESS),
    FDI_SQLITE_CODE(SQLITE_IOERR_CHECKRESERVEDLOCK),
    FDI_SQLITE_CODE(SQLITE_IOERR_LOCK),
    FDI_SQLITE_CODE(SQLITE_IOERR_CLOSE),
    FDI_SQLITE_CODE(SQLITE_IOERR_DIR_CLOSE),
    FDI_SQLITE_CODE(SQLITE_IOERR_SHMOPEN),
    FDI_SQLITE_CODE(SQLITE_IOERR_SHMSIZE),
    FDI_SQLITE_CODE(SQLITE_IOERR_SHMLOCK),
    FDI_SQLITE_CODE(SQLITE_IOERR_SHMMAP),
    FDI_SQLITE_CODE(SQLITE_IOERR_SEEK),
    FDI_SQLITE_CODE(SQLITE_IOERR_DELETE_NOENT),
    FDI_SQLITE_CODE(SQLITE_IOERR_MMAP),
    FDI_SQLITE_CODE(SQLITE_IOERR_GETTEMPPATH),
    FDI_SQLITE_CODE(SQLITE_IOERR_CONVPATH),
    FDI_SQLITE_CODE(SQLITE_IOERR_VNODE),
    FDI_SQLITE_CODE(SQLITE_IOERR_AUTH),
    FDI_SQLITE_CODE(SQLITE_IOERR_BEGIN_ATOMIC),
    FDI_SQLITE_CODE(SQLITE_IOERR_COMMIT_ATOMIC),
    FDI_SQLITE_CODE(SQLITE_IOERR_ROLLBACK_ATOMIC),
    FDI_SQLITE_CODE(SQLITE_IOERR_DATA),
    FDI_SQLITE_CODE(SQLITE_IOERR_CORRUPTFS),
    FDI_SQLITE_CODE(SQLITE_LOCKED_SHAREDCACHE),
    FDI_SQLITE_CODE(SQLITE_LOCKED_VTAB),
    FDI_SQLITE_CODE(SQLITE_BUSY_RECOVERY),
    FDI_SQLITE_CODE(SQLITE_BUSY_SNAPSHOT),
    FDI_SQLITE_CODE(SQLITE_BUSY_TIMEOUT),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_NOTEMPDIR),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_ISDIR),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_FULLPATH),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_CONVPATH),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_DIRTYWAL),
    FDI_SQLITE_CODE(SQLITE_CANTOPEN_SYMLINK),
    FDI_SQLITE_CODE(SQLITE_CORRUPT_VTAB),
    FDI_SQLITE_CODE(SQLITE_CORRUPT_SEQUENCE),
    FDI_SQLITE_CODE(SQLITE_CORRUPT_INDEX),
    FDI_SQLITE_CODE(SQLITE_READONLY_RECOVERY),
    FDI_SQLITE_CODE(SQLITE_READONLY_CANTLOCK),
    FDI_SQLITE_CODE(SQLITE_READONLY_ROLLBACK),
    FDI_SQLITE_CODE(SQLITE_READONLY_DBMOVED),
    FDI_SQLITE_CODE(SQLITE_READONLY_CANTINIT),
    FDI_SQLITE_CODE(SQLITE_READONLY_DIRECTORY),
    FDI_SQLITE_CODE(SQLITE_ABORT_ROLLBACK),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_CHECK),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_COMMITHOOK),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_FOREIGNKEY),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_FUNCTION),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_NOTNULL),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_PRIMARYKEY),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_TRIGGER),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_UNIQUE),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_VTAB),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_ROWID),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_PINNED),
    FDI_SQLITE_CODE(SQLITE_CONSTRAINT_DATATYPE),
    FDI_SQLITE_CODE(SQLITE_NOTICE_RECOVER_WAL),
    FDI_SQLITE_CODE(SQLITE_NOTICE_RECOVER_ROLLBACK),
    FDI_SQLITE_CODE(SQLITE_WARNING_AUTOINDEX),
    FDI_SQLITE_CODE(SQLITE_AUTH_USER),
    FDI_SQLITE_CODE(SQLITE_OK_LOAD_PERMANENTLY),
    FDI_SQLITE_CODE(SQLITE_OK_SYMLINK),
#ifdef SQLITE_IOERR_IN_PAGE
    FDI_SQLITE_CODE(SQLITE_IOERR_IN_PAGE),
#endif
};
#undef FDI_SQLITE_CODE

// A connection and a statement, closed and finalized however the read ends.
struct CloseConnection {
  void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Opens `path` with `flags` into `db`; the connection is kept even when the
// open fails, since it then holds the error's text (and must still be closed).
int open_connection(const std::string& path, int flags, Connection& db) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  db.reset(handle);
  return rc;
}

// Removes the private copy's directory however the read ends. Best effort: the
// directory lies inside the sandbox home, which goes with the case.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(std::string path) : path_(std::move(path)) {}
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory() { (void)platform::fs::remove_tree(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// SQLite's own text for `rc`, with the connection's extended code when it is
// the one behind `rc`. Without a handle (no memory for one) the text comes
// from the code alone.
SpoolReadError sqlite_failure(sqlite3* db, int rc) {
  SpoolReadError error;
  error.code = rc;
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) {
    error.code = sqlite3_extended_errcode(db);
  }
  error.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return error;
}

SpoolReadError copy_failure(const platform::Error& error) {
  SpoolReadError failure;
  failure.message = "make a private copy of the spool: " + error.describe();
  return failure;
}

bool opened(int rc, Connection& db, SpoolRead& read) {
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (rc == SQLITE_OK) return true;
  read.error = sqlite_failure(db.get(), rc);
  return false;
}

// Steps the undelivered bodies of an open connection into `read`.
void read_bodies(sqlite3* db, SpoolRead& read) {
  sqlite3_stmt* handle = nullptr;
  const int prepared =
      sqlite3_prepare_v3(db, kUndeliveredBodies.data(), static_cast<int>(kUndeliveredBodies.size()),
                         0, &handle, nullptr);
  const Statement stmt(handle);
  if (prepared != SQLITE_OK || stmt.get() == nullptr) {
    read.error = sqlite_failure(db, prepared);
    return;
  }
  std::size_t rows = 0;
  for (;; ++rows) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      read.error = sqlite_failure(db, rc);
      // No rows yet: the statement failed before it began, like a failed
      // preparation.
      if (rows > 0) read.error->rows_before_step_failed = rows;
      sqlite3_reset(stmt.get());
      break;
    }
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) continue;
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    const int size = sqlite3_column_bytes(stmt.get(), 0);
    if (text == nullptr || size < 0) continue;
    std::string_view body(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    if (!runner::is_valid_utf8(body)) continue;
    read.bodies.emplace_back(body);
  }
}

// Whether the open database's header says WAL mode. Read through the file
// SQLite opened, so a link is followed exactly as SQLite follows it.
bool header_says_wal(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  std::array<unsigned char, kHeaderSize> header{};
  // A short file reads as zeros past its end.
  const int rc = file->pMethods->xRead(file, header.data(), kHeaderSize, 0);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return false;
  return header[kWriteVersionOffset] == kWalFormat || header[kReadVersionOffset] == kWalFormat;
}

bool needs_recovery_rights(int code) { return (code & 0xff) == SQLITE_READONLY; }

// The side files SQLite pairs with the database it opened (after links).
struct SpoolFiles {
  std::string database;  // the path as given: reading it follows the link
  std::string wal;
  std::string shm;  // never copied: SQLite rebuilds the index from the -wal
  std::string journal;
};

SpoolFiles spool_files(sqlite3* db, const std::string& path) {
  // SQLite names the side files after the database it opened, after links.
  const char* name = sqlite3_db_filename(db, "main");
  const std::string base = name != nullptr && *name != '\0' ? std::string(name) : path;
  return {path, base + "-wal", base + "-shm", base + "-journal"};
}

// Copies the database and whichever of its WAL and rollback journal exist into
// `directory`, under the names SQLite pairs with `directory`/spool.db.
platform::Result<std::string> copy_spool_files(const SpoolFiles& files,
                                               const std::string& directory) {
  const std::string copy = platform::fs::join(directory, "spool.db");
  const std::pair<const std::string*, std::string> pairs[] = {
      {&files.database, copy}, {&files.wal, copy + "-wal"}, {&files.journal, copy + "-journal"}};
  for (const auto& [from, to] : pairs) {
    if (from != &files.database && !platform::fs::known_to_exist(*from)) continue;
    auto bytes = platform::fs::read_file(*from);
    if (!bytes) return bytes.error();
    if (auto written = platform::fs::write_file(to, bytes.value()); !written) {
      return written.error();
    }
  }
  return copy;
}

// Reads the bodies from a private copy of the spool's files made in a fresh
// directory beside the tool home, inside the sandbox, so that SQLite may roll
// back a journal or rebuild a WAL index there.
void read_private_copy(const SpoolFiles& files, std::string_view tool_home, SpoolRead& read) {
  read = {};
  auto made = create_temp_directory(platform::fs::parent(tool_home));
  if (!made) {
    read.error = copy_failure(made.error());
    return;
  }
  const PrivateDirectory directory(std::move(made).value());
  auto copy = copy_spool_files(files, directory.path());
  if (!copy) {
    read.error = copy_failure(copy.error());
    return;
  }
  Connection db;
  if (!opened(open_connection(copy.value(), SQLITE_OPEN_READWRITE | kCommonFlags, db), db, read)) {
    return;
  }
  read_bodies(db.get(), read);
}

}  // namespace

std::string SpoolReadError::describe() const {
  std::string text = message;
  if (code != 0) {
    text += " (";
    text += sqlite_code_name(code);
    text += ", ";
    text += runner::decimal(static_cast<std::int64_t>(code));
    text += ')';
  }
  if (rows_before_step_failed) {
    text += " after ";
    text += runner::decimal(static_cast<std::uint64_t>(*rows_before_step_failed));
    text += *rows_before_step_failed == 1 ? " row" : " rows";
  }
  return text;
}

std::string spool_path(std::string_view tool_home, std::string_view recipient) {
  using platform::fs::join;
  return join(join(join(tool_home, "ruvery"), recipient), "spool.db");
}

SpoolRead read_spool_bodies(std::string_view tool_home, std::string_view recipient) {
  SpoolRead read;
  const std::string path = spool_path(tool_home, recipient);
  // The open flags accept URIs, and SQLite reads a name that begins with
  // "file:" as one (with options such as mode or vfs). An absolute path never
  // begins that way, so the recipient can only ever name a file.
  if (!platform::fs::is_absolute(path)) return read;
  const platform::Result<bool> there = platform::fs::look_up(path);
  if (!there) note_refused_look(path, there.error());
  if (!there || !there.value()) return read;

  // The tool's files are only ever opened read-only. A read-only connection
  // still takes and waits for locks like any reader, so a lock held by another
  // process is waited for up to 5000 ms (an immutable open would ignore it).
  // SQLite must write only to recover: to roll back a hot journal (the
  // read-only open reports SQLITE_READONLY_*) and to open a WAL database, whose
  // index it builds or updates in the -shm and whose -wal it creates even when
  // read-only; readers never wait on a WAL writer anyway. Those reads go to a
  // private copy of the files inside the sandbox, where SQLite may write what
  // it must and the committed rows come back as the tool would see them. Both
  // ways behave alike on every platform, and neither writes through a link:
  // the copy only reads the linked files.
  Connection db;
  if (!opened(open_connection(path, SQLITE_OPEN_READONLY | kCommonFlags, db), db, read)) {
    return read;
  }
  const SpoolFiles files = spool_files(db.get(), path);
  if (header_says_wal(db.get()) || platform::fs::known_to_exist(files.wal) ||
      platform::fs::known_to_exist(files.shm)) {
    db.reset();
    read_private_copy(files, tool_home, read);
    return read;
  }
  read_bodies(db.get(), read);
  if (read.error && read.bodies.empty() && needs_recovery_rights(read.error->code)) {
    db.reset();
    read_private_copy(files, tool_home, read);
  }
  return read;
}

std::string incomplete_read_note(std::string_view path, const SpoolRead& read) {
  if (!read.error) return {};
  std::string note = "note: the spool was not read in full: ";
  note += path;
  note += ": ";
  note += read.error->describe();
  note += '\n';
  return note;
}

std::string_view sqlite_code_name(int code) {
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "SQLITE_UNKNOWN";
}

bool is_file_drop_event(std::string_view body, std::string_view kind) {
  if (body.find(R"(type="file_drop")") == std::string_view::npos) return false;
  std::string kind_text = "kind=\"";
  kind_text += kind;
  kind_text += '"';
  return body.find(kind_text) != std::string_view::npos;
}

}  // namespace fdi
