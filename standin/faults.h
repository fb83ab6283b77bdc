// Deliberate misbehaviour of the stand-in, chosen through RUV_STANDIN_FAULT: a
// comma-separated list of names, each optionally followed by ":" and an
// argument (for example "keep-drop:commune,exit:3"). Every fault has one
// enumerator here and one row, with its name and the arguments it takes, in the
// table of fault modes (faults.cpp); the code that acts on a fault names it by
// its enumerator, so a misspelt fault fails the build, and a misspelt name in
// the variable is refused, so that a fault cannot silently turn itself off.
#ifndef STANDIN_FAULTS_H
#define STANDIN_FAULTS_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace standin {

// The fault modes, in the order --list-faults prints them.
enum class Fault {
  // Launcher faults: they act before any command.
  Flood,
  FloodStdout,
  FloodStderr,
  FloodEndless,
  InvalidUtf8Stderr,
  ReadStdin,
  ShowEnv,
  Crash,
  Hang,
  Litter,
  Grandchild,
  Daemon,
  LinkOut,
  // Every command.
  Exit,
  CloseToolHome,
  KeepDrop,
  // poll AGENT listen.
  NoSpool,
  SpoolNotDb,
  SpoolNoTable,
  SpoolMixed,
  WrongKind,
  Delivered,
  AwaitSpoolLock,
  ConfirmCapitalised,
  ConfirmOnStdout,
  // live psyche-download AGENT.
  Silent,
  StdoutHeaderMissing,
  StdoutBodyMissing,
  StdoutHeaderStyle,
  StraySignoffHeader,
  SignoffFirst,
  NoContext,
  NoToolHome,
  ContextHeaderMissing,
  ContextBodyMissing,
  ContextInvalidUtf8,
  // live start AGENT.
  Teardown,
  StartSilent,
  Marker,
  NoClosingMarker,
};

// The table of fault modes as --list-faults prints it: one line per mode.
std::string fault_table();

class Faults {
 public:
  // RUV_STANDIN_FAULT's text read: the faults, or why the text was refused (an
  // unknown name, a missing, unexpected or malformed argument).
  static platform::Result<Faults, std::string> parse(std::string_view text);
  static platform::Result<Faults, std::string> from_environment();

  // Whether `fault` is set (with any argument, or none).
  bool has(Fault fault) const;
  // Whether `fault` is set with exactly this argument.
  bool has(Fault fault, std::string_view argument) const;
  // The argument of `fault`, when it is set.
  std::optional<std::string> argument(Fault fault) const;

 private:
  std::vector<std::pair<Fault, std::string>> entries_;
};

}  // namespace standin

#endif  // STANDIN_FAULTS_H
