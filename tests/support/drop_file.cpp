/*
 * Builds the path purely from its three strings: the file name by appending, the directories by
 * two joins.
 */
#include "tests/support/drop_file.h"

#include "platform/fs.h"

namespace fdi {

std::string drop_path(std::string_view base, std::string_view agent, std::string_view kind) {
  std::string file_name(agent);
  file_name += '-';
  file_name += kind;
  file_name += ".md";
  return platform::fs::join(platform::fs::join(base, ".claude"), file_name);
}

}  // namespace fdi
