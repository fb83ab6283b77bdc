// File-system steps of the test bodies. Each one fails the running case with an
// unexpected-error failure when the operation fails, so a body reads as a plain
// sequence of steps. `where` defaults to the caller's line, which is what the
// failure notice then shows.
#ifndef TESTS_SUPPORT_FILE_STEPS_H
#define TESTS_SUPPORT_FILE_STEPS_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "runner/check.h"

namespace fdi {

// Fails the running case with the unexpected-error text and `error`'s description.
[[noreturn]] void fail_with_error(const platform::Error& error,
                                  runner::Here where = runner::Here::current());

// Creates `path` with every missing parent; an existing directory is fine.
void make_directories(const std::string& path, runner::Here where = runner::Here::current());

// Creates or truncates `path` and writes exactly `bytes`.
void write_whole_file(const std::string& path, std::string_view bytes,
                      runner::Here where = runner::Here::current());

// Reads the whole file, which must be valid UTF-8 (strict; no replacement).
std::string read_utf8_file(const std::string& path, runner::Here where = runner::Here::current());

// The parent directory of `path`; a path without one fails the case as a
// missing required value.
std::string parent_directory(std::string_view path, runner::Here where = runner::Here::current());

// False only when the system says nothing is at `path` (platform::fs::may_exist):
// a query the system refuses (or that fails otherwise) cannot prove absence,
// so it counts as "may exist", and the refusal is noted for a failure of the
// case (note_refused_look).
bool may_exist(const std::string& path);

// The full paths of the entries directly inside `dir`, in listing order. Empty
// when `dir` is missing; when it cannot be listed otherwise (a refusal), empty
// too, and the refusal is noted for a failure of the case. Never fails.
std::vector<std::string> list_entry_paths(const std::string& dir);

}  // namespace fdi

#endif  // TESTS_SUPPORT_FILE_STEPS_H
