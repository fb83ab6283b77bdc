/*
 * Reads a comma-separated fault list into pairs of fault and argument, and answers questions about
 * them. One constant table drives it: parsing looks names up there and checks arguments against
 * the row's rule, and the printed listing is built from the same rows. A compile-time check ties
 * the row order to the enumeration. The first bad item refuses the whole text, with a message as
 * the error. Lookups scan the pairs in the order they were written.
 */
#include "standin/faults.h"

#include <array>
#include <charconv>

#include "platform/env.h"

namespace standin {
namespace {

// One fault mode: its name, the argument it takes and what it does.
struct FaultMode {
  // Must equal the row's index in kModes, which the static assertion below enforces.
  Fault fault;
  // Matched exactly, including case. It cannot contain a comma or a colon, since parse cuts the
  // text at those.
  std::string_view name;
  // "" no argument; "N" a whole number; "a|b|..." exactly one of the words.
  std::string_view argument;
  // Only shown in the listing; parsing does not read it.
  std::string_view effect;
};

// The fault modes, one row per enumerator of Fault and in its order: adding
// one is an enumerator, a row here and the code that acts on it.
constexpr std::array kModes{
    // Launcher faults: they act before any command.
    FaultMode{Fault::Flood, "flood", "",
              "write 1 MiB to each output in alternating 4 KiB pieces, exit 2"},
    FaultMode{Fault::FloodStdout, "flood-stdout", "N",
              "write N bytes of numbered lines to standard output, exit 2"},
    FaultMode{Fault::FloodStderr, "flood-stderr", "N",
              "write N bytes of numbered lines to standard error, exit 2"},
    FaultMode{Fault::FloodEndless, "flood-endless", "stdout|stderr|both",
              "write numbered lines to that output (both: in turns) until a write fails"},
    FaultMode{Fault::InvalidUtf8Stderr, "invalid-utf8-stderr", "",
              "write ill-formed UTF-8 to standard error, exit 2"},
    FaultMode{Fault::ReadStdin, "read-stdin", "",
              "read standard input to its end, report its size, exit 2"},
    FaultMode{Fault::ShowEnv, "show-env", "",
              "print the sandbox variables and the working directory, exit 2"},
    FaultMode{Fault::Crash, "crash", "", "die of a crash (abort; an access violation on Windows)"},
    FaultMode{Fault::Hang, "hang", "", "sleep for ten minutes"},
    FaultMode{Fault::Litter, "litter", "",
              "move the directory RUV_STANDIN_LITTER (made by `ruv __litter DIR N`, on the same "
              "file system) to work/litter in one step, then carry on"},
    FaultMode{Fault::Grandchild, "grandchild", "",
              "leave a sleeping descendant that holds the output pipes"},
    FaultMode{Fault::Daemon, "daemon", "", "leave a sleeping descendant with its own null streams"},
    FaultMode{Fault::LinkOut, "link-out", "",
              "make work/outside-link point at RUV_STANDIN_LINK_TARGET, then carry on"},
    // Every command.
    FaultMode{Fault::Exit, "exit", "N",
              "end with exit code N after the command's work (two lines on stderr)"},
    FaultMode{Fault::CloseToolHome, "close-tool-home", "",
              "after the command's work, make the tool home unreadable (mode 000)"},
    FaultMode{Fault::KeepDrop, "keep-drop", "commune|signoff",
              "leave the consumed drop file of that kind"},
    // poll AGENT listen.
    FaultMode{Fault::NoSpool, "no-spool", "", "write no spool"},
    FaultMode{Fault::SpoolNotDb, "spool-not-db", "", "write a spool file that is not a database"},
    FaultMode{Fault::SpoolNoTable, "spool-no-table", "",
              "write a spool database without the messages table"},
    FaultMode{Fault::SpoolMixed, "spool-mixed", "",
              "write rows of every type, some delivered, and no event"},
    FaultMode{Fault::WrongKind, "wrong-kind", "", "spool the event with the other kind"},
    FaultMode{Fault::Delivered, "delivered", "", "spool the event as already delivered"},
    FaultMode{Fault::AwaitSpoolLock, "await-spool-lock", "",
              "after spooling the event, wait (up to 60 s) until another process locks the spool"},
    FaultMode{Fault::ConfirmCapitalised, "confirm-capitalised", "",
              "write the signoff confirmation as \"Signoff dropped\""},
    FaultMode{Fault::ConfirmOnStdout, "confirm-on-stdout", "",
              "write the signoff confirmation to standard output"},
    // live psyche-download AGENT.
    FaultMode{Fault::Silent, "silent", "", "write nothing to standard output"},
    FaultMode{Fault::StdoutHeaderMissing, "stdout-header-missing", "commune|signoff",
              "leave out that kind's Pending header on standard output"},
    FaultMode{Fault::StdoutBodyMissing, "stdout-body-missing", "commune|signoff",
              "leave out that kind's body on standard output (live start: the stale body)"},
    FaultMode{Fault::StdoutHeaderStyle, "stdout-header-style", "no-blank|lowercase",
              "write the Pending headers without the blank, or in lower case"},
    FaultMode{Fault::StraySignoffHeader, "stray-signoff-header", "",
              "write an extra Pending Signoff header first"},
    FaultMode{Fault::SignoffFirst, "signoff-first", "stdout|context",
              "write the signoff section first there"},
    FaultMode{Fault::NoContext, "no-context", "", "write no context file"},
    FaultMode{Fault::NoToolHome, "no-tool-home", "", "write no context file and no tool home"},
    FaultMode{Fault::ContextHeaderMissing, "context-header-missing", "commune|signoff",
              "leave out that kind's Pending header in the context file"},
    FaultMode{Fault::ContextBodyMissing, "context-body-missing", "commune|signoff",
              "leave out that kind's body in the context file"},
    FaultMode{Fault::ContextInvalidUtf8, "context-invalid-utf8", "",
              "end the context file with ill-formed UTF-8"},
    // live start AGENT.
    FaultMode{Fault::Teardown, "teardown", "",
              "surface the stale signoff but leave it for the listener"},
    FaultMode{Fault::StartSilent, "start-silent", "", "write no pending-signoff block"},
    FaultMode{Fault::Marker, "marker", "unquoted|other-id",
              "write the block's id unquoted, or another id"},
    FaultMode{Fault::NoClosingMarker, "no-closing-marker", "",
              "leave out the block's closing marker"},
};

// Runs at compile time. The loop catches a swapped row, or one left out in the middle: every later
// row then sits one index too low.
constexpr bool rows_follow_the_enumerators() {
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (kModes[i].fault != static_cast<Fault>(i)) return false;
  }
  // Rows missing at the end would pass the loop, since those that remain are still in order, so
  // the last row is checked by name. A new last enumerator has to take the place of
  // NoClosingMarker here.
  return kModes.back().fault == Fault::NoClosingMarker;  // the last enumerator
}
static_assert(rows_follow_the_enumerators(),
              "the table of fault modes has one row per fault, in the order of Fault");

// The pointer leads into the constant table, so it stays valid for the whole run. An unknown name
// gives null.
const FaultMode* find_mode(std::string_view name) {
  for (const FaultMode& mode : kModes) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

// from_chars stops at the first character that does not fit, so the end is compared too: "3x"
// parses 3 but stops early and is refused. A leading blank or plus sign is refused, as is a number
// too large for long long.
bool whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Compares whole words only: for "stdout|stderr|both", the argument "both" matches the third piece
// while "std" matches none. At the last word find returns npos, so substr takes all that is left,
// and the loop ends after that comparison.
bool one_of(std::string_view words, std::string_view word) {
  while (true) {
    const std::size_t bar = words.find('|');
    if (words.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) return false;
    words.remove_prefix(bar + 1);
  }
}

// Why `argument` (absent: no ":") does not fit `mode`, or "" when it does.
std::string argument_problem(const FaultMode& mode, std::optional<std::string_view> argument) {
  const std::string_view rule = mode.argument;
  const std::string name(mode.name);
  // An absent argument and an empty one differ: "flood" is accepted, but "flood:" carries an
  // argument, if an empty one, and is refused.
  if (rule.empty()) {
    return argument ? "fault '" + name + "' takes no argument" : std::string();
  }
  // From here on the mode requires an argument, so the dereferences below are valid. "exit" stops
  // here, while "exit:" goes on and fails as not being a number.
  if (!argument) return "fault '" + name + "' needs an argument (" + std::string(rule) + ")";
  // Tested before the word lists, so the rule "N" stands for a number and not for the literal word
  // N.
  if (rule == "N") {
    if (whole_number(*argument)) return {};
    return "fault '" + name + "' needs a whole number, not '" + std::string(*argument) + "'";
  }
  if (one_of(rule, *argument)) return {};
  return "fault '" + name + "' takes " + std::string(rule) + ", not '" + std::string(*argument) +
         "'";
}

}  // namespace

// Works in two passes, because the width of the first column must be known before the first row is
// written.
std::string fault_table() {
  std::size_t width = 0;
  for (const FaultMode& mode : kModes) {
    // The extra 1 is the colon, so "exit:N" counts 4 + 1 + 1 = 6. This must match the text built
    // in the second pass, or the padding there would be wrong.
    const std::size_t shown =
        mode.name.size() + (mode.argument.empty() ? 0 : 1 + mode.argument.size());
    if (shown > width) width = shown;
  }
  std::string table;
  for (const FaultMode& mode : kModes) {
    std::string shown(mode.name);
    if (!mode.argument.empty()) shown.append(":").append(mode.argument);
    table += shown;
    // The width is the largest shown size, so the subtraction cannot wrap below zero and the
    // widest row still gets two blanks. At the present width of 38, "exit:N" gets 34.
    table.append(width + 2 - shown.size(), ' ');
    table.append(mode.effect).append("\n");
  }
  return table;
}

// "keep-drop:commune,exit:3" gives (KeepDrop, "commune") and (Exit, "3"). Blanks are not trimmed,
// so " exit:3" is an unknown name.
platform::Result<Faults, std::string> Faults::parse(std::string_view text) {
  Faults faults;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // Moves on before the item is examined, so the continue below still makes progress. The item
    // remains valid, as it views the caller's characters.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Empty items are skipped, so stray commas do no harm: ",exit:3," has one fault, and empty
    // text has none.
    if (item.empty()) continue;
    // Only the first colon separates, so "exit:3:4" has the argument "3:4", which then fails as a
    // number.
    const std::size_t colon = item.find(':');
    const std::string_view name = item.substr(0, colon);
    std::optional<std::string_view> argument;
    if (colon != std::string_view::npos) argument = item.substr(colon + 1);
    const FaultMode* mode = find_mode(name);
    if (mode == nullptr) return "unknown fault '" + std::string(name) + "'";
    if (std::string problem = argument_problem(*mode, argument); !problem.empty()) return problem;
    // The argument is copied, so the result does not depend on the text staying alive. A fault
    // without an argument is stored with "", and repeated faults are all kept.
    faults.entries_.emplace_back(mode->fault, std::string(argument.value_or("")));
  }
  return faults;
}

platform::Result<Faults, std::string> Faults::from_environment() {
  const platform::EnvValue value = platform::get_env("RUV_STANDIN_FAULT");
  // An unset variable means no faults, the same result that parse gives for an empty one.
  if (!value.present()) return Faults();
  return parse(value.value);
}

// Relies on argument() returning an engaged optional even when the stored argument is empty.
bool Faults::has(Fault fault) const { return argument(fault).has_value(); }

// Looks at every entry, so with "keep-drop:commune,keep-drop:signoff" both arguments are found.
// The comparison is textual: "exit:03" does not match "3".
bool Faults::has(Fault fault, std::string_view argument) const {
  for (const auto& [f, arg] : entries_) {
    if (f == fault && arg == argument) return true;
  }
  return false;
}

// The first entry wins: "exit:3,exit:4" gives "3". A fault that takes no argument gives "", so
// callers must test for presence and not for an empty string.
std::optional<std::string> Faults::argument(Fault fault) const {
  for (const auto& [f, arg] : entries_) {
    if (f == fault) return arg;
  }
  return std::nullopt;
}

}  // namespace standin
