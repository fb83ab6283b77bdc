#include "platform/cleanup.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/fs.h"
#include "platform/io.h"

namespace platform::cleanup {
namespace {

constexpr int kRemovalAttempts = 4;
// Pauses between attempts double from 40 ms up to 20 << kLongestPause ms.
constexpr int kLongestPause = 5;

std::string count_text(std::size_t n, const char* one, const char* many) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  std::string text(digits, end);
  text += ' ';
  text += n == 1 ? one : many;
  return text;
}

}  // namespace

std::string describe(const Summary& summary) {
  std::string text = count_text(summary.directories_removed, "temporary directory removed",
                                "temporary directories removed");
  if (summary.directories_kept != 0) {
    text += ", " + count_text(summary.directories_kept, "kept", "kept");
  }
  if (summary.directories_failed != 0) {
    text += ", " +
            count_text(summary.directories_failed, "could not be removed", "could not be removed");
  }
  text += ", " +
          count_text(summary.trees_ended, "child process tree ended", "child process trees ended");
  return text;
}

namespace {

// One attempt. Short of memory, the attempt fails like any other; its error
// is left blank (building one would need memory too).
Result<void> try_remove_tree(const std::string& path) noexcept {
  try {
    return fs::remove_tree(path);
  } catch (...) {
    return Error{};
  }
}

// Whether a removal that failed left something the system still shows. A
// look-up the system refuses counts as gone: Windows refuses to look at an
// entry whose deletion is pending until its last handle closes.
bool still_there(const std::string& path) noexcept {
  try {
    return fs::known_to_exist(path);
  } catch (...) {
    return true;
  }
}

}  // namespace

Result<void> remove_directory_with_retries(const std::string& path) noexcept {
  Result<void> removed;
  const auto patience_ends =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldPatienceMs);
  for (int attempt = 0;; ++attempt) {
    // Something may still be writing into the tree (a tool just ended, a case
    // still running), another process may hold a file in it, or memory may be
    // short for a moment: give it time before the next attempt.
    if (attempt > 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(20 << std::min(attempt, kLongestPause)));
    }
    removed = try_remove_tree(path);
    // Gone, or never there: either way nothing is left.
    if (removed || !still_there(path)) return {};
    // A mount point stays whatever is tried; everything else is gone.
    if (removed.error().kind == ErrorKind::MountPointLeft) return removed;
    if (attempt + 1 < kRemovalAttempts) continue;
    if (!fs::is_held(removed.error()) || std::chrono::steady_clock::now() >= patience_ends) break;
  }
  // Short of memory or of descriptors, every attempt failed the same way:
  // one last walk that needs neither. Its failure leaves the first error.
  if (remove_tree_with_reserve(path)) return {};
  return removed;
}

// Written piece by piece: the line must reach standard error even when there
// is no memory to assemble it.
void report_not_removed(const std::string& path, const Error& error) noexcept {
  const auto put = [](std::string_view text) {
    write_std_raw(StdStream::Err, text.data(), text.size());
  };
  put("warning: could not remove ");
  if (error.kind == ErrorKind::MountPointLeft) {
    // The mount point is named, not the directory that holds it.
    put(error.operation);
    put(": ");
    put(error.message);
    put("\n");
    return;
  }
  put(path);
  put(": ");
  bool described = false;
  if (!error.operation.empty()) {
    try {
      put(error.describe());
      described = true;
    } catch (...) {
    }
  }
  if (!described) put("out of memory");
  put("\n");
}

void report_still_removing(const std::string& path, int waited_ms) noexcept {
  const auto put = [](std::string_view text) {
    write_std_raw(StdStream::Err, text.data(), text.size());
  };
  char seconds[16];
  const char* end = std::to_chars(seconds, seconds + sizeof seconds, waited_ms / 1000).ptr;
  put("warning: could not remove ");
  put(path);
  put(": its removal was still going after ");
  put(std::string_view(seconds, static_cast<std::size_t>(end - seconds)));
  put(" s; what is left stays\n");
}

Result<void> remove_directory_or_report(const std::string& path) noexcept {
  Result<void> removed = remove_directory_with_retries(path);
  if (!removed) report_not_removed(path, removed.error());
  return removed;
}

bool Register::remove_or_report(const std::string& path) noexcept {
  Result<void> removed;
  try {
    removed = remover_(path);
  } catch (...) {
    removed = Error{};
  }
  if (!removed) report_not_removed(path, removed.error());
  return removed.ok();
}

// Polls try_lock rather than a timed lock: a plain mutex is all a sweep from a
// crash handler can rely on.
bool Register::lock_within(int ms) noexcept {
  if (mutex_.try_lock()) return true;  // uncontended: no clock read
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (mutex_.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Token Register::add_directory(std::string path, bool keep) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) {
    lock.unlock();
    if (!keep) (void)remove_or_report(path);
    return 0;
  }
  const Token token = next_++;
  directories_.emplace(token, Directory{std::move(path), keep});
  return token;
}

void Register::remove_directory_entry(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  directories_.erase(token);
}

