// What a run chooses about its report: whether it is coloured and the time
// limits a timed report marks. The command line fills them in; the reporters
// and the workers read them.
#ifndef RUNNER_REPORT_OPTIONS_H
#define RUNNER_REPORT_OPTIONS_H

#include <chrono>

#include "runner/test_case.h"

namespace runner {

enum class ColorChoice { Auto, Always, Never };

struct TimeLimits {
  std::chrono::nanoseconds warn;
  std::chrono::nanoseconds critical;
};

struct TimingOptions {
  bool fail_on_excess = false;
  TimeLimits unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeLimits integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeLimits doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  // The limits of a test kind; unspecified tests always use 60 s / 120 s.
  TimeLimits limits_for(TestKind kind) const {
    switch (kind) {
      case TestKind::Unit: return unit;
      case TestKind::Integration: return integration;
      case TestKind::Doc: return doc;
      case TestKind::Unspecified: break;
    }
    return TimeLimits{std::chrono::seconds(60), std::chrono::seconds(120)};
  }
};

}  // namespace runner

#endif  // RUNNER_REPORT_OPTIONS_H
