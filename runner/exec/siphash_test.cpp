/*
 * Tests the 64-bit SipHash-1-3 function against fixed values, against changes in key and message,
 * and against a Python interpreter when one is found. Inputs travel as hex text and are converted
 * to raw bytes for hashing. Results are put into the interpreter's signed form before they are
 * compared. The live comparison is skipped if python3 is not on PATH or reports a different hash
 * algorithm, so the fixed values are the check that runs everywhere.
 */
#include "runner/exec/siphash.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace runner {
namespace {

// Reads two digits per byte, so "6162" gives the two bytes of "ab". A trailing odd digit is
// dropped, and a pair that does not start with a hex digit yields a zero byte.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned v = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    out += static_cast<char>(v);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Plain char may be signed; without this cast a byte such as 0xFF would be negative and index
    // outside the digit table.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// The interpreter's hash of a non-empty bytes object under a zero hash seed is
// SipHash-1-3 with a zero key, read as a signed 64-bit value, -1 reported as -2.
std::int64_t as_interpreter_hash(std::uint64_t h) {
  const auto v = static_cast<std::int64_t>(h);
  // The interpreter reserves -1 to signal an error, so a hash of -1 and one of -2 both appear as
  // -2.
  return v == -1 ? -2 : v;
}

// Values computed once by an independent implementation (the interpreter's
// bytes hash with PYTHONHASHSEED=0); block lengths around the 8-byte boundaries.
TEST(SipHash13, MatchesReferenceValues) {
  struct Case {
    std::string_view hex;
    std::int64_t expected;
  };
  // Lengths of 7, 8 and 9 bytes, and of 15, 16 and 17, fall just below, on and just above a block
  // boundary, where the handling of leftover bytes changes.
  const Case cases[] = {
      {"61", 4644417185603328019},
      {"616263", -4594863902769663758},
      {"61626364656667", 7904145750247929094},
      {"6162636465666768", 4574395652268504554},
      {"616263646566676869", -532774252720507163},
      {"000102030405060708090a0b0c0d0e", -932606700130547222},
      {"000102030405060708090a0b0c0d0e0f", -8542738587087157833},
      {"000102030405060708090a0b0c0d0e0f10", 5225236159122152477},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 5621688491028875431},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
       "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
       8493894268803903686},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_interpreter_hash(siphash13(0, 0, from_hex(c.hex))), c.expected) << c.hex;
  }
}

TEST(SipHash13, KeyAndEveryByteChangeTheHash) {
  const std::string msg = "a message of some twenty-odd bytes";
  const std::uint64_t base = siphash13(0, 0, msg);
  EXPECT_NE(siphash13(1, 0, msg), base);
  EXPECT_NE(siphash13(0, 1, msg), base);
  for (std::size_t i = 0; i < msg.size(); ++i) {
    std::string changed = msg;
    // Flips only the lowest bit, the smallest possible change, at each position in turn, so a byte
    // the hash failed to read would be exposed.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_NE(siphash13(0, 0, changed), base) << "byte " << i;
  }
  // The length is part of the final block: trailing zero bytes are not ignored.
  EXPECT_NE(siphash13(0, 0, std::string("ab")), siphash13(0, 0, std::string("ab\0", 3)));
  // Eight zero bytes fill a whole block, so this differs from the empty message in both block
  // count and length.
  EXPECT_NE(siphash13(0, 0, std::string(8, '\0')), siphash13(0, 0, std::string()));
}

// Tries the directories in PATH order and returns the first candidate known to exist, or nothing
// when PATH is unset or exhausted.
std::optional<std::string> find_on_path(std::string_view program) {
  const platform::EnvValue path = platform::get_env("PATH");
  if (!path.present()) return std::nullopt;
#ifdef _WIN32
  constexpr char kListSeparator = ';';
  const std::string file = std::string(program) + ".exe";
#else
  constexpr char kListSeparator = ':';
  const std::string file(program);
#endif
  std::string_view rest = path.value;
  while (true) {
    const std::size_t sep = rest.find(kListSeparator);
    // For the last entry sep is npos, and substr then takes everything that remains.
    const std::string_view dir = rest.substr(0, sep);
    // Empty entries, as in "a::b", are passed over and not taken as the current directory.
    if (!dir.empty()) {
      std::string candidate = platform::fs::join(dir, file);
      if (platform::fs::known_to_exist(candidate)) return candidate;
    }
    if (sep == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(sep + 1);
  }
}

// Compares with the interpreter live, over every length from 1 to 72 bytes.
TEST(SipHash13, AgreesWithPythonBytesHash) {
  const std::optional<std::string> python = find_on_path("python3");
  if (!python) GTEST_SKIP() << "python3 is not on PATH";

  std::vector<std::string> inputs;
  // Starts at 1 because the interpreter hashes empty bytes to 0 without running SipHash.
  for (std::size_t len = 1; len <= 72; ++len) {
    std::string b;
    // Mixing in the length gives each input its own first byte: length 1 starts with 11, length 2
    // with 22 followed by 59.
    for (std::size_t i = 0; i < len; ++i) b += static_cast<char>((i * 37 + len * 11) & 0xFF);
    inputs.push_back(b);
  }
  platform::ProcessSpec spec;
  spec.program = *python;
  spec.args = {"-c",
               "import sys\n"
               "print(sys.hash_info.algorithm)\n"
               "for a in sys.argv[1:]: print(hash(bytes.fromhex(a)))\n"};
  // Hex keeps the arguments plain ASCII; raw inputs could contain zero bytes, which a command-line
  // argument cannot carry.
  for (const std::string& b : inputs) spec.args.push_back(to_hex(b));
  // Without a fixed seed the interpreter picks a random key at each start, and its hashes could
  // not be compared with a zero key.
  spec.env_changes = {{"PYTHONHASHSEED", "0"}};
  spec.time_limit = std::chrono::seconds(120);

  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec);
  ASSERT_TRUE(result.ok()) << result.error().error.describe();
  const platform::ProcessOutput& out = result.value();
  ASSERT_EQ(out.exit_code, std::optional<std::int32_t>(0)) << out.err;

  std::vector<std::string_view> lines;
  // The collected lines are views into the captured output, so result must outlive them.
  std::string_view text = out.out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Removes the carriage return that text output has on Windows, which would otherwise break the
    // name comparison and the number parsing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  ASSERT_FALSE(lines.empty());
  if (lines[0] != "siphash13") GTEST_SKIP() << "this python hashes bytes with " << lines[0];
  // One algorithm line plus one hash per input, 73 in all, so the i + 1 index below stays in
  // range.
  ASSERT_EQ(lines.size(), inputs.size() + 1) << out.out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::int64_t expected = 0;
    const std::string_view line = lines[i + 1];
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), expected);
    // The number must use up the whole line, so trailing text fails here and is not silently
    // ignored.
    ASSERT_TRUE(ec == std::errc() && ptr == line.data() + line.size()) << line;
    EXPECT_EQ(as_interpreter_hash(siphash13(0, 0, inputs[i])), expected)
        << "length " << inputs[i].size();
  }
}

}  // namespace
}  // namespace runner
