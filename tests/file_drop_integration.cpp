// End-to-end tests of the tool's file-drop feature: the nine registered cases
// and the suite's entry point.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "runner/check.h"
#include "runner/print.h"
#include "runner/runner.h"
#include "runner/test_case.h"
#include "runner/text/text.h"
#include "tests/support/agent_name.h"
#include "tests/support/drop_file.h"
#include "tests/support/file_steps.h"
#include "tests/support/keep_policy.h"
#include "tests/support/output_limit.h"
#include "tests/support/ruv_path.h"
#include "tests/support/sandbox_home.h"
#include "tests/support/spool.h"
#include "tests/support/temp_directory.h"
#include "tests/support/tool_run.h"

namespace {

using runner::ignored;
using runner::make_case;
using runner::TestCase;
using namespace std::chrono_literals;

using fdi::drop_path;
using fdi::make_directories;
using fdi::may_exist;
using fdi::parent_directory;
using fdi::read_spool_bodies;
using fdi::read_utf8_file;
using fdi::ruv_command;
using fdi::setup_home;
using fdi::unique_agent;
using fdi::write_whole_file;
using platform::OutputStream;
using platform::fs::join;

constexpr std::string_view kPendingCommuneHeader = "## Pending Commune (written ";
constexpr std::string_view kPendingSignoffHeader = "## Pending Signoff (written ";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool any_file_drop_event(const std::vector<std::string>& bodies, std::string_view kind) {
  for (const std::string& body : bodies) {
    if (fdi::is_file_drop_event(body, kind)) return true;
  }
  return false;
}

// Before a spool check fails: says so when the read of the spool ended on an
// error, so that the failure is not taken for the tool's. Nothing here may
// change the failure that follows.
void note_incomplete_read(const std::string& path, const fdi::SpoolRead& read) noexcept {
  if (!read.error) return;
  try {
    runner::print_out(fdi::incomplete_read_note(path, read));
  } catch (...) {
  }
}

// The tool home of a sandbox home: home/.qem, as ruv_command sets QEM_HOME.
std::string tool_home_of(const fdi::SandboxHome& home) { return join(home.path(), ".qem"); }

// A case's failure message for a spool without the event, made of the psyche
// whose spool it is and the bodies read.
using SpoolMessage = std::string (*)(const std::string& psyche,
                                     const std::vector<std::string>& bodies);

// The spool check of a listener case: reads the spool of `agent`'s psyche in
// `home` and, unless it holds a file_drop event of `kind`, fails with
// `message`, after a note when the read ended on an error.
void check_spool_has_event(const fdi::SandboxHome& home, std::string_view agent,
                           std::string_view kind, SpoolMessage message,
                           runner::Here where = runner::Here::current()) {
  runner::set_step("reading the spool");
  const std::string psyche = std::string(agent) + "-psyche";
  const std::string tool_home = tool_home_of(home);
  const fdi::SpoolRead spool = read_spool_bodies(tool_home, psyche);
  runner::set_step("checking the spool");
  if (any_file_drop_event(spool.bodies, kind)) return;
  note_incomplete_read(fdi::spool_path(tool_home, psyche), spool);
  runner::fail(message(psyche, spool.bodies), where);
}

// T/psyches/tracked/agents/{agent}/live_context.md
std::string live_context_path(const std::string& tool_home, std::string_view agent) {
  return join(join(join(join(join(tool_home, "psyches"), "tracked"), "agents"), agent),
              "live_context.md");
}

// What every active case starts from: a fresh sandbox home, a unique agent, the
// work directory home/work and one drop file of `kind` holding `body`. A failing
// step points at the case line that asked for the scene.
struct DropScene {
  fdi::SandboxHome home;
  std::string agent;
  std::string work;
  std::string drop;
};

DropScene drop_scene(std::string_view agent_prefix, std::string_view kind, std::string_view body,
                     runner::Here where = runner::Here::current()) {
  runner::set_step("preparing the sandbox home");
  fdi::SandboxHome home = setup_home(where);
  std::string agent = unique_agent(agent_prefix);
  std::string work = join(home.path(), "work");
  make_directories(work, where);
  std::string drop = drop_path(work, agent, kind);
  make_directories(parent_directory(drop, where), where);
  write_whole_file(drop, body, where);
  return {std::move(home), std::move(agent), std::move(work), std::move(drop)};
}

// Runs the tool in the scene's work directory with `args`, within `limit`; a
// run that cannot be made fails the case with `spawn_failure_message`.
platform::ProcessOutput run_in_scene(const fdi::SandboxHome& home, const std::string& work,
                                     std::initializer_list<std::string_view> args,
                                     std::chrono::nanoseconds limit,
                                     std::string_view spawn_failure_message,
                                     runner::Here where = runner::Here::current()) {
  runner::set_step("running ruv");
  platform::ProcessOutput output =
      ruv_command(home).set_working_dir(work).add_args(args).set_time_limit(limit).run(
          spawn_failure_message, where);
  // What a case does next with a run.
  runner::set_step("checking the tool's output");
  return output;
}

// Bodies of the active cases.
void scan_emits_file_drop_event() {
  const auto [home, agent, work, drop] =
      drop_scene("scan1", "commune", "phase 30 scan-emit test body");

  const platform::ProcessOutput output = run_in_scene(
      home, work, {"poll", agent, "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"},
      15s, "listener failed to spawn");
  const fdi::StreamText stderr_text(output, OutputStream::Stderr);

  runner::check_exit_code_eq(output.exit_code, 0,
                             {"listener should exit 0 (PULSE_TRIGGER or signoff); got code=",
                              runner::render_exit_code(output.exit_code), " stderr=", stderr_text});

  check_spool_has_event(home, agent, "commune",
                        [](const std::string& psyche, const std::vector<std::string>& bodies) {
                          return "expected a file_drop kind=commune EVENT in " + psyche +
                                 "'s spool; got " +
                                 runner::decimal(static_cast<std::uint64_t>(bodies.size())) +
                                 " bodies: " + runner::render_text_list(bodies);
                        });
}

void signoff_listener_exits_zero() {
  const auto [home, agent, work, drop] = drop_scene("sgnf", "signoff", "phase 30 e2e signoff body");

  const platform::ProcessOutput output =
      run_in_scene(home, work, {"poll", agent, "listen", "--setup", "--timeout", "800"}, 15s,
                   "listener failed to spawn");
  const fdi::StreamText stderr_text(output, OutputStream::Stderr);

  runner::check_exit_code_eq(output.exit_code, 0,
                             {"signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=",
                              runner::render_exit_code(output.exit_code), " stderr=", stderr_text});
  runner::check(contains(stderr_text, "signoff dropped"),
                {"expected 'signoff dropped' confirmation on stderr; got: ", stderr_text});

  check_spool_has_event(home, agent, "signoff",
                        [](const std::string& psyche, const std::vector<std::string>& bodies) {
                          return "expected file_drop kind=signoff EVENT in " + psyche +
                                 "'s spool; bodies=" + runner::render_text_list(bodies);
                        });
}

void psyche_download_appends_pending_commune() {
  constexpr std::string_view kBody = "delta content for SC6";
  const auto [home, agent, work, drop] = drop_scene("psdl", "commune", kBody);

  const platform::ProcessOutput output = run_in_scene(
      home, work, {"live", "psyche-download", agent}, 10s, "psyche-download failed to spawn");
  const fdi::StreamText stdout_text(output, OutputStream::Stdout);
  const fdi::StreamText stderr_text(output, OutputStream::Stderr);

  runner::check_exit_code_eq(
      output.exit_code, 0,
      {"psyche-download MUST exit 0 (Pending append makes payload Some); got code=",
       runner::render_exit_code(output.exit_code), " stdout=", stdout_text,
       " stderr=", stderr_text});
  runner::check(contains(stdout_text, kPendingCommuneHeader),
                {"expected mtime-shaped Pending Commune header on stdout; got: ", stdout_text});
  runner::check(contains(stdout_text, kBody),
                {"expected commune body on stdout; got: ", stdout_text});
  runner::check(!may_exist(drop), "drop file must be deleted post-consume; still at " + drop);

  runner::set_step("checking the context file");
  const std::string tool_home = tool_home_of(home);
  const std::string context_file = live_context_path(tool_home, agent);
  if (!may_exist(context_file)) {
    runner::fail("on-disk context file must be created at " + context_file +
                 "; QEM_HOME contents under " + tool_home + " = " +
                 runner::render_text_list(fdi::list_entry_paths(tool_home)));
  }
  const std::string context = read_utf8_file(context_file);
  runner::check(contains(context, kPendingCommuneHeader),
                "on-disk context missing header; got: " + runner::quote_text(context));
  runner::check(contains(context, kBody),
                "on-disk context missing body; got: " + runner::quote_text(context));
}

void psyche_download_appends_both_pending_when_both_exist() {
  const auto [home, agent, work, commune_drop] = drop_scene("psdl2", "commune", "commune body one");
  const std::string signoff_drop = drop_path(work, agent, "signoff");
  write_whole_file(signoff_drop, "signoff body two");

  const platform::ProcessOutput output = run_in_scene(
      home, work, {"live", "psyche-download", agent}, 10s, "psyche-download failed to spawn");
  const fdi::StreamText stdout_text(output, OutputStream::Stdout);

  runner::check_exit_code_eq(output.exit_code, 0, {"psyche-download exit 0; stdout=", stdout_text});
  const std::size_t commune_at = stdout_text.view().find(kPendingCommuneHeader);
  if (commune_at == std::string::npos) runner::fail("missing Pending Commune mtime header");
  const std::size_t signoff_at = stdout_text.view().find(kPendingSignoffHeader);
  if (signoff_at == std::string::npos) runner::fail("missing Pending Signoff mtime header");
  runner::check(commune_at < signoff_at,
                {"commune must precede signoff in append order (D11); commune@",
                 runner::decimal(static_cast<std::uint64_t>(commune_at)), " signoff@",
                 runner::decimal(static_cast<std::uint64_t>(signoff_at)), " stdout=", stdout_text});
  runner::check_that(contains(stdout_text, "commune body one"),
                     R"(stdout.contains("commune body one"))");
  runner::check_that(contains(stdout_text, "signoff body two"),
                     R"(stdout.contains("signoff body two"))");
  runner::check(!may_exist(commune_drop), "commune drop must be deleted: " + commune_drop);
  runner::check(!may_exist(signoff_drop), "signoff drop must be deleted: " + signoff_drop);

  runner::set_step("checking the context file");
  const std::string tool_home = tool_home_of(home);
  const std::string context_file = live_context_path(tool_home, agent);
  runner::check(may_exist(context_file), "on-disk context file must be created: " + context_file);
  const std::string ctx_body = read_utf8_file(context_file);
  const std::size_t ctx_commune_at = ctx_body.find(kPendingCommuneHeader);
  if (ctx_commune_at == std::string::npos) runner::fail("on-disk context missing commune header");
  const std::size_t ctx_signoff_at = ctx_body.find(kPendingSignoffHeader);
  if (ctx_signoff_at == std::string::npos) runner::fail("on-disk context missing signoff header");
  runner::check(ctx_commune_at < ctx_signoff_at,
                "on-disk commune must precede signoff: " + runner::quote_text(ctx_body));
  runner::check_that(contains(ctx_body, "commune body one"),
                     R"(ctx_body.contains("commune body one"))");
  runner::check_that(contains(ctx_body, "signoff body two"),
                     R"(ctx_body.contains("signoff body two"))");
}

void stale_signoff_md_does_not_kill_fresh_live_start() {
  constexpr std::string_view kStaleBody = "gen42-stale-signoff-body-marker-XYZ";
  const auto [home, agent, work, drop] = drop_scene("stalesig", "signoff", kStaleBody);

  const platform::ProcessOutput output = run_in_scene(
      home, work, {"live", "start", agent, "--period", "60"}, 3s, "live start failed to spawn");
  const fdi::StreamText stdout_text(output, OutputStream::Stdout);
  const fdi::StreamText stderr_text(output, OutputStream::Stderr);

  runner::check(!may_exist(drop), {"stale .claude/", agent,
                                   "-signoff.md still on disk post-startup; stdout=", stdout_text,
                                   " stderr=", stderr_text});
  const std::string opening_marker = "<ruv_pending_signoff id=\"" + agent + "\"";
  runner::check(contains(stdout_text, opening_marker),
                {"stdout missing `", opening_marker,
                 "`; without this marker gen43 has no awareness of gen42's pending signoff. "
                 "stdout=",
                 stdout_text, " stderr=", stderr_text});
  runner::check(contains(stdout_text, kStaleBody), {"stdout missing sentinel body `", kStaleBody,
                                                    "`; surface-the-body contract broken. stdout=",
                                                    stdout_text, " stderr=", stderr_text});
  runner::check(contains(stdout_text, "</ruv_pending_signoff>"),
                {"stdout missing closing `</ruv_pending_signoff>` marker; stdout=", stdout_text});
  // The dash is U+2014 EM DASH.
  runner::check(!contains(stderr_text, "signoff dropped"),
                {"listener exited via scan_drop_files signoff teardown \xE2\x80\x94 fix did NOT "
                 "drain the stale file before poll::run. stderr=",
                 stderr_text});
}

// Placeholders: covered elsewhere or waiting for a harness; they pass when run.
void wrapper_consume_happy_path() {}
void wrapper_retains_on_exit_nonzero() {}
void wrapper_kind_validation_rejects_rogue_kind() {}
void wrapper_path_validation_rejects_non_claude_dir() {}

#ifdef FDI_EXTRA_CASES
// Two cases added as "Adding a case" in the README says, built only with
// -DFDI_EXTRA_CASES=ON: the black-box tests run against that build to show that
// a new case needs no edit to any test but the contract of the case list.
void extra_case_passes() {}
void extra_case_is_ignored() {}
#endif

// Where each case's name stands, as the JSON listing prints it (and the notice
// of a failure raised outside the checks): the positions of the cases in the
// suite's source when that listing was first published, the file always
// written with a backslash. The listing promises them, so they are fixed data
// rather than this file's own lines, and editing this file never changes a
// listing. A new case takes the next free line, one past the highest below,
// and keeps it.
constexpr runner::CaseSource at(std::uint32_t line) {
  return {"tests\\file_drop_integration.cpp", line};
}

// The registry: one entry a case, in ascending byte order of the names (the
// order of the listing and of an unshuffled run; checked below).
constexpr auto kCases = std::to_array<TestCase>({
#ifdef FDI_EXTRA_CASES
    ignored(make_case("extra_case_is_ignored", extra_case_is_ignored, at(524)),
            "an extra case of the FDI_EXTRA_CASES build"),
    make_case("extra_case_passes", extra_case_passes, at(523)),
#endif
    make_case("psyche_download_appends_both_pending_when_both_exist",
              psyche_download_appends_both_pending_when_both_exist, at(395)),
    make_case("psyche_download_appends_pending_commune", psyche_download_appends_pending_commune,
              at(302)),
    make_case("scan_emits_file_drop_event", scan_emits_file_drop_event, at(129)),
    make_case("signoff_listener_exits_zero", signoff_listener_exits_zero, at(230)),
    make_case("stale_signoff_md_does_not_kill_fresh_live_start",
              stale_signoff_md_does_not_kill_fresh_live_start, at(522)),
    ignored(make_case("wrapper_consume_happy_path", wrapper_consume_happy_path, at(202)),
            "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract "
            "locked by Plan 02 file_drop_handler_tests (unit)"),
    ignored(make_case("wrapper_kind_validation_rejects_rogue_kind",
                      wrapper_kind_validation_rejects_rogue_kind, at(470)),
            "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H"),
    ignored(make_case("wrapper_path_validation_rejects_non_claude_dir",
                      wrapper_path_validation_rejects_non_claude_dir, at(482)),
            "path containment canonically covered by Plan 02 file_drop_handler_tests::G"),
    ignored(make_case("wrapper_retains_on_exit_nonzero", wrapper_retains_on_exit_nonzero, at(217)),
            "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision "
            "locked by Plan 02 unit tests"),
});
static_assert(runner::names_ascending(kCases),
              "the cases must be listed in ascending byte order of their names, each name once");

constexpr auto kRegistry = runner::registry_of(kCases);

// The suite's own environment, checked before a run starts.
void check_configuration() {
  fdi::check_keep_policy();
  fdi::check_ruv_path();
  fdi::check_output_limit();
  fdi::check_temp_directory();
}

// After the report: where the kept sandbox homes are, whatever the format.
void at_run_end() { runner::print_err(fdi::kept_homes_text()); }

}  // namespace

int main(int argc, char** argv) {
  runner::run_registered_tests(kRegistry, argc, argv, check_configuration, at_run_end);
  return 0;
}
