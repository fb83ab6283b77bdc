#include "platform/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace cleanup = platform::cleanup;

// What the fake ender and remover were asked to do.
std::mutex g_seen_mutex;
std::vector<cleanup::ChildTreeId> g_ended;
std::vector<std::string> g_removed;

void fake_end(cleanup::ChildTreeId tree) noexcept {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_ended.push_back(tree);
}

std::atomic<bool> g_slow_started{false};
std::atomic<bool> g_slow_done{false};
std::atomic<bool> g_thrown{false};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_gate_open{false};

platform::Result<void> fake_remove(const std::string& path) {
  if (path == "slow" || path == "slow-stuck") {
    g_slow_started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_slow_done = true;
  }
  if (path == "gated") {  // held until the test opens the gate
    g_slow_started = true;
    while (!g_gate_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (path == "throws-once" && !g_thrown.exchange(true)) throw std::bad_alloc();
  if (path == "fails-once" && !g_failed.exchange(true)) {
    return platform::os_error("remove " + path, 12);
  }
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_removed.push_back(path);
  if (path.find("stuck") != std::string::npos) return platform::os_error("remove " + path, 16);
  return {};
}

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ended.clear();
    g_removed.clear();
    g_thrown = false;
    g_failed = false;
  }
  static std::vector<std::string> removed_sorted() {
    std::vector<std::string> copy = g_removed;
    std::sort(copy.begin(), copy.end());
    return copy;
  }
  cleanup::Register reg_{fake_end, fake_remove};
};

