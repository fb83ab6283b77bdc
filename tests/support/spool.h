// Reading an agent's spool database and recognising file_drop events.
#ifndef TESTS_SUPPORT_SPOOL_H
#define TESTS_SUPPORT_SPOOL_H

#include <string>
#include <string_view>
#include <vector>

namespace fdi {

// tool_home/ruvery/{recipient}/spool.db.
std::string spool_path(std::string_view tool_home, std::string_view recipient);

// The bodies of the undelivered messages in the recipient's spool, oldest
// (lowest id) first. Read-only, and never creates a spool: a missing file, a
// file that is not a database, a missing table and a locked database all give
// an empty list. Rows whose body is not UTF-8 text are left out; a step that
// fails ends the list there.
std::vector<std::string> read_spool_bodies(std::string_view tool_home, std::string_view recipient);

// Whether `body` contains type="file_drop" and kind="{kind}" (plain,
// case-sensitive substring tests).
bool is_file_drop_event(std::string_view body, std::string_view kind);

}  // namespace fdi

#endif  // TESTS_SUPPORT_SPOOL_H
