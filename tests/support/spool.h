// Reading an agent's spool database and recognising file_drop events.
#ifndef TESTS_SUPPORT_SPOOL_H
#define TESTS_SUPPORT_SPOOL_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fdi {

// tool_home/ruvery/{recipient}/spool.db.
std::string spool_path(std::string_view tool_home, std::string_view recipient);

// Why a spool read ended before the last row.
struct SpoolReadError {
  // SQLite's extended result code, or 0 when what failed was not SQLite (the
  // private copy of the spool's files could not be made).
  int code = 0;
  // SQLite's own text for the failure, or the description of what failed.
  std::string message;
  // Set when a step failed after this many rows had been stepped.
  std::optional<std::size_t> rows_before_step_failed;

  // "database is locked (SQLITE_BUSY, 5)", with " after N rows" when a step
  // failed part-way.
  std::string describe() const;
};

struct SpoolRead {
  std::vector<std::string> bodies;
  // Set when reading ended on an error. A missing spool and a spool without
  // undelivered rows are not errors.
  std::optional<SpoolReadError> error;
};

// The bodies of the undelivered messages in the recipient's spool, oldest
// (lowest id) first, and why reading stopped early, if it did. Never fails and
// never creates a spool: a missing file, a file that is not a database, a
// missing table and a locked database all give an empty list. Rows whose body
// is not UTF-8 text are left out; a step that fails ends the list there. The
// spool's files are left byte for byte as they were; where SQLite would have to
// write to read them, it reads a copy made in a short-lived directory beside
// the tool home.
SpoolRead read_spool_bodies(std::string_view tool_home, std::string_view recipient);

// "note: the spool was not read in full: {path}: {reason}" and a line break
// when `read` ended on an error; empty when it did not.
std::string incomplete_read_note(std::string_view path, const SpoolRead& read);

// Whether `body` contains type="file_drop" and kind="{kind}" (plain,
// case-sensitive substring tests).
bool is_file_drop_event(std::string_view body, std::string_view kind);

// The symbolic name of a SQLite result code, extended or primary
// ("SQLITE_BUSY", "SQLITE_IOERR_READ"); "SQLITE_UNKNOWN" for a code it does
// not know.
std::string_view sqlite_code_name(int code);

}  // namespace fdi

#endif  // TESTS_SUPPORT_SPOOL_H
