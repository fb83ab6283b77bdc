/*
 * Turns the results of platform::fs into steps for test bodies. The steps that can fail pass their
 * error and the caller's `where` to the runner, so the notice points at the test and not in here.
 * The two that only look, may_exist and list_entry_paths, return an answer in any case and leave a
 * note about a refusal.
 */
#include "tests/support/file_steps.h"

#include "platform/fs.h"
#include "tests/support/failure_notes.h"
#include "runner/text/text.h"

namespace fdi {

void fail_with_error(const platform::Error& error, runner::Here where) {
  runner::fail_unexpected_error(error.describe(), where);
}

void make_directories(const std::string& path, runner::Here where) {
  if (auto made = platform::fs::create_directories(path); !made) {
    fail_with_error(made.error(), where);
  }
}

void write_whole_file(const std::string& path, std::string_view bytes, runner::Here where) {
  if (auto written = platform::fs::write_file(path, bytes); !written) {
    fail_with_error(written.error(), where);
  }
}

std::string read_utf8_file(const std::string& path, runner::Here where) {
  auto read = platform::fs::read_file(path);
  if (!read) fail_with_error(read.error(), where);
  // The read itself succeeded, so there is no system error to report and one is made by hand.
  if (!runner::is_valid_utf8(read.value())) {
    fail_with_error(
        platform::non_os_error(platform::ErrorKind::InvalidData, "read " + path + " as UTF-8 text",
                               "stream did not contain valid UTF-8"),
        where);
  }
  return std::move(read).value();
}

std::string parent_directory(std::string_view path, runner::Here where) {
  std::string parent = platform::fs::parent(path);
  // A bare name such as `bare-name` has an empty parent, which no later step could use as a
  // directory.
  if (parent.empty()) {
    runner::fail("a required value was absent: the parent directory of " + std::string(path),
                 where);
  }
  return parent;
}

bool may_exist(const std::string& path) {
  const platform::Result<bool> there = platform::fs::look_up(path);
  if (there) return there.value();
  note_refused_look(path, there.error());
  return true;
}

std::vector<std::string> list_entry_paths(const std::string& dir) {
  std::vector<std::string> paths;
  auto names = platform::fs::list_directory(dir);
  if (!names) {
    // A missing directory is an ordinary empty listing and leaves no note; any other error does,
    // since entries may be there unseen.
    if (names.error().kind != platform::ErrorKind::NotFound) note_refused_look(dir, names.error());
    return paths;
  }
  paths.reserve(names.value().size());
  for (const std::string& name : names.value()) paths.push_back(platform::fs::join(dir, name));
  return paths;
}

}  // namespace fdi
