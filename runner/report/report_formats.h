// The report formats, one entry each. The command-line parser, the usage text,
// the run loop and the listing all read this table, so a new format is one
// entry in report_formats.cpp plus its own reporter.
#ifndef RUNNER_REPORT_FORMATS_H
#define RUNNER_REPORT_FORMATS_H

#include <memory>
#include <span>
#include <string_view>

namespace runner {

class Reporter;
struct ReporterSettings;  // reporter.h

// Makes a reporter from what the run loop or the listing hands over.
using ReporterFactory = std::unique_ptr<Reporter> (*)(const ReporterSettings& settings);

struct ReportFormat {
  std::string_view name;         // as --format spells it
  std::string_view description;  // its line under --format in the usage text
  bool development_only;         // accepted only with -Z unstable-options
  ReporterFactory run;           // reports a run
  ReporterFactory list;          // reports a listing; may be another format's reporter
};

// Every format, in the order the usage text and the --format error name them.
std::span<const ReportFormat> report_formats();

// The format whose name is exactly `name`, or nullptr.
const ReportFormat* find_report_format(std::string_view name);

// What a run reports in when --format is absent: Pretty, or Terse with -q.
const ReportFormat& default_report_format();
const ReportFormat& quiet_report_format();

}  // namespace runner

#endif  // RUNNER_REPORT_FORMATS_H
