// The process-wide register of what a run has created and must not outlive it:
// temporary directories (sandbox homes) and child process trees. Every way out
// of the process empties it: the normal end, a fatal error exit, an
// interruption, and the abort path.
#ifndef PLATFORM_CLEANUP_H
#define PLATFORM_CLEANUP_H

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace platform::cleanup {

// Names a child process tree: the process-group id on POSIX, the job object
// HANDLE on Windows.
using ChildTreeId = std::intptr_t;

// Names one entry of a register; 0 names none.
using Token = std::uint64_t;

// Ends one child tree at once (POSIX: SIGKILL to the group; Windows:
// TerminateJobObject). Safe to call from an asynchronous signal handler.
void end_child_tree(ChildTreeId tree) noexcept;

// Keeps a few descriptors open from start-up on (POSIX; Windows needs none),
// so that the last walk of a removal (fs::remove_tree_sparingly) has them even
// when the process has used up its limit. Called once, before any directory
// is registered; an error means a home made now might not be removable.
Result<void> reserve_removal_descriptors();

// fs::remove_tree_sparingly with the kept descriptors lent to it (one walk at
// a time), taken back afterwards as far as the process has descriptors left.
bool remove_tree_with_reserve(const std::string& path) noexcept;

// What one sweep did.
struct Summary {
  std::size_t directories_removed = 0;
  std::size_t directories_kept = 0;    // marked "keep": left in place
  std::size_t directories_failed = 0;  // removal failed (reported on standard error)
  std::size_t trees_ended = 0;
};

// "2 temporary directories removed, 1 child process tree ended" (plus the kept and
// failed counts when there are any).
std::string describe(const Summary& summary);

// Removes the tree at `path`, retrying a few times (something may still be
// writing into it, or memory may be short for a moment), then once more by
// remove_tree_with_reserve, which needs no memory and one descriptor at a
// time. A step refused because another process holds a file (fs::is_held)
// is retried with growing pauses for up to kHoldPatienceMs in all: scanners
// and indexers open new files for a moment. A mount point in the tree is not
// retried: it stays whatever is tried.
// Never throws: every exit path relies on it. A failure that came from a lack
// of memory carries a blank error.
Result<void> remove_directory_with_retries(const std::string& path) noexcept;
inline constexpr int kHoldPatienceMs = 5000;

// "warning: could not remove PATH: REASON" on standard error ("out of memory"
// for a blank error), written without allocating. For a mount point left in
// the tree, PATH is the mount point's.
void report_not_removed(const std::string& path, const Error& error) noexcept;

// "warning: could not remove PATH: its removal was still going after N s; what
// is left stays" on standard error, written without allocating.
void report_still_removing(const std::string& path, int waited_ms) noexcept;

// remove_directory_with_retries, and a final failure reported.
Result<void> remove_directory_or_report(const std::string& path) noexcept;

// One register. Every member is safe to call from any thread; each takes one
// short lock. Once closed by a sweep, a new directory is removed and a new
// tree ended at once by the thread that registers it (the process is on its
// way out). A directory its owner could not remove stays registered, so the
// sweep tries again; the sweep reports what it still cannot remove.
class Register {
 public:
  using TreeEnder = void (*)(ChildTreeId) noexcept;
  using DirectoryRemover = Result<void> (*)(const std::string&);

  explicit Register(TreeEnder ender = end_child_tree,
                    DirectoryRemover remover = remove_directory_with_retries)
      : ender_(ender), remover_(remover) {}
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;

  // A live directory; `keep` leaves it in place on a sweep.
  Token add_directory(std::string path, bool keep = false);
  // Forgets the directory without touching it.
  void remove_directory_entry(Token token);
  // Removes the directory's tree and forgets it; on failure (thrown or
  // returned) the entry stays for the sweep.
  Result<void> remove_directory(Token token);

  Token add_child_tree(ChildTreeId tree);
  // A tree about to be started, entered before its child exists: a sweep that
  // comes between the start and child_tree_started waits for the start (up to
  // its removal wait), then ends the tree and counts it. Nothing is left
  // unregistered while the child runs.
  Token add_starting_child_tree();
  // Names the started tree; a register swept meanwhile ends it at once.
  void child_tree_started(Token token, ChildTreeId tree) noexcept;
  // Forgets the tree (or a start that failed) without ending it.
  void remove_child_tree(Token token);

  // Closes the register, ends every tree, then removes every directory not
  // marked "keep", and waits for removals their owners have begun and for
  // starts under way (ending each started tree), up to `removal_wait_ms`: a large home takes a
  // while, and an exit that did not wait would leave it half removed. What is still being removed
  // then is named on standard error and counted as not removed; what the owners removed meanwhile
  // counts as removed. `lock_wait_ms` bounds the wait for the lock (a thread that died holding it
  // must not hang the caller); on time-out nothing is done.
  Summary sweep(int lock_wait_ms = 2000, int removal_wait_ms = kRemovalWaitMs) noexcept;
  static constexpr int kRemovalWaitMs = 30000;

  // What the register holds at this moment.
  struct Counts {
    std::size_t directories = 0;  // kept, removed by their owners now, or waiting for a sweep
    std::size_t child_trees = 0;  // running or being started
  };
  Counts counts() const;

 private:
  struct Directory {
    std::string path;
    bool keep = false;
    bool removing = false;  // its owner is removing it now
  };
  bool lock_within(int ms) noexcept;
  bool remove_or_report(const std::string& path) noexcept;
  void forget_removed(Token token);
  void wait_for_owners(int lock_wait_ms, int wait_ms, Summary& summary) noexcept;

  TreeEnder ender_;
  DirectoryRemover remover_;
  mutable std::mutex mutex_;
  Token next_ = 1;
  bool closed_ = false;
  std::map<Token, Directory> directories_;
  // kStarting until child_tree_started names the tree.
  std::map<Token, ChildTreeId> trees_;
  static constexpr ChildTreeId kStarting = 0;
  // Signalled when an owner's removal or a start ends.
  std::condition_variable owner_done_;
  // Owners' removals and starts that ended after the register closed: the
  // sweep counts them.
  std::size_t removed_after_close_ = 0;
  std::size_t failed_after_close_ = 0;
  std::size_t ended_after_close_ = 0;
};

// The process-wide register.
Register& process_register();

// Shorthands for the process-wide register.
inline Token register_directory(std::string path, bool keep = false) {
  return process_register().add_directory(std::move(path), keep);
}
inline void unregister_directory(Token token) { process_register().remove_directory_entry(token); }
inline Result<void> remove_registered_directory(Token token) {
  return process_register().remove_directory(token);
}
inline Token register_starting_child_tree() { return process_register().add_starting_child_tree(); }
inline void registered_child_tree_started(Token token, ChildTreeId tree) noexcept {
  process_register().child_tree_started(token, tree);
}
inline void unregister_child_tree(Token token) { process_register().remove_child_tree(token); }

// The process's clean-up on exit: a sweep of the process-wide register. Every
// exit path of the runner calls it.
inline Summary clean_up_on_exit() noexcept { return process_register().sweep(); }

}  // namespace platform::cleanup

#endif  // PLATFORM_CLEANUP_H
