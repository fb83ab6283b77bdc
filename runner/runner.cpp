// The runner's top-level flow: parse, then print help, list or run, and turn
// errors into the exit status.
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cleanup.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/io.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "runner/exec/capture.h"
#include "runner/exec/failure_notice.h"
#include "runner/check.h"
#include "runner/report/io_error.h"
#include "runner/report/output_lock.h"
#include "runner/exec/run_context.h"
#include "runner/exec/run_loop.h"
#include "runner/runner.h"
#include "runner/exec/worker.h"

namespace runner {
namespace {

constexpr int kFailureStatus = 101;

// What fail_configuration raises: a bad setting of the registry's, reported
// as one line. Raised inside a test body instead (the check runs before any),
// it fails that test with its message like any other exception.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "error: {message}" as exactly one line: a line break inside the message
// (from a value the user set) is written as \n or \r.
std::string error_line(std::string_view message) {
  std::string line = "error: ";
  for (const char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

// The process's standard error.
class StderrStream : public OutputStream {
 public:
  void write(std::string_view bytes) override {
    platform::Result<void> r = [bytes] {
      OutputLockHold hold;
      return platform::write_std(platform::StdStream::Err, bytes);
    }();
    if (!r.ok()) throw IoError(r.error());
  }
  void flush() override {}
};

// Writes the runner's own diagnostics; there is nowhere left to report a
// failure to write them.
void write_diagnostic(OutputStream& err, std::string_view text) {
  try {
    err.write(text);
    err.flush();
  } catch (const IoError&) {
  }
}

void report_fatal(OutputStream& err, const FatalError& fatal) {
  std::string text =
      capture::format_failure_notice(capture::current_thread_name(), platform::current_thread_id(),
                                     render_location(fatal.where), fatal.message);
  text += capture::notice_trailer();
  write_diagnostic(err, text);
}

void write_logfile_warning(const RunConfig& config, OutputStream& out) {
  if (!config.logfile) return;
  out.write(kLogfileWarning);
  out.flush();
}

int list_mode(const RunConfig& config, const std::vector<TestCase>& registered, OutputStream& out,
              OutputStream& err) {
  // The listing is gathered and written at once: one write instead of one per
  // line keeps a listing as quick to start as the program itself. What was
  // gathered before a failure (the log file's) is still written first.
  StringStream listing;
  std::optional<IoError> failure;
  try {
    write_logfile_warning(config, listing);
    list_selected_tests(config, registered, listing);
  } catch (const IoError& e) {
    failure = e;
  }
  try {
    out.write(listing.text());
    out.flush();
  } catch (const IoError& e) {
    if (!failure) failure = e;
  }
  if (!failure) return 0;
  write_diagnostic(err,
                   "error: io error when listing tests: " + failure->error().describe() + "\n");
  return kFailureStatus;
}

// The interrupted run: no more report lines (what follows is the
// interruption's doing, not the tests'), then everything the run started is
// ended and removed, and one line says so.
void on_interrupt(const char* what) noexcept {
  hold_report_output();
  const platform::cleanup::Summary summary = platform::cleanup::clean_up_on_exit();
  try {
    const std::string line = std::string("\nerror: the run was interrupted (") + what +
                             "); cleaned up: " + platform::cleanup::describe(summary) + "\n";
    (void)platform::write_std(platform::StdStream::Err, line);
  } catch (...) {
  }
}

int run_mode(const RunConfig& config, const RunContext& context,
             const std::vector<TestCase>& registered, OutputStream& out, OutputStream& err) {
  // Before the interruption pipe and before any home: a home the run could
  // not remove for want of descriptors must not be made at all.
  if (auto kept = platform::cleanup::reserve_removal_descriptors(); !kept) {
    write_diagnostic(err, "error: " + kept.error().describe() + "\n");
    return kFailureStatus;
  }
  // Only a run has anything to clean up after an interruption; a listing or
  // the help ends at once, and starts without the watch thread.
  // Without the handler an interruption still ends the run, only without
  // clean-up; nothing to report.
  if (context.handle_interrupts) (void)platform::install_interrupt_handler(on_interrupt);
  std::optional<AbortGuard> guard;
  if (!config.no_capture) guard.emplace();
  try {
    if (context.configuration_check) context.configuration_check();
    write_logfile_warning(config, out);
    const bool passed = run_selected_tests(config, context, registered, out);
    if (context.at_end) context.at_end();
    return passed ? 0 : kFailureStatus;
  } catch (const IoError& e) {
    write_diagnostic(err, "error: " + e.error().describe() + "\n");
    return kFailureStatus;
  } catch (const ConfigurationError& e) {
    write_diagnostic(err, error_line(e.what()));
    return kFailureStatus;
  } catch (const FatalError& fatal) {
    report_fatal(err, fatal);
    return kFailureStatus;
  }
}

}  // namespace

int run_tests(const RunContext& context, std::span<const TestCase* const> registry) {
  OutputStream& out = context.out != nullptr ? *context.out : stdout_stream();
  StderrStream standard_error;
  OutputStream& err = context.err != nullptr ? *context.err : standard_error;

  std::vector<TestCase> registered;
  registered.reserve(registry.size());
  for (const TestCase* test : registry) registered.push_back(*test);

  std::string help;
  const ParseResult parsed = parse_command_line(context.args, context.env, &help);
  if (!parsed) {
    if (const auto* error = std::get_if<ParseError>(&parsed.error())) {
      write_diagnostic(err, "error: " + error->message + "\n");
    } else {
      const FatalConfigError& fatal = std::get<FatalConfigError>(parsed.error());
      report_fatal(err, FatalError{fatal.message, fatal.where});
    }
    return kFailureStatus;
  }
  if (std::holds_alternative<HelpShown>(parsed.value())) {
    try {
      out.write(help);
      out.flush();
      return 0;
    } catch (const IoError& e) {
      write_diagnostic(err, "error: " + e.error().describe() + "\n");
      return kFailureStatus;
    }
  }

  const RunConfig& config = std::get<RunConfig>(parsed.value());
  if (config.list) return list_mode(config, registered, out, err);
  return run_mode(config, context, registered, out, err);
}

RunContext process_context(int argc, char** argv) {
  platform::process_startup();
  RunContext context;
  context.handle_interrupts = true;
  context.args = platform::program_arguments(argc, argv);
  context.env = process_env();
  context.stdout_is_terminal = platform::stdout_is_terminal();
  context.console = &platform::system_console();
  return context;
}

void finish_process(int status) {
  // Whatever the run leaves (cases abandoned after a fatal error, fail fast)
  // is ended and removed before the process goes.
  (void)platform::cleanup::clean_up_on_exit();
  if (status == 0) return;
  try {
    stdout_stream().flush();
  } catch (const IoError&) {
  }
  std::_Exit(kFailureStatus);
}

void run_registered_tests(std::span<const TestCase* const> registry, int argc, char** argv,
                          ConfigurationCheck check, RunEnd at_end) {
  RunContext context = process_context(argc, argv);
  if (check != nullptr) context.configuration_check = check;
  if (at_end != nullptr) context.at_end = at_end;
  finish_process(run_tests(context, registry));
}

void fail_configuration(std::string message) { throw ConfigurationError(message); }

}  // namespace runner
