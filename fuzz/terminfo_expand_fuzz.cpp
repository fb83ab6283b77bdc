// The capability expander on arbitrary strings and parameters. The input's
// tail chooses up to nine parameters (numbers or short texts); the rest is
// the capability string, expanded twice so that the static variables carry
// over. It expands or fails with TermExpandError, nothing else leaves it, and
// the output stays within what the escapes can make.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "runner/report/terminfo.h"

namespace {

// The most one escape can write: a field of the largest width, or a text
// parameter.
constexpr std::size_t kMaxPerByte = 4096 + 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<runner::TermParam> params;
  const std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 9);
  for (std::size_t i = 0; i < count; ++i) {
    if (provider.ConsumeBool()) {
      params.emplace_back(provider.ConsumeRandomLengthString(32));
    } else {
      params.emplace_back(provider.ConsumeIntegral<std::int32_t>());
    }
  }
  const std::string cap = provider.ConsumeRemainingBytesAsString();
  runner::TermVariables vars;
  for (int round = 0; round < 2; ++round) {
    const auto out = runner::expand_capability(cap, params, vars);
    if (out) {
      fuzz::require(out.value().size() <= (cap.size() + 1) * kMaxPerByte,
                    "expansion stays bounded");
    } else {
      fuzz::require(out.error().message.starts_with("cannot expand capability string: "),
                    "an expansion error says what failed");
    }
  }
  const std::string stripped = runner::strip_padding(cap);
  fuzz::require(stripped.size() <= cap.size(), "removing padding never adds bytes");
  fuzz::require(runner::strip_padding(stripped).size() <= stripped.size(), "stripping is bounded");
  return 0;
}
