/*
 * Does the file, time and fault work that the commands share. Reading a drop and deleting it are
 * separate steps that build the same path through drop_file, so a caller can use the body first
 * and consume the file afterwards. Both timestamp functions reduce their clock to milliseconds
 * since 1970 and share one formatter, which relies on them to pass no negative count.
 */
#include "standin/tool.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/io.h"

namespace standin {
namespace {

void append_padded(std::string& text, std::int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  // The width is a minimum: 7 at width 3 becomes 007, while a longer number is kept whole.
  for (auto len = end - buf; len < width; ++len) text += '0';
  text.append(buf, end);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. Day 0
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: -1 gives era
  // -1 and doe 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year counted from March, so they belong to the next calendar
  // year.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

void out(std::string_view text) { (void)platform::write_std(platform::StdStream::Out, text); }
void err(std::string_view text) { (void)platform::write_std(platform::StdStream::Err, text); }

int report(std::string_view what, const platform::Error& error) {
  std::string line = "ruv: ";
  line += what;
  line += ": ";
  line += error.describe();
  line += '\n';
  err(line);
  return kExitFailure;
}

std::string drop_file(const Tool& tool, std::string_view agent, std::string_view kind) {
  std::string name(agent);
  name += '-';
  name += kind;
  name += ".md";
  return platform::fs::join(platform::fs::join(tool.work_dir, ".claude"), name);
}

std::optional<std::string> read_drop(const Tool& tool, std::string_view agent,
                                     std::string_view kind) {
  const std::string path = drop_file(tool, agent, kind);
  if (!platform::fs::known_to_exist(path)) return std::nullopt;
  auto body = platform::fs::read_file(path);
  // A file that exists but cannot be read looks the same to the caller as no drop at all.
  if (!body) return std::nullopt;
  return std::move(body).value();
}

platform::Result<void> consume_drop(const Tool& tool, std::string_view agent,
                                    std::string_view kind) {
  // Reports success with the file still in place, so a later read_drop can find it again.
  if (tool.faults.has(Fault::KeepDrop, kind)) return {};
  return platform::fs::remove_tree(drop_file(tool, agent, kind));
}

std::string file_drop_event(std::string_view kind, std::string_view agent, std::string_view body) {
  std::string event = R"(<event type="file_drop" kind=")";
  event += kind;
  event += R"(" agent=")";
  event += agent;
  event += R"(">)";
  event += body;
  event += "</event>";
  return event;
}

namespace {

std::string format_utc_millis(std::int64_t total_ms) {
  // Needs total_ms >= 0, because / and % truncate toward zero. For example, 90061001 is day 1 with
  // 3661001 ms left: 1970-01-02T01:01:01.001Z.
  const std::int64_t days = total_ms / 86400000;
  std::int64_t ms_of_day = total_ms % 86400000;
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  civil_from_days(days, year, month, day);
  std::string text;
  append_padded(text, year, 4);
  text += '-';
  append_padded(text, month, 2);
  text += '-';
  append_padded(text, day, 2);
  text += 'T';
  append_padded(text, ms_of_day / 3600000, 2);
  ms_of_day %= 3600000;
  text += ':';
  append_padded(text, ms_of_day / 60000, 2);
  ms_of_day %= 60000;
  text += ':';
  append_padded(text, ms_of_day / 1000, 2);
  text += '.';
  append_padded(text, ms_of_day % 1000, 3);
  text += 'Z';
  return text;
}

}  // namespace

std::string utc_timestamp() {
  // A failed clock reading becomes 0 and prints as 1970-01-01T00:00:00.000Z.
  const base::UInt128 nanos = platform::wall_clock_nanos().value_or(0);
  // Divides in 128 bits and narrows only the quotient, since milliseconds need far fewer bits than
  // nanoseconds.
  return format_utc_millis(static_cast<std::int64_t>(nanos.divmod(1'000'000).first.low()));
}

std::string modification_timestamp(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(
      std::filesystem::path(
          std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())),
      ec);
  if (ec) return utc_timestamp();
  // The epoch of file_clock is left to the implementation, so the time is converted to the system
  // clock, which counts from 1970.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) return utc_timestamp();
  return format_utc_millis(static_cast<std::int64_t>(ms));
}

std::optional<int> planned_exit(const Tool& tool) {
  // Independent of the exit fault: it takes effect even when nullopt is returned, and a failure
  // here is printed without ending the run.
  if (tool.faults.has(Fault::CloseToolHome)) {
    // What a tool that locks its home away leaves: a directory nobody but a
    // privileged user may look into.
    std::error_code ec;
    std::filesystem::permissions(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(tool.tool_home.data()),
                                            tool.tool_home.size())),
        std::filesystem::perms::none, ec);
    if (ec) err("ruv: close the tool home: " + ec.message() + "\n");
  }
  const std::optional<std::string> code = tool.faults.argument(Fault::Exit);
  if (!code) return std::nullopt;
  // Stays the result if from_chars finds no number or one out of range, as it then leaves value
  // untouched.
  int value = kExitFailure;
  std::from_chars(code->data(), code->data() + code->size(), value);
  err("ruv: failing on purpose\nexit code " + *code + " as asked\n");
  return value;
}

std::string decimal(long long value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

void sleep_millis(long long millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

}  // namespace standin