TEST_F(RegisterTest, ConcurrentWorkersLeaveItConsistentAndASweepEmptiesIt) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        const cleanup::Token home = reg_.add_directory("home-" + std::to_string(t), i % 2 == 0);
        const cleanup::Token tree = reg_.add_child_tree(1000 + t);
        reg_.remove_child_tree(tree);
        reg_.remove_directory_entry(home);
      }
      // Each worker leaves one home and one tree behind.
      reg_.add_directory("left-" + std::to_string(t));
      reg_.add_child_tree(2000 + t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(g_removed.empty());
  EXPECT_TRUE(g_ended.empty());
  EXPECT_EQ(reg_.counts().directories, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(reg_.counts().child_trees, static_cast<std::size_t>(kThreads));

  const cleanup::Summary summary = reg_.sweep();
  EXPECT_EQ(summary.directories_removed, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(summary.trees_ended, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(g_removed.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(g_ended.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(reg_.counts().directories, 0u);
  EXPECT_EQ(reg_.counts().child_trees, 0u);
}

TEST_F(RegisterTest, SweepHonoursKeepAndCountsFailures) {
  reg_.add_directory("kept", true);
  reg_.add_directory("kept-too", true);
  reg_.add_directory("plain");
  reg_.add_directory("plain-too");
  reg_.add_directory("stuck");
  const cleanup::Summary summary = reg_.sweep();
  EXPECT_EQ(removed_sorted(), (std::vector<std::string>{"plain", "plain-too", "stuck"}));
  EXPECT_EQ(summary.directories_removed, 2u);
  EXPECT_EQ(summary.directories_failed, 1u);
  EXPECT_EQ(summary.directories_kept, 2u);
  EXPECT_EQ(cleanup::describe(summary),
            "2 temporary directories removed, 2 kept, 1 could not be removed, "
            "0 child process trees ended");
}

TEST_F(RegisterTest, AnOwnersFailedRemovalLeavesTheEntryForTheSweep) {
  // Short of memory, the owner's removal throws or fails; the sweep at exit is
  // the second chance.
  for (const char* path : {"throws-once", "fails-once"}) {
    SCOPED_TRACE(path);
    cleanup::Register reg{fake_end, fake_remove};
    g_removed.clear();
    const cleanup::Token token = reg.add_directory(path);
    EXPECT_FALSE(reg.remove_directory(token));
    EXPECT_TRUE(g_removed.empty());
    EXPECT_EQ(reg.counts().directories, 1u);
    const cleanup::Summary summary = reg.sweep();
    EXPECT_EQ(g_removed, (std::vector<std::string>{path}));
    EXPECT_EQ(summary.directories_removed, 1u);
  }
}

TEST_F(RegisterTest, OwnersRemoveTheirOwnEntriesAndLateComersAreCleanedAtOnce) {
  const cleanup::Token home = reg_.add_directory("mine");
  ASSERT_TRUE(reg_.remove_directory(home));
  EXPECT_EQ(g_removed, std::vector<std::string>{"mine"});
  // A second release, or an unknown token, does nothing.
  ASSERT_TRUE(reg_.remove_directory(home));
  ASSERT_TRUE(reg_.remove_directory(0));
  EXPECT_EQ(g_removed.size(), 1u);

  const cleanup::Token tree = reg_.add_child_tree(7);
  EXPECT_EQ(reg_.counts().child_trees, 1u);
  reg_.remove_child_tree(tree);
  EXPECT_EQ(cleanup::describe(reg_.sweep()),
            "0 temporary directories removed, 0 child process trees ended");

  // After the sweep the process is leaving: what is registered now goes at once.
  g_removed.clear();
  g_ended.clear();
  EXPECT_EQ(reg_.add_directory("late"), 0u);
  EXPECT_EQ(reg_.add_directory("late-kept", true), 0u);
  EXPECT_EQ(reg_.add_child_tree(9), 0u);
  EXPECT_EQ(g_removed, std::vector<std::string>{"late"});
  EXPECT_EQ(g_ended, std::vector<cleanup::ChildTreeId>{9});
  EXPECT_EQ(cleanup::describe(cleanup::Summary{1, 0, 0, 1}),
            "1 temporary directory removed, 1 child process tree ended");
}

TEST_F(RegisterTest, ASweepWaitsForARemovalItsOwnerHasBegun) {
  // An exit that did not wait would end the process halfway through the
  // owner's removal and leave the rest of the tree. When that removal fails,
  // the sweep has passed over the entry already: the owner reports it and the
  // entry goes, rather than staying for a sweep that will not come.
  for (const char* path : {"slow", "slow-stuck"}) {
    SCOPED_TRACE(path);
    cleanup::Register reg{fake_end, fake_remove};
    g_removed.clear();
    g_slow_started = false;
    g_slow_done = false;
    const cleanup::Token token = reg.add_directory(path);
    std::thread owner([&] { (void)reg.remove_directory(token); });
    while (!g_slow_started) std::this_thread::yield();
    const cleanup::Summary summary = reg.sweep();
    EXPECT_TRUE(g_slow_done);
    // What the owner did counts: the summary says what is gone.
    const bool stuck = std::string(path) == "slow-stuck";
    EXPECT_EQ(summary.directories_removed, stuck ? 0u : 1u);
    EXPECT_EQ(summary.directories_failed, stuck ? 1u : 0u);
    EXPECT_EQ(reg.counts().directories, 0u);
    owner.join();
    EXPECT_EQ(g_removed, std::vector<std::string>{path});
  }
}

TEST_F(RegisterTest, ARemovalStillGoingWhenTheWaitEndsIsNamed) {
  g_slow_started = false;
  g_gate_open = false;
  const cleanup::Token token = reg_.add_directory("gated");
  std::thread owner([&] { (void)reg_.remove_directory(token); });
  while (!g_slow_started) std::this_thread::yield();
  ::testing::internal::CaptureStderr();
  const cleanup::Summary summary = reg_.sweep(2000, 10);
  const std::string err = ::testing::internal::GetCapturedStderr();
  g_gate_open = true;  // the owner finishes after the exit gave up on it
  owner.join();
  EXPECT_EQ(summary.directories_removed, 0u);
  EXPECT_EQ(summary.directories_failed, 1u);
  EXPECT_EQ(err,
            "warning: could not remove gated: its removal was still going after 0 s; "
            "what is left stays\n");
  EXPECT_EQ(reg_.counts().directories, 0u);
}

// The tree the sweep ends first: once the fake ender sees it, the register is closed.
constexpr cleanup::ChildTreeId kRunningTree = 5;
std::atomic<bool> g_sweep_began{false};

void end_and_mark(cleanup::ChildTreeId tree) noexcept {
  if (tree == kRunningTree) g_sweep_began = true;
  fake_end(tree);
}

TEST_F(RegisterTest, ASweepWaitsForAStartUnderWay) {
  // A child started between its entry and child_tree_started: the exit waits
  // for the start, then ends the tree and counts it. A start that fails
  // meanwhile is only forgotten; one that outlasts the wait is ended when it
  // comes, by the starting thread.
  enum class Then { Started, Failed, TooLate };
  for (Then then : {Then::Started, Then::Failed, Then::TooLate}) {
    SCOPED_TRACE(static_cast<int>(then));
    g_ended.clear();
    g_sweep_began = false;
    cleanup::Register reg{end_and_mark, fake_remove};
    reg.add_child_tree(kRunningTree);
    const cleanup::Token starting = reg.add_starting_child_tree();
    ASSERT_NE(starting, 0u);
    cleanup::Summary summary;
    std::thread sweeper([&] { summary = reg.sweep(2000, then == Then::TooLate ? 0 : 60000); });
    while (!g_sweep_began) std::this_thread::yield();
    if (then == Then::TooLate) {
      sweeper.join();  // the wait ran out before the start ended
      reg.child_tree_started(starting, 8);
    } else {
      if (then == Then::Started) reg.child_tree_started(starting, 8);
      if (then == Then::Failed) reg.remove_child_tree(starting);
      sweeper.join();
    }
    EXPECT_EQ(summary.trees_ended, then == Then::Started ? 2u : 1u);
    std::vector<cleanup::ChildTreeId> ended{kRunningTree};
    if (then != Then::Failed) ended.push_back(8);
    EXPECT_EQ(g_ended, ended);
    EXPECT_EQ(reg.counts().child_trees, 0u);
  }
  // A register swept before the start hands out no entry; the tree is ended
  // as soon as it is named.
  g_ended.clear();
  cleanup::Register reg{fake_end, fake_remove};
  (void)reg.sweep();
  const cleanup::Token late = reg.add_starting_child_tree();
  EXPECT_EQ(late, 0u);
  reg.child_tree_started(late, 9);
  EXPECT_EQ(g_ended, std::vector<cleanup::ChildTreeId>{9});
}

#if !defined(_WIN32)
// Whether `pid` is gone or a zombie (dead, not yet reaped).
bool dead(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;
  char text[512] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const std::string line(text, got);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

TEST(ChildTreeTest, EndingATreeKillsEveryProcessOfItsGroup) {
  // A group of two: a leader and its child, both sleeping; the child's pid
  // comes back through a pipe.
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    setpgid(0, 0);
    const pid_t child = fork();
    if (child == 0) {
      for (;;) pause();
    }
    (void)!write(pids[1], &child, sizeof child);
    for (;;) pause();
  }
  setpgid(leader, leader);  // either side may win the race; both ask for it
  close(pids[1]);
  pid_t grandchild = 0;
  ASSERT_EQ(read(pids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(pids[0]);

  cleanup::Register reg;
  reg.add_child_tree(leader);
  EXPECT_EQ(reg.sweep().trees_ended, 1u);
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  for (int i = 0; i < 500 && !dead(grandchild); ++i) usleep(10 * 1000);
  EXPECT_TRUE(dead(grandchild));
}
#endif

}  // namespace
