// What every command of the stand-in shares: its faults, its directories and
// small helpers for output and drop files.
#ifndef STANDIN_TOOL_H
#define STANDIN_TOOL_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "standin/faults.h"

namespace standin {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// RUV_STANDIN_FAULT names an unknown fault or holds a malformed one.
inline constexpr int kExitBadFault = 64;

struct Tool {
  std::string self;  // this executable, as started
  Faults faults;
  std::string work_dir;   // the current directory
  std::string tool_home;  // QEM_HOME, else ~/.qem
};

void out(std::string_view text);
void err(std::string_view text);

// Prints "ruv: {what}: {error}" on stderr and returns kExitFailure.
int report(std::string_view what, const platform::Error& error);

// work/.claude/{agent}-{kind}.md
std::string drop_file(const Tool& tool, std::string_view agent, std::string_view kind);

// The body of a pending drop file, or nullopt when there is none.
std::optional<std::string> read_drop(const Tool& tool, std::string_view agent,
                                     std::string_view kind);

// Deletes a consumed drop file unless the fault keep-drop:{kind} says otherwise.
platform::Result<void> consume_drop(const Tool& tool, std::string_view agent,
                                    std::string_view kind);

// The spool event for a drop: <event type="file_drop" kind=".." agent="..">body</event>.
std::string file_drop_event(std::string_view kind, std::string_view agent, std::string_view body);

// Now, as 2026-12-16T22:16:46.123Z.
std::string utc_timestamp();

// The modification time of `path` in the same form; now when it cannot be read.
std::string modification_timestamp(const std::string& path);

void sleep_millis(long long millis);

// `value` in decimal.
std::string decimal(long long value);

// The fault exit:N: reports on stderr (two lines) and gives N; nullopt when the
// fault is not set.
std::optional<int> planned_exit(const Tool& tool);

// Commands. Each returns the process exit code.
int run_listen(const Tool& tool, std::string_view agent, std::optional<long long> timeout_s,
               std::optional<long long> pulse_interval_s);
int run_psyche_download(const Tool& tool, std::string_view agent);
int run_live_start(const Tool& tool, std::string_view agent, long long period_s);

// The launcher faults that act before any command (flooding the outputs,
// crashing, hanging, leaving descendants or links behind). Returns an exit
// code when the fault ends the run, nullopt to carry on with the command.
std::optional<int> apply_launcher_faults(const Tool& tool);

// Makes the directory `dir` with `count` names in it, hard links of a few
// empty files (a file takes some tens of thousands of links at most): a large
// directory made fast. Returns an exit code.
int make_litter(const std::string& dir, long long count);

// The listener loop shared by `poll .. listen` and `live start`: scans for
// drop files until a signoff tears it down or the time is up.
int listen_loop(const Tool& tool, std::string_view agent, long long run_for_ms,
                std::optional<long long> pulse_interval_s);

}  // namespace standin

#endif  // STANDIN_TOOL_H
