#include "platform/cleanup.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/io.h"

namespace platform::cleanup {
namespace {

constexpr int kRemovalAttempts = 4;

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

Result<void> remove_directory_or_report(const std::string& path) {
  Result<void> removed;
  for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
    // Something may still be writing into the tree (a tool just ended, a case
    // still running): give it a moment before the next attempt.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    removed = fs::remove_tree(path);
    // Gone, or never there: either way nothing is left.
    if (removed || !fs::exists(path)) return {};
  }
  const std::string line =
      "warning: could not remove " + path + ": " + removed.error().describe() + "\n";
  (void)write_std(StdStream::Err, line);
  return removed;
}

// Polls try_lock rather than a timed lock: a plain mutex is all a sweep from a
// crash handler can rely on.
bool Register::lock_within(int ms) noexcept {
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
    if (!keep) (void)remover_(path);
    return 0;
  }
  const Token token = next_++;
  directories_.emplace(token, Directory{std::move(path), keep});
  return token;
}

void Register::set_keep(Token token, bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = directories_.find(token);
  if (it != directories_.end()) it->second.keep = keep;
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
    // The entry stays while its owner removes it: an exit meanwhile waits for
    // the removal instead of leaving a half-removed tree behind.
    it->second.removing = true;
    path = it->second.path;
  }
  Result<void> removed;
  try {
    removed = remover_(path);
  } catch (...) {
    // Not removed (out of memory, say): the entry stays for the sweep at exit,
    // which tries again.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = directories_.find(token);
      if (it != directories_.end()) it->second.removing = false;
    }
    removal_done_.notify_all();
    throw;
  }
  forget_removed(token);
  return removed;
}

void Register::forget_removed(Token token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    directories_.erase(token);
  }
  removal_done_.notify_all();
}

Token Register::add_child_tree(ChildTree tree) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) {
    lock.unlock();
    ender_(tree);
    return 0;
  }
  const Token token = next_++;
  trees_.emplace(token, tree);
  return token;
}

void Register::remove_child_tree(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  trees_.erase(token);
}

std::size_t Register::end_all_child_trees() noexcept {
  if (!lock_within(2000)) return 0;
  std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
  // Ended under the lock: an owner removes its entry before it releases the
  // tree's identity (reaps the group, closes the job handle).
  for (const auto& [token, tree] : trees_) ender_(tree);
  return trees_.size();
}

Summary Register::sweep(int lock_wait_ms) noexcept {
  Summary summary;
  std::vector<std::string> doomed;
  {
    if (!lock_within(lock_wait_ms)) return summary;
    std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
    closed_ = true;
    for (const auto& [token, tree] : trees_) ender_(tree);
    summary.trees_ended = trees_.size();
    trees_.clear();
    try {
      for (auto it = directories_.begin(); it != directories_.end();) {
        if (it->second.removing) {  // its owner is at it: waited for below
          ++it;
          continue;
        }
        if (it->second.keep) {
          ++summary.directories_kept;
        } else {
          doomed.push_back(std::move(it->second.path));
        }
        it = directories_.erase(it);
      }
    } catch (...) {
    }
  }
  // Removed outside the lock: removal takes time, and owners may be
  // unregistering meanwhile.
  for (const std::string& path : doomed) {
    bool removed = false;
    try {
      removed = remover_(path).ok();
    } catch (...) {
    }
    ++(removed ? summary.directories_removed : summary.directories_failed);
  }
  wait_for_owner_removals(lock_wait_ms);
  return summary;
}

void Register::wait_for_owner_removals(int wait_ms) noexcept {
  if (!lock_within(wait_ms)) return;
  std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
  try {
    removal_done_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] {
      return directories_.empty() ||
             std::none_of(directories_.begin(), directories_.end(),
                          [](const auto& entry) { return entry.second.removing; });
    });
  } catch (...) {
  }
}

std::size_t Register::directory_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return directories_.size();
}

std::size_t Register::child_tree_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trees_.size();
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
