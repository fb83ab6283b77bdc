// The report formats, one entry each. The command-line parser, the usage text,
// the run loop and the listing all read this table, so a new format is its
// reporter (with its factory in reporter.h) and one entry in report_formats.cpp.
// The reporters are reached only through the factories of an entry.
#ifndef RUNNER_REPORT_FORMATS_H
#define RUNNER_REPORT_FORMATS_H

#include <memory>
#include <span>
#include <string_view>

namespace runner {

class ConsoleWriter;    // console_writer.h
class Reporter;         // reporter.h
class ListingReporter;  // reporter.h
struct ReporterSettings;

// Makes a run's reporter from the run's settings.
using ReporterFactory = std::unique_ptr<Reporter> (*)(const ReporterSettings& settings);
// Makes a listing's reporter writing to `writer`.
using ListingFactory = std::unique_ptr<ListingReporter> (*)(ConsoleWriter& writer);

struct ReportFormat {
  std::string_view name;         // as --format spells it
  std::string_view description;  // its line under --format in the usage text
  bool development_only;         // accepted only with -Z unstable-options
  ReporterFactory run;           // reports a run
  ListingFactory list;           // reports a listing; may be another format's form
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