Result<void> Register::remove_directory(Token token) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = directories_.find(token);
    if (it == directories_.end() || it->second.removing) return {};
    // Copied first: if that runs out of memory, the entry is left as it was,
    // for the sweep at exit.
    path = it->second.path;
    // The entry stays while its owner removes it: an exit meanwhile waits for
    // the removal instead of leaving a half-removed tree behind.
    it->second.removing = true;
  }
  Result<void> removed;
  try {
    removed = remover_(path);
  } catch (...) {
    removed = Error{};
  }
  if (!removed) {
    // Not removed (out of memory, a file still held open). Before the sweep,
    // the entry stays for it: it tries again and reports what is left. A sweep
    // that has run passed over this entry, and nobody will try again: the
    // failure is reported here, before the waiting sweep lets the process go.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = directories_.find(token);
      if (it != directories_.end()) {
        if (closed_) {
          report_not_removed(path, removed.error());
          directories_.erase(it);
          ++failed_after_close_;
        } else {
          it->second.removing = false;
        }
      }
    }
    owner_done_.notify_all();
    return removed;
  }
  forget_removed(token);
  return removed;
}

void Register::forget_removed(Token token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (directories_.erase(token) != 0 && closed_) ++removed_after_close_;
  }
  owner_done_.notify_all();
}

Token Register::add_child_tree(ChildTreeId tree) {
  const Token token = add_starting_child_tree();
  child_tree_started(token, tree);
  return token;
}

Token Register::add_starting_child_tree() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return 0;  // child_tree_started ends the tree at once
  const Token token = next_++;
  trees_.emplace(token, kStarting);
  return token;
}

void Register::child_tree_started(Token token, ChildTreeId tree) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = trees_.find(token);
    if (!closed_ && it != trees_.end()) {
      it->second = tree;
      return;
    }
    // Swept meanwhile. Ended under the lock: the waiting sweep must not let
    // the process go before the tree is ended.
    ender_(tree);
    if (it != trees_.end()) {
      trees_.erase(it);
      ++ended_after_close_;
    }
  }
  owner_done_.notify_all();
}

void Register::remove_child_tree(Token token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trees_.erase(token);
  }
  owner_done_.notify_all();
}

Register::Counts Register::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Counts{directories_.size(), trees_.size()};
}

Summary Register::sweep(int lock_wait_ms, int removal_wait_ms) noexcept {
  Summary summary;
  // The entries to remove move here node by node: no allocation, so a process
  // short of memory still removes every one.
  std::map<Token, Directory> doomed;
  {
    if (!lock_within(lock_wait_ms)) return summary;
    std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
    closed_ = true;
    for (auto it = trees_.begin(); it != trees_.end();) {
      if (it->second == kStarting) {  // its start is under way: waited for below
        ++it;
        continue;
      }
      ender_(it->second);
      ++summary.trees_ended;
      it = trees_.erase(it);
    }
    for (auto it = directories_.begin(); it != directories_.end();) {
      if (it->second.removing) {  // its owner is at it: waited for below
        ++it;
        continue;
      }
      auto next = std::next(it);
      if (it->second.keep) {
        ++summary.directories_kept;
        directories_.erase(it);
      } else {
        doomed.insert(directories_.extract(it));
      }
      it = next;
    }
  }
  // Removed outside the lock: removal takes time, and owners may be
  // unregistering meanwhile.
  for (const auto& [token, directory] : doomed) {
    ++(remove_or_report(directory.path) ? summary.directories_removed : summary.directories_failed);
  }
  wait_for_owners(lock_wait_ms, removal_wait_ms, summary);
  return summary;
}

void Register::wait_for_owners(int lock_wait_ms, int wait_ms, Summary& summary) noexcept {
  if (!lock_within(lock_wait_ms)) return;
  std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
  const auto settled = [this] {
    return std::none_of(directories_.begin(), directories_.end(),
                        [](const auto& entry) { return entry.second.removing; }) &&
           std::none_of(trees_.begin(), trees_.end(),
                        [](const auto& entry) { return entry.second == kStarting; });
  };
  if (!settled()) {  // else nothing to wait for: no clock read
    try {
      owner_done_.wait_for(lock, std::chrono::milliseconds(wait_ms), settled);
    } catch (...) {
    }
  }
  summary.directories_removed += std::exchange(removed_after_close_, 0);
  summary.directories_failed += std::exchange(failed_after_close_, 0);
  summary.trees_ended += std::exchange(ended_after_close_, 0);
  // A start still under way is forgotten: child_tree_started, should it come,
  // finds no entry and ends the tree at once.
  trees_.clear();
  // Removals still going on are cut short by the exit: each is named, and
  // forgotten, so that its owner does not report it once more.
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (!it->second.removing) {
      ++it;
      continue;
    }
    report_still_removing(it->second.path, wait_ms);
    ++summary.directories_failed;
    it = directories_.erase(it);
  }
}

Register& process_register() {
  // Never destroyed: exit paths and other threads may use it during static
  // destruction.
  static Register* instance = new Register();
  return *instance;
}

namespace {
// Made before main, so that no exit path (a fatal-signal handler among them)
// is the first to make it: making it allocates.
[[maybe_unused]] Register& made_before_main = process_register();
}  // namespace

}  // namespace platform::cleanup
