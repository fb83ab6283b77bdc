/*
 * Gives the benchmark programs their option parsing, figures, aligned tables and output. Failures
 * meet in fail(), which prints to standard error and exits with status 2, so callers need no error
 * path of their own. The option-target form of parse_options is a thin layer over the callback
 * form, and Table::render relies on the padding helpers, which measure code points instead of
 * bytes.
 */
#include "bench/bench_util.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/fs.h"
#include "platform/io.h"

namespace bench {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy because sorting reorders it. For {4, 1, 3, 2} the middle pair is 2 and 3,
// giving 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return values[mid];
  return (values[mid - 1] + values[mid]) / 2.0;
}

double minimum(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  return *std::min_element(values.begin(), values.end());
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A large value or many decimals can exceed the 64 characters; the figure then prints as "?" and
  // the run goes on.
  if (result.ec != std::errc()) return "?";
  return std::string(buffer, result.ptr);
}

std::string decimal(std::uint64_t value) {
  char buffer[32];
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Count every byte that does not continue a multi-byte sequence.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t have = display_width(text);
  if (have < width) padded.append(width - have, ' ');
  return padded;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t have = display_width(text);
  std::string padded;
  // Text already at or over the width is left whole, never cut; the guard also keeps the unsigned
  // subtraction from wrapping.
  if (have < width) padded.assign(width - have, ' ');
  padded.append(text);
  return padded;
}

void print(std::string_view text) {
  const auto written = platform::write_std(platform::StdStream::Out, text);
  if (!written) {
    print_error("error: writing the figures failed: " + written.error().describe() + "\n");
    std::exit(2);
  }
}

// Returns even when the write fails, so fail() still reaches its exit.
void print_error(std::string_view text) {
  // Nothing sensible is left to do when standard error fails too.
  (void)platform::write_std(platform::StdStream::Err, text);
}

void fail(std::string_view message) {
  print_error("error: " + std::string(message) + "\n");
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(2);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end-pointer test rejects trailing text such as "12x"; a number over 64 bits comes back as
  // an error code. Signs and leading spaces are not accepted either.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::uint64_t positive_count(std::string_view name, std::string_view value) {
  const auto number = parse_count(value);
  if (!number || *number == 0) {
    fail("option " + std::string(name) + " needs a positive integer, got `" + std::string(value) +
         "`");
  }
  return *number;
}

void parse_options(const std::vector<std::string_view>& args, std::string_view usage,
                   const std::function<bool(std::string_view name, std::string_view value)>& take) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    // Tested before the value is required, so a lone "--help" works. In a value's place it is
    // taken as the value.
    if (name == "--help" || name == "-h") {
      print(usage);
      std::exit(0);
    }
    if (i + 1 >= args.size()) fail("option " + std::string(name) + " needs a value");
    // This increment steps onto the value, and the loop's own then moves to the next name.
    if (!take(name, args[++i]))
      fail("unknown option " + std::string(name) + "\n" + std::string(usage));
  }
}

void parse_options(const std::vector<std::string_view>& args, std::string_view usage,
                   std::initializer_list<OptionTarget> targets) {
  // Copying an initializer_list does not copy its elements, so this callback is valid only during
  // the call. The targets' pointers must stay valid as long.
  parse_options(args, usage, [targets](std::string_view name, std::string_view value) {
    for (const OptionTarget& target : targets) {
      if (target.name != name) continue;
      // Texts are stored as given, even empty; counts must pass positive_count. A repeated option
      // overwrites the earlier value.
      if (auto* text = std::get_if<std::string*>(&target.value)) {
        **text = value;
      } else {
        *std::get<std::uint64_t*>(target.value) = positive_count(name, value);
      }
      return true;
    }
    return false;
  });
}

std::string Table::render() const {
  // Widths need a full pass first, since a later row may hold the widest cell. Rows may differ in
  // length.
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }
  std::string text;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const auto& row = rows_[r];
    std::string line = "  ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += i == 0 ? pad_right(row[i], widths[i]) : pad_left(row[i], widths[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
    // The first row is the header and gets a rule below it. Widths 4 and 6 sum to 14 with their
    // gaps; dropping the last gap leaves 12 dashes.
    if (r == 0) {
      std::size_t total = 0;
      for (const std::size_t w : widths) total += w + 2;
      text += "  " + std::string(total - 2, '-') + "\n";
    }
  }
  return text;
}

// The 64-bit random number keeps runs with the same prefix apart. The directory is left in place
// for the caller.
std::string make_work_directory(std::string_view prefix) {
  auto temp = platform::fs::temp_directory();
  if (!temp) fail(temp.error().describe());
  std::uint64_t random = 0;
  if (auto r = platform::fs::os_random(&random, sizeof random); !r) fail(r.error().describe());
  const std::string path = platform::fs::join(temp.value(), std::string(prefix) + decimal(random));
  if (auto r = platform::fs::create_directory(path); !r) fail(r.error().describe());
  return path;
}

}  // namespace bench
