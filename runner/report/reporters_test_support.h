// Shared pieces of the report-format tests: test records, writers that record
// colours and flushes, and a way to hand a report to python3 for parsing.
#ifndef RUNNER_REPORTERS_TEST_SUPPORT_H
#define RUNNER_REPORTERS_TEST_SUPPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runner/report/console_writer.h"
#include "runner/report/outcome.h"
#include "runner/test_case.h"

namespace runner::report_testing {

// An environment that holds just `vars` (the first of a name wins).
inline EnvLookup env_of(std::vector<std::pair<std::string, std::string>> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    for (const auto& [k, v] : vars) {
      if (k == name) return platform::EnvValue::of(v);
    }
    return platform::EnvValue::absent();
  };
}

inline TestCase make_test(std::string_view name, TestKind kind = TestKind::Integration) {
  TestCase t;
  t.name = name;
  t.kind = kind;
  t.source_file = "tests\\file_drop_integration.cpp";
  return t;
}

inline TestCase ignored_test(std::string_view name, std::optional<std::string_view> reason) {
  TestCase t = make_test(name);
  t.ignored = true;
  if (reason) {
    t.has_ignore_reason = true;
    t.ignore_reason = *reason;
  }
  return t;
}

// Bytes in memory, remembering how many were written since the last flush.
class TrackingStream : public OutputStream {
 public:
  void write(std::string_view bytes) override {
    text_.append(bytes);
    unflushed_ += bytes.size();
  }
  void flush() override { unflushed_ = 0; }
  const std::string& text() const { return text_; }
  std::size_t unflushed() const { return unflushed_; }

 private:
  std::string text_;
  std::size_t unflushed_ = 0;
};

// Writes a visible mark for each colour change: "[1]" for red, "[/]" for reset.
class RecordingColourWriter : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;
  bool set_foreground(int colour) override {
    write("[" + std::to_string(colour) + "]");
    return true;
  }
  bool reset() override {
    write("[/]");
    return true;
  }
};

// What a python3 script printed, or why it could not run.
struct PythonResult {
  bool available = false;  // python3 was found and started
  std::optional<std::int32_t> exit_code;
  std::string out;
  std::string err;
};

inline std::optional<std::string> find_python3() {
  const bool windows = platform::fs::separator() == '\\';
  const platform::EnvValue path = platform::get_env("PATH");
  if (!path.present()) return std::nullopt;
  const char list_sep = windows ? ';' : ':';
  const std::vector<std::string> names = windows
                                             ? std::vector<std::string>{"python3.exe", "python.exe"}
                                             : std::vector<std::string>{"python3"};
  std::string_view rest = path.value;
  while (true) {
    const std::size_t cut = rest.find(list_sep);
    const std::string_view dir = rest.substr(0, cut);
    if (!dir.empty()) {
      for (const std::string& name : names) {
        std::string candidate = platform::fs::join(dir, name);
        if (platform::fs::known_to_exist(candidate)) return candidate;
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

// Runs `script` with python3, giving it the path of a file that holds `input`
// as its only argument.
inline PythonResult run_python(const std::string& script, std::string_view input) {
  PythonResult result;
  const std::optional<std::string> python = find_python3();
  if (!python) return result;
  auto tmp = platform::fs::temp_directory();
  if (!tmp.ok()) return result;
  unsigned char noise[8];
  if (!platform::fs::os_random(noise, sizeof noise).ok()) return result;
  std::string file = "report-test-";
  for (unsigned char b : noise) file.append(std::to_string(b % 100));
  const std::string path = platform::fs::join(tmp.value(), file);
  if (!platform::fs::write_file(path, input).ok()) return result;

  platform::ProcessSpec command;
  command.program = *python;
  command.args = {"-c", script, path};
  command.env_changes = {{"PYTHONIOENCODING", "utf-8"}};
  command.time_limit = std::chrono::seconds(120);
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> run =
      platform::run_process(command);
  (void)platform::fs::remove_tree(path);
  if (!run.ok()) return result;
  result.available = true;
  result.exit_code = run.value().exit_code;
  result.out = std::move(run.value().out);
  result.err = std::move(run.value().err);
  return result;
}

// Lower-case hexadecimal of every byte, for exchanging exact bytes with python.
inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace runner::report_testing

#endif  // RUNNER_REPORTERS_TEST_SUPPORT_H
