/*
 * Collects the finished tool runs of a case and turns them into a readable list with the raw
 * outputs beside it. ToolTranscript gathers the records under a mutex and hands out copies, so
 * rendering and writing work without the lock. tool_runs_text() builds the list from
 * append_start() and append_end() for each run, and write_tool_runs() saves the outputs first and
 * that list last. Both number the runs by their position in the vector, counted from 1, and this
 * is what ties an entry to its files.
 */
#include "tests/support/tool_transcript.h"

#include <chrono>
#include <utility>

#include "platform/fs.h"
#include "runner/check.h"
#include "runner/text/text.h"
#include "tests/support/output_limit.h"
#include "tests/support/run_ending.h"

namespace fdi {
namespace {

// This legend describes what quoted() prints and how tool_run_stream_file() names the files, so a
// change to either has to be made here as well.
constexpr std::string_view kHeader =
    "Tool runs of this case, in the order they ended. Texts are quoted: \\\" \\\\ \\t \\r \\n \\0\n"
    "and \\u{hex} are escapes; <bytes HEX> holds raw bytes that are not UTF-8. The outputs of\n"
    "run N are saved beside this file, byte for byte, as tool-run-N.stdout and tool-run-N.stderr.\n"
    "Each run had the suite's own environment with the changes listed applied.\n";

// Quoted text, or the bytes in hexadecimal when they are not UTF-8.
std::string quoted(std::string_view bytes) {
  if (runner::is_valid_utf8(bytes)) return runner::quote_text(bytes);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "<bytes ";
  for (const char c : bytes) {
    // Where char is signed, the byte FF would be -1 and make a bad index into kHex. As an unsigned
    // char it gives 15 and 15, so the bytes of "\xFFx" come out as <bytes ff78>.
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  out += '>';
  return out;
}

std::string count(std::size_t n) { return runner::decimal(static_cast<std::uint64_t>(n)); }

std::string time_limit_text(const std::optional<std::chrono::nanoseconds>& limit) {
  if (!limit) return "none (waits without limit)";
  // Three decimals are exact for whole milliseconds, so 1500ms reads "1.500 s". A limit of 500us
  // leaves a remainder of 500,000 and gets nine decimals, since three would show it as zero.
  const bool whole_ms = limit->count() % 1'000'000 == 0;
  return runner::seconds_fixed(*limit, whole_ms ? 3 : 9) + " s";
}

void append_start(std::string& text, const platform::ProcessSpec& spec) {
  text += "  program: " + quoted(spec.program) + "\n";
  text += "  arguments: " + count(spec.args.size()) + "\n";
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    text += "    " + count(i + 1) + ": " + quoted(spec.args[i]) + "\n";
  }
  text += "  working directory: ";
  text += spec.working_dir ? quoted(*spec.working_dir) : "none (the suite's own)";
  text += "\n  environment changes: " + count(spec.env_changes.size()) + "\n";
  for (const auto& [name, value] : spec.env_changes) {
    text += "    " + quoted(name) + " = " + quoted(value) + "\n";
  }
  text += "  time limit: " + time_limit_text(spec.time_limit) + "\n";
  text += "  output limit: ";
  text += spec.output_limit ? size_text(*spec.output_limit) + " a stream" : "none";
  text += "\n";
}

void append_streams(std::string& text, const ToolRunRecord& run, std::size_t n,
                    std::string_view how) {
  // `how` is put right behind the word "bytes", so it is either empty or starts with a space. `n`
  // has to be the number write_tool_runs() uses for the same run, or the text names the wrong
  // file.
  for (const platform::OutputStream stream :
       {platform::OutputStream::Stdout, platform::OutputStream::Stderr}) {
    const std::string_view name = platform::stream_name(stream);
    text += "  " + std::string(name) + ": " + count(run.bytes(stream).size()) + " bytes" +
            std::string(how) + " in " + tool_run_stream_file(n, name) + "\n";
  }
}

// Whether the run failed while its output was collected, with what had been
// read of it.
bool partly_read(const ToolRunRecord& run) {
  // completed() has to be tested first, because error() may be read only when the result holds a
  // failure.
  return !run.completed() && run.result.error().stage == platform::ProcessFailure::Stage::Wait;
}

// Whether the run's outputs are saved beside tool-runs.txt.
bool has_outputs(const ToolRunRecord& run) { return run.completed() || partly_read(run); }

std::string failure_text(const platform::ProcessFailure& failure) {
  switch (failure.stage) {
    case platform::ProcessFailure::Stage::Start:
      return "the tool could not be started: " + failure.error.describe();
    case platform::ProcessFailure::Stage::ReaderThread:
      return "an output reader could not be started: " + failure.error.describe();
    case platform::ProcessFailure::Stage::Wait:
      return "waiting for the tool failed: " + failure.error.describe();
  }
  // Reached only when the stage is none of the three above. The switch has no default, which lets
  // a compiler warn when a new stage is not handled.
  return failure.error.describe();
}

void append_end(std::string& text, const ToolRunRecord& run, std::size_t n) {
  if (!run.completed()) {
    text += "  not completed: " + failure_text(run.result.error()) + "\n";
    if (partly_read(run)) append_streams(text, run, n, " read before the failure");
    return;
  }
  const platform::ProcessOutput& output = run.result.value();
  text += "  ended: " + ending_text(run.spec, output) + "\n";
  text += "  ended by the time limit: ";
  text += output.timed_out ? "yes" : "no";
  text += "\n  exit code: " + runner::render_exit_code(output.exit_code) + "\n";
  append_streams(text, run, n, "");
}

// Creates `name` in `dir` with `bytes`, refusing a name that is taken.
platform::Result<void> write_new_file(const std::string& dir, std::string_view name,
                                      std::string_view bytes) {
  const std::string path = platform::fs::join(dir, name);
  // The name is tested before write_file() gets the path, so a taken name comes back as
  // AlreadyExists with the full path in the operation.
  if (platform::fs::known_to_exist(path)) {
    return platform::non_os_error(platform::ErrorKind::AlreadyExists, "write " + path,
                                  "something of that name is there already");
  }
  return platform::fs::write_file(path, bytes);
}

}  // namespace

const platform::OutputBytes& ToolRunRecord::bytes(platform::OutputStream stream) const {
  // The reference points into this record's own result, so it is good only as long as the record
  // is.
  if (completed()) return result.value().bytes(stream);
  const platform::ProcessFailure& failure = result.error();
  return stream == platform::OutputStream::Stdout ? failure.out : failure.err;
}

void ToolTranscript::record(ToolRunRecord run) {
  std::lock_guard<std::mutex> lock(mutex_);
  runs_.push_back(std::move(run));
}

std::vector<ToolRunRecord> ToolTranscript::runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made while the lock is still held, so a caller can go through its list while other
  // threads go on recording.
  return runs_;
}

