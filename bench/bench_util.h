// Small helpers shared by the benchmark programs: timing, statistics, number
// formatting (std::to_chars, never locale-dependent) and printing.
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds elapsed since `start`.
double seconds_since(Clock::time_point start);

// The median of `values` (the mean of the two middle ones for an even count);
// 0 for an empty list.
double median(std::vector<double> values);

// The smallest value; 0 for an empty list.
double minimum(const std::vector<double>& values);

// `value` with exactly `decimals` digits after the point.
std::string fixed(double value, int decimals);

// `value` in decimal.
std::string decimal(std::uint64_t value);

// `text` padded with spaces to `width` columns (counted in bytes; callers pass
// ASCII or account for multi-byte characters themselves).
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// Writes to standard output / standard error. A failed write ends the program
// with status 2: a benchmark whose figures cannot be printed has no use.
void print(std::string_view text);
void print_error(std::string_view text);

// Prints "error: {message}" to standard error and ends the program with status 2.
[[noreturn]] void fail(std::string_view message);

// Parses a whole decimal text; nullopt when it is not one.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The value of option `name` as a positive count; anything else ends the
// program through fail().
std::uint64_t positive_count(std::string_view name, std::string_view value);

// Walks the "--name value" pairs of a command line: "--help" or "-h" prints
// `usage` and ends the program with status 0; a name without a value, or one
// `take` does not know (it returns false), ends it through fail().
void parse_options(const std::vector<std::string_view>& args, std::string_view usage,
                   const std::function<bool(std::string_view name, std::string_view value)>& take);

// Where the value of one option goes: a text, or a positive count.
struct OptionTarget {
  std::string_view name;
  std::variant<std::string*, std::uint64_t*> value;
};

// parse_options for options that only store their value.
void parse_options(const std::vector<std::string_view>& args, std::string_view usage,
                   std::initializer_list<OptionTarget> targets);

// A fixed-width text table printed with aligned columns. The first column is
// left-aligned, the others right-aligned.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Text width in columns of a UTF-8 string, counting each code point once.
std::size_t display_width(std::string_view text);

// A fresh directory of the program's own in the temporary-files directory,
// named `prefix` and a random number; any failure ends the program through
// fail().
std::string make_work_directory(std::string_view prefix);

// "met" / "MISSED".
inline std::string_view verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace bench

#endif  // BENCH_BENCH_UTIL_H
