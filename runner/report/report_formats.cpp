/*
 * Holds the constant table of report formats and looks entries up by exact name. Compile-time
 * checks keep the names unique and tie the default and quiet names to ordinary entries, so the
 * public functions can hand out references and pointers into the table without any set-up.
 */
#include "runner/report/report_formats.h"

#include <iterator>

#include "runner/report/reporter.h"

namespace runner {
namespace {

constexpr ReportFormat kFormats[] = {
    {"pretty", "Print verbose output", false, make_pretty_reporter, make_pretty_listing},
    {"terse", "Display one character per test", false, make_terse_reporter, make_terse_listing},
    {"json", "Output a json document", true, make_json_reporter, make_json_listing},
    // A JUnit document describes a run; a listing is written in the Pretty form.
    {"junit", "Output a JUnit document", true, make_junit_reporter, make_pretty_listing},
};

constexpr std::string_view kDefaultName = "pretty";
constexpr std::string_view kQuietName = "terse";

// constexpr so that the static_asserts below can call it; a hit points into the static table and
// stays valid for the whole program.
constexpr const ReportFormat* find(std::string_view name) {
  for (const ReportFormat& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

constexpr bool names_are_unique() {
  for (auto a = std::begin(kFormats); a != std::end(kFormats); ++a) {
    // Starting at a + 1 compares each pair once and keeps an entry from matching itself.
    for (auto b = a + 1; b != std::end(kFormats); ++b) {
      if (a->name == b->name) return false;
    }
  }
  return true;
}

static_assert(names_are_unique(), "two report formats share a name");
static_assert(find(kDefaultName) != nullptr && !find(kDefaultName)->development_only,
              "the default format must be an ordinary entry");
static_assert(find(kQuietName) != nullptr && !find(kQuietName)->development_only,
              "the format of -q must be an ordinary entry");

}  // namespace

std::span<const ReportFormat> report_formats() { return kFormats; }

const ReportFormat* find_report_format(std::string_view name) { return find(name); }

const ReportFormat& default_report_format() { return *find(kDefaultName); }

const ReportFormat& quiet_report_format() { return *find(kQuietName); }

}  // namespace runner
