// Deliberate misbehaviour of the stand-in, chosen through RUV_STANDIN_FAULT: a
// comma-separated list of names, each optionally followed by ":" and an
// argument (for example "keep-drop:commune,exit:3").
#ifndef STANDIN_FAULTS_H
#define STANDIN_FAULTS_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

class Faults {
 public:
  static Faults parse(std::string_view text);
  static Faults from_environment();

  // Whether the fault `name` is set (with any argument, or none).
  bool has(std::string_view name) const;
  // Whether the fault `name` is set with exactly this argument.
  bool has(std::string_view name, std::string_view argument) const;
  // The argument of the fault `name`, when it is set.
  std::optional<std::string> argument(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace standin

#endif  // STANDIN_FAULTS_H
