// Compiled terminal descriptions: the reader for the binary terminfo format,
// the database search, and the expander for parameterised capability strings.
#ifndef RUNNER_TERMINFO_H
#define RUNNER_TERMINFO_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "runner/env_lookup.h"

namespace runner {

// A terminal's names and capabilities, keyed by the standard short capability
// names ("colors", "setaf", ...); extended (user-defined) capabilities are
// kept under their own names. Absent and cancelled capabilities are left out;
// false booleans are left out.
struct TermDescription {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::int32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;

  bool flag(std::string_view name) const;
  std::optional<std::int32_t> number(std::string_view name) const;
  // nullptr when the description does not have the string.
  const std::string* string(std::string_view name) const;
};

// Why a compiled description was rejected.
struct TermParseError {
  std::string message;
};

// Parses the compiled format of term(5): the legacy variant (magic 0432 octal,
// 16-bit numbers) and the extended-number variant (magic 01036 octal, 32-bit
// numbers), each with an optional extended-capability section. Every size and
// offset is checked against the data; nothing outside it is read.
platform::Result<TermDescription, TermParseError> parse_term_description(std::string_view data);

// The built-in description used for mintty when no entry is found.
TermDescription builtin_cygwin_description();

// The colours a writer may set with a description: "colors" when it has both
// "setaf" and "setab", else 0.
int colour_count(const TermDescription& description);

// The directories searched for a terminal entry, in order: TERMINFO; then the
// entries of TERMINFO_DIRS (an empty entry is /usr/share/terminfo), or, when
// that is not set, ~/.terminfo (if `home` is known), /etc/terminfo,
// /lib/terminfo, /usr/share/terminfo, /boot/system/data/terminfo.
std::vector<std::string> terminfo_search_dirs(const EnvLookup& env,
                                              const std::optional<std::string>& home);

// The largest compiled description read; real ones are a few KiB.
inline constexpr std::uint64_t kMaxTermDescriptionSize = 1024 * 1024;

// The entry for `name`: in the first existing directory that has one, the
// file <first char>/<name>, or else <hex of first char>/<name>. Only a regular
// file is an entry (a directory, FIFO or device there is passed over, and is
// never waited on). The first entry found decides; nullopt when none is found,
// when it cannot be read, is larger than kMaxTermDescriptionSize (it is then
// not read at all) or does not parse, and for an empty name or one that could
// leave the directory (a path separator, "." or "..").
std::optional<TermDescription> find_term_description(std::string_view name, const EnvLookup& env,
                                                     const std::optional<std::string>& home);

// A parameter of a capability string: a number or a text.
class TermParam {
 public:
  TermParam() = default;
  TermParam(std::int32_t number) : number_(number) {}  // NOLINT(google-explicit-constructor)
  TermParam(std::string text) : text_(std::move(text)), is_text_(true) {}  // NOLINT
  bool is_text() const { return is_text_; }
  std::int32_t number() const { return number_; }
  const std::string& text() const { return text_; }

 private:
  std::int32_t number_ = 0;
  std::string text_;
  bool is_text_ = false;
};

// The static variables (%PA..%PZ) of one terminal; they keep their values
// from one expansion to the next.
struct TermVariables {
  std::array<TermParam, 26> statics;
};

// Why a capability string cannot be expanded.
struct TermExpandError {
  std::string message;  // "cannot expand capability string: {what} at offset {n}"
};

// Expands the %-escapes of a parameterised string (terminfo(5)): %% %c %s,
// %d %o %x %X with [:flags][width[.precision]], %p1..%p9, %P/%g on a..z and
// A..Z, %'c', %{nn}, %l, + - * / m, & | ^, = > < A O ! ~, %i and the
// %? %t %e %; conditionals. Missing parameters are 0, and so is a value taken
// from an empty stack. Fails with TermExpandError on a malformed escape or a
// type mismatch (a number where text is needed, or the reverse). Padding
// ("$<...>") is not a %-escape and is copied as it is.
platform::Result<std::string, TermExpandError> expand_capability(std::string_view cap,
                                                                 std::span<const TermParam> params,
                                                                 TermVariables& vars);

// `text` without padding specifications "$<n>" (n a decimal number such as 5,
// 1.5 or .1, optionally followed by '*' and/or '/').
std::string strip_padding(std::string_view text);

}  // namespace runner

#endif  // RUNNER_TERMINFO_H
