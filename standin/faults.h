// Deliberate misbehaviour of the stand-in, chosen through RUV_STANDIN_FAULT: a
// comma-separated list of names, each optionally followed by ":" and an
// argument (for example "keep-drop:commune,exit:3"). Every name and the
// arguments it takes are listed once, in the table of fault modes
// (faults.cpp); anything else is refused, so that a misspelt fault cannot
// silently turn itself off.
#ifndef STANDIN_FAULTS_H
#define STANDIN_FAULTS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// One fault mode: its name, the argument it takes and what it does.
struct FaultMode {
  std::string_view name;
  // "" no argument; "N" a whole number; "a|b|..." exactly one of the words.
  std::string_view argument;
  std::string_view effect;
};

// Every fault mode the stand-in knows, in the order --list-faults prints them.
std::span<const FaultMode> fault_modes();

// The table of fault modes as --list-faults prints it: one line per mode.
std::string fault_table();

class Faults;

// RUV_STANDIN_FAULT read: the faults, or why the text was refused.
struct ParsedFaults;

class Faults {
 public:
  // Refuses an unknown name, a missing, unexpected or malformed argument.
  static ParsedFaults parse(std::string_view text);
  static ParsedFaults from_environment();

  // Whether the fault `name` is set (with any argument, or none).
  bool has(std::string_view name) const;
  // Whether the fault `name` is set with exactly this argument.
  bool has(std::string_view name, std::string_view argument) const;
  // The argument of the fault `name`, when it is set.
  std::optional<std::string> argument(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct ParsedFaults {
  Faults faults;
  std::string problem;  // empty: every fault is known and well-formed
};

}  // namespace standin

#endif  // STANDIN_FAULTS_H
