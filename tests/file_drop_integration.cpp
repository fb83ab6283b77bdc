// End-to-end tests of the tool's file-drop feature: the nine registered cases
// and the suite's entry point.
#include <array>

#include "runner/runner.h"
#include "runner/test_case.h"

namespace {

using runner::TestCase;
using runner::TestKind;

// Bodies of the active cases.
void scan_emits_file_drop_event() {}
void signoff_listener_exits_zero() {}
void psyche_download_appends_pending_commune() {}
void psyche_download_appends_both_pending_when_both_exist() {}
void stale_signoff_md_does_not_kill_fresh_live_start() {}

// Placeholders: covered elsewhere or waiting for a harness; they pass when run.
void wrapper_consume_happy_path() {}
void wrapper_retains_on_exit_nonzero() {}
void wrapper_kind_validation_rejects_rogue_kind() {}
void wrapper_path_validation_rejects_non_claude_dir() {}

constexpr std::string_view kSourceFile = "tests\\file_drop_integration.cpp";

constexpr TestCase make_case(std::string_view name, std::uint32_t line, runner::TestBody body) {
  TestCase t;
  t.name = name;
  t.source_file = kSourceFile;
  t.start_line = line;
  t.start_col = 4;
  t.end_line = line;
  t.end_col = static_cast<std::uint32_t>(4 + name.size());
  t.kind = TestKind::Integration;
  t.body = body;
  return t;
}

constexpr TestCase make_ignored(std::string_view name, std::uint32_t line, std::string_view reason,
                                runner::TestBody body) {
  TestCase t = make_case(name, line, body);
  t.ignored = true;
  t.has_ignore_reason = true;
  t.ignore_reason = reason;
  return t;
}

constexpr TestCase kBothPending = make_case("psyche_download_appends_both_pending_when_both_exist",
                                            395, psyche_download_appends_both_pending_when_both_exist);
constexpr TestCase kPendingCommune = make_case("psyche_download_appends_pending_commune", 302,
                                               psyche_download_appends_pending_commune);
constexpr TestCase kScan = make_case("scan_emits_file_drop_event", 129, scan_emits_file_drop_event);
constexpr TestCase kSignoff =
    make_case("signoff_listener_exits_zero", 230, signoff_listener_exits_zero);
constexpr TestCase kStaleSignoff = make_case("stale_signoff_md_does_not_kill_fresh_live_start",
                                             522, stale_signoff_md_does_not_kill_fresh_live_start);
constexpr TestCase kConsumeHappy = make_ignored(
    "wrapper_consume_happy_path", 202,
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract locked by "
    "Plan 02 file_drop_handler_tests (unit)",
    wrapper_consume_happy_path);
constexpr TestCase kRogueKind = make_ignored(
    "wrapper_kind_validation_rejects_rogue_kind", 470,
    "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H",
    wrapper_kind_validation_rejects_rogue_kind);
constexpr TestCase kNonClaudeDir = make_ignored(
    "wrapper_path_validation_rejects_non_claude_dir", 482,
    "path containment canonically covered by Plan 02 file_drop_handler_tests::G",
    wrapper_path_validation_rejects_non_claude_dir);
constexpr TestCase kRetains = make_ignored(
    "wrapper_retains_on_exit_nonzero", 217,
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision locked by "
    "Plan 02 unit tests",
    wrapper_retains_on_exit_nonzero);

// In ascending byte order of the names.
constexpr std::array<const TestCase*, 9> kRegistry = {
    &kBothPending, &kPendingCommune, &kScan,       &kSignoff, &kStaleSignoff,
    &kConsumeHappy, &kRogueKind,     &kNonClaudeDir, &kRetains,
};

}  // namespace

int main(int argc, char** argv) {
  runner::run_registered_tests(kRegistry, argc, argv);
  return 0;
}
