// What the tests read of the generated Unicode tables: their version and
// their ranges, defined in unicode_tables.cpp beside the lookups.
#ifndef RUNNER_UNICODE_TABLES_TEST_SUPPORT_H
#define RUNNER_UNICODE_TABLES_TEST_SUPPORT_H

#include <span>

#include "runner/text/unicode_tables.h"

namespace runner::unicode {

// The Unicode version the tables were generated from, e.g. "15.0.0".
extern const char kVersion[];

// The sorted, disjoint ranges the lookups search.
std::span<const CodePointRange> not_printable_ranges();
std::span<const CodePointRange> grapheme_extend_ranges();

}  // namespace runner::unicode

#endif  // RUNNER_UNICODE_TABLES_TEST_SUPPORT_H
