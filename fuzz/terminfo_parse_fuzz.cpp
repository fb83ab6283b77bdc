// Compiled terminal descriptions from arbitrary bytes: the reader must reject
// or accept every input without reading outside it, and every string of a
// description it accepts goes through the expander the way the colour writer
// uses it (a colour number, then no parameter).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "runner/report/terminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto parsed = runner::parse_term_description(in);
  if (!parsed) {
    fuzz::require(!parsed.error().message.empty(), "a rejected description says why");
    return 0;
  }
  const auto& description = parsed.value();
  for (const auto& [name, value] : description.numbers) {
    fuzz::require(value >= 0, "absent and cancelled numbers are left out");
  }
  runner::TermVariables vars;
  for (const auto& [name, value] : description.strings) {
    for (const std::int32_t colour : {1, 9}) {
      const runner::TermParam params[] = {colour};
      // A malformed string is reported, never a crash.
      (void)runner::expand_capability(value, params, vars);
      (void)runner::expand_capability(value, {}, vars);
    }
    (void)runner::strip_padding(value);
  }
  return 0;
}
