#include "standin/faults.h"

#include <array>
#include <charconv>

#include "platform/env.h"

namespace standin {
namespace {

// The fault modes: adding one is one entry here (and the code that acts on it).
constexpr std::array kModes{
    // Launcher faults: they act before any command.
    FaultMode{"flood", "", "write 1 MiB to each output in alternating 4 KiB pieces, exit 2"},
    FaultMode{"flood-stdout", "N", "write N bytes of numbered lines to standard output, exit 2"},
    FaultMode{"flood-stderr", "N", "write N bytes of numbered lines to standard error, exit 2"},
    FaultMode{"invalid-utf8-stderr", "", "write ill-formed UTF-8 to standard error, exit 2"},
    FaultMode{"read-stdin", "", "read standard input to its end, report its size, exit 2"},
    FaultMode{"show-env", "", "print the sandbox variables and the working directory, exit 2"},
    FaultMode{"crash", "", "die of a crash (abort; an access violation on Windows)"},
    FaultMode{"hang", "", "sleep for ten minutes"},
    FaultMode{"litter", "N",
              "leave N names of one empty file in work/litter (cheap to make), then carry on"},
    FaultMode{"grandchild", "", "leave a sleeping descendant that holds the output pipes"},
    FaultMode{"daemon", "", "leave a sleeping descendant with its own null streams"},
    FaultMode{"link-out", "",
              "make work/outside-link point at RUV_STANDIN_LINK_TARGET, then carry on"},
    // Every command.
    FaultMode{"exit", "N", "end with exit code N after the command's work (two lines on stderr)"},
    FaultMode{"close-tool-home", "",
              "after the command's work, make the tool home unreadable (mode 000)"},
    FaultMode{"keep-drop", "commune|signoff", "leave the consumed drop file of that kind"},
    // poll AGENT listen.
    FaultMode{"no-spool", "", "write no spool"},
    FaultMode{"spool-not-db", "", "write a spool file that is not a database"},
    FaultMode{"spool-no-table", "", "write a spool database without the messages table"},
    FaultMode{"spool-mixed", "", "write rows of every type, some delivered, and no event"},
    FaultMode{"wrong-kind", "", "spool the event with the other kind"},
    FaultMode{"delivered", "", "spool the event as already delivered"},
    FaultMode{"await-spool-lock", "",
              "after spooling the event, wait (up to 60 s) until another process locks the spool"},
    FaultMode{"confirm-capitalised", "", "write the signoff confirmation as \"Signoff dropped\""},
    FaultMode{"confirm-on-stdout", "", "write the signoff confirmation to standard output"},
    // live psyche-download AGENT.
    FaultMode{"silent", "", "write nothing to standard output"},
    FaultMode{"stdout-header-missing", "commune|signoff",
              "leave out that kind's Pending header on standard output"},
    FaultMode{"stdout-body-missing", "commune|signoff",
              "leave out that kind's body on standard output (live start: the stale body)"},
    FaultMode{"stdout-header-style", "no-blank|lowercase",
              "write the Pending headers without the blank, or in lower case"},
    FaultMode{"stray-signoff-header", "", "write an extra Pending Signoff header first"},
    FaultMode{"signoff-first", "stdout|context", "write the signoff section first there"},
    FaultMode{"no-context", "", "write no context file"},
    FaultMode{"no-tool-home", "", "write no context file and no tool home"},
    FaultMode{"context-header-missing", "commune|signoff",
              "leave out that kind's Pending header in the context file"},
    FaultMode{"context-body-missing", "commune|signoff",
              "leave out that kind's body in the context file"},
    FaultMode{"context-invalid-utf8", "", "end the context file with ill-formed UTF-8"},
    // live start AGENT.
    FaultMode{"teardown", "", "surface the stale signoff but leave it for the listener"},
    FaultMode{"start-silent", "", "write no pending-signoff block"},
    FaultMode{"marker", "unquoted|other-id", "write the block's id unquoted, or another id"},
    FaultMode{"no-closing-marker", "", "leave out the block's closing marker"},
};

const FaultMode* find_mode(std::string_view name) {
  for (const FaultMode& mode : kModes) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

bool whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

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
  if (rule.empty()) {
    return argument ? "fault '" + name + "' takes no argument" : std::string();
  }
  if (!argument) return "fault '" + name + "' needs an argument (" + std::string(rule) + ")";
  if (rule == "N") {
    if (whole_number(*argument)) return {};
    return "fault '" + name + "' needs a whole number, not '" + std::string(*argument) + "'";
  }
  if (one_of(rule, *argument)) return {};
  return "fault '" + name + "' takes " + std::string(rule) + ", not '" + std::string(*argument) +
         "'";
}

}  // namespace

std::span<const FaultMode> fault_modes() { return kModes; }

std::string fault_table() {
  std::size_t width = 0;
  for (const FaultMode& mode : kModes) {
    const std::size_t shown =
        mode.name.size() + (mode.argument.empty() ? 0 : 1 + mode.argument.size());
    if (shown > width) width = shown;
  }
  std::string table;
  for (const FaultMode& mode : kModes) {
    std::string shown(mode.name);
    if (!mode.argument.empty()) shown.append(":").append(mode.argument);
    table += shown;
    table.append(width + 2 - shown.size(), ' ');
    table.append(mode.effect).append("\n");
  }
  return table;
}

ParsedFaults Faults::parse(std::string_view text) {
  ParsedFaults parsed;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t colon = item.find(':');
    const std::string_view name = item.substr(0, colon);
    std::optional<std::string_view> argument;
    if (colon != std::string_view::npos) argument = item.substr(colon + 1);
    const FaultMode* mode = find_mode(name);
    if (mode == nullptr) {
      parsed.problem = "unknown fault '" + std::string(name) + "'";
      return parsed;
    }
    if (std::string problem = argument_problem(*mode, argument); !problem.empty()) {
      parsed.problem = std::move(problem);
      return parsed;
    }
    parsed.faults.entries_.emplace_back(std::string(name), std::string(argument.value_or("")));
  }
  return parsed;
}

ParsedFaults Faults::from_environment() {
  const platform::EnvValue value = platform::get_env("RUV_STANDIN_FAULT");
  return value.present() ? parse(value.value) : ParsedFaults{};
}

bool Faults::has(std::string_view name) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name) return true;
  }
  return false;
}

bool Faults::has(std::string_view name, std::string_view argument) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name && arg == argument) return true;
  }
  return false;
}

std::optional<std::string> Faults::argument(std::string_view name) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name) return arg;
  }
  return std::nullopt;
}

}  // namespace standin
