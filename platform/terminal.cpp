// The OS-independent half of terminal detection: recognising an msys or cygwin
// pty by its pipe name.
#include "platform/terminal.h"

namespace platform {

bool is_msys_pty_pipe_name(std::u16string_view name) {
  const std::size_t slash = name.rfind(u'\\');
  const std::u16string_view last =
      slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  const bool msys_prefix = last.starts_with(u"msys-") || last.starts_with(u"cygwin-");
  return msys_prefix && last.find(u"-pty") != std::u16string_view::npos;
}

}  // namespace platform
