// Where drop files for the tool go.
#ifndef TESTS_SUPPORT_DROP_FILE_H
#define TESTS_SUPPORT_DROP_FILE_H

#include <string>
#include <string_view>

namespace fdi {

// base/.claude/{agent}-{kind}.md with the platform's separator. No file-system
// access; agent and kind are used as given.
std::string drop_path(std::string_view base, std::string_view agent, std::string_view kind);

}  // namespace fdi

#endif  // TESTS_SUPPORT_DROP_FILE_H