std::optional<ToolRunRecord> ToolTranscript::last_completed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searches from the newest record back and passes over runs that failed. After a completed run
  // and then one that could not start, the completed one is returned.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    if (it->completed()) return *it;
  }
  return std::nullopt;
}

std::string run_name(const platform::ProcessSpec& spec) {
  std::string name = "ruv";
  for (const std::string& arg : spec.args) {
    // The first argument with a leading dash ends the name, and plain words behind it are left out
    // too: live psyche-download a --flag x gives "ruv live psyche-download a".
    if (arg.starts_with('-')) break;
    name += ' ';
    name += arg;
  }
  return name;
}

std::string tool_run_stream_file(std::size_t n, std::string_view stream) {
  return "tool-run-" + count(n) + "." + std::string(stream);
}

std::string tool_runs_text(std::string_view case_name, const std::vector<ToolRunRecord>& runs) {
  // "(unknown)" stands without quotes, so it can't be mistaken for a case that really has that
  // name.
  std::string text = "case: " + (case_name.empty() ? std::string("(unknown)") : quoted(case_name));
  text += "\n\n";
  text += kHeader;
  if (runs.empty()) text += "\nThis case did not run the tool.\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    text += "\nrun " + count(i + 1) + "\n";
    append_start(text, runs[i].spec);
    append_end(text, runs[i], i + 1);
  }
  return text;
}

platform::Result<void> write_tool_runs(const std::string& dir, std::string_view case_name,
                                       const std::vector<ToolRunRecord>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A skipped run keeps its number. When run 2 could not start, the files go from tool-run-1 to
    // tool-run-3, in step with the list.
    if (!has_outputs(runs[i])) continue;
    for (const platform::OutputStream stream :
         {platform::OutputStream::Stdout, platform::OutputStream::Stderr}) {
      auto written = write_new_file(dir, tool_run_stream_file(i + 1, platform::stream_name(stream)),
                                    runs[i].bytes(stream));
      // Outputs already written stay in `dir`, but tool-runs.txt is not written after such an
      // error.
      if (!written) return written;
    }
  }
  return write_new_file(dir, kToolRunsFile, tool_runs_text(case_name, runs));
}

}  // namespace fdi
