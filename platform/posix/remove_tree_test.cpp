// The removal of a home a hostile tool prepared: whatever the tool put in it,
// what lies outside (a canary directory) is never touched, and everything the
// suite owns goes. The rows that mount run as root in a forked child with a
// mount namespace of its own, so no mount can outlive the child; the rows
// about permissions run as an unprivileged user.
#include "platform/posix/remove_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/cleanup.h"
#include "platform/fs.h"
// g_refuse_allocations: set in a forked child only.
#include "platform/testing/allocation_switch.h"

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using platform::fs::removal::MountCheck;

constexpr uid_t kNobody = 65534;
constexpr int kSkipped = 77;

const char* check_name(MountCheck check) {
  switch (check) {
    case MountCheck::Resolve: return "openat2";
    case MountCheck::MountId: return "statx mount id";
    case MountCheck::FdInfo: return "fdinfo mount id";
    case MountCheck::Device: return "device number";
  }
  return "?";
}

std::string text_of(const std::string& path) {
  auto text = fs::read_file(path);
  return text ? text.value() : std::string();
}

// Where a row works: the home it removes, and a directory outside it.
struct Places {
  std::string home;
  std::string outside;
};

// A failure description, or "" when `ok`.
std::string expect(bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; }

// Makes `depth` nested directories "d" below `dir` by descriptors (the path
// of the deepest would be far too long for one call); puts `leaf` there.
std::string make_chain(const std::string& dir, int depth,
                       const std::function<std::string(int)>& leaf) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < depth; ++level) {
    if (::mkdirat(fd, "d", 0777) != 0) break;
    if (level % 500 == 0) ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return std::string("build the chain: ") + std::strerror(errno) + "\n";
  std::string made = leaf(fd);
  ::close(fd);
  return made;
}

// The table's rows. `build` lays out what the tool left (it may mount:
// those rows run in their own mount namespace); `left` is the mount point
// that must stay, relative to the home ("" when the whole home must go, "."
// for the home itself); `after` checks more once the removal is done.
struct Row {
  const char* name;
  bool mounts = false;
  bool unprivileged = false;
  std::vector<MountCheck> checks{MountCheck::Resolve};
  std::string (*build)(const Places&) = nullptr;
  const char* left = "";
  std::string (*after)(const Places&) = nullptr;
};

std::string mount_error(const char* what) {
  return std::string("skip: ") + what + " refused: " + std::strerror(errno);
}

std::string files_beside(const Places& p) {
  std::error_code e;
  stdfs::create_directories(p.home + "/a/mnt", e);
  stdfs::create_directories(p.home + "/b/c", e);
  std::string made;
  for (const char* file : {"/top", "/a/beside", "/b/c/deep"}) {
    if (!fs::write_file(p.home + file, "x")) made += std::string("write ") + file + "\n";
  }
  return made;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table{
      {"bind mount of an outside directory (same file system)",
       true,
       false,
       {MountCheck::Resolve, MountCheck::MountId, MountCheck::FdInfo},
       [](const Places& p) {
         std::string made = files_beside(p);
         if (::mount(p.outside.c_str(), (p.home + "/a/mnt").c_str(), nullptr, MS_BIND, nullptr) !=
             0) {
           return mount_error("bind mount");
         }
         return made;
       },
       "a/mnt"},
      {"tmpfs mounted inside",
       true,
       false,
       {MountCheck::Resolve, MountCheck::MountId, MountCheck::FdInfo, MountCheck::Device},
       [](const Places& p) {
         std::string made = files_beside(p);
         if (::mount("fdi-test", (p.home + "/a/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
           return mount_error("tmpfs mount");
         }
         std::error_code e;
         stdfs::create_directories(p.home + "/a/mnt/in/side", e);
         if (!fs::write_file(p.home + "/a/mnt/in/side/file", "mounted")) made += "write in tmpfs\n";
         return made;
       },
       "a/mnt",
       [](const Places& p) {
         return expect(text_of(p.home + "/a/mnt/in/side/file") == "mounted",
                       "the tmpfs content was touched");
       }},
      {"tmpfs mounted on the home itself",
       true,
       false,
       {MountCheck::Resolve, MountCheck::MountId, MountCheck::FdInfo, MountCheck::Device},
       [](const Places& p) {
         if (!fs::create_directory(p.home)) return std::string("make the home\n");
         if (::mount("fdi-test", p.home.c_str(), "tmpfs", 0, "size=1m") != 0) {
           return mount_error("tmpfs mount");
         }
         return expect(fs::write_file(p.home + "/file", "mounted").ok(), "write in tmpfs");
       },
       ".",
       [](const Places& p) {
         return expect(text_of(p.home + "/file") == "mounted", "the tmpfs content was touched");
       }},
      {"links to outside directories and files",
       false,
       false,
       {MountCheck::Resolve},
       [](const Places& p) {
         std::error_code e;
         stdfs::create_directories(p.home + "/sub/deeper", e);
         stdfs::create_directory_symlink(p.outside, p.home + "/dir-link", e);
         stdfs::create_directory_symlink(p.outside, p.home + "/sub/deeper/dir-link", e);
         stdfs::create_symlink(p.outside + "/precious", p.home + "/sub/file-link", e);
         stdfs::create_directory_symlink("../..", p.home + "/sub/deeper/up", e);
         stdfs::create_symlink("nowhere", p.home + "/sub/dangling", e);
         return expect(!e, "make the links: " + e.message());
       }},
      {"read-only and closed directories the tool made",
       false,
       true,
       {MountCheck::Resolve},
       [](const Places& p) {
         std::error_code e;
         stdfs::create_directories(p.home + "/ro/inner", e);
         stdfs::create_directories(p.home + "/closed/closed-too", e);
         stdfs::create_directories(p.home + "/write-only", e);
         std::string made = expect(!e, "make the directories: " + e.message());
         for (const char* file :
              {"/ro/f", "/ro/inner/f", "/closed/f", "/closed/closed-too/f", "/write-only/f"}) {
           made += expect(fs::write_file(p.home + file, "x").ok(), std::string("write ") + file);
         }
         // Innermost first: a closed directory hides what is below it.
         for (const auto& [dir, mode] :
              std::vector<std::pair<const char*, mode_t>>{{"/ro/inner", 0500},
                                                          {"/ro", 0500},
                                                          {"/closed/closed-too", 0},
                                                          {"/closed", 0},
                                                          {"/write-only", 0300},
                                                          {"", 0500}}) {
           made += expect(::chmod((p.home + dir).c_str(), mode) == 0, std::string("chmod ") + dir);
         }
         return made;
       }},
      {"a tree thousands of levels deep, with links out at the bottom",
       false,
       false,
       {MountCheck::Resolve},
       [](const Places& p) {
         if (!fs::create_directory(p.home)) return std::string("make the home\n");
         return make_chain(p.home, 4000, [&p](int bottom) {
           return expect(::symlinkat(p.outside.c_str(), bottom, "dir-link") == 0 &&
                             ::symlinkat((p.outside + "/precious").c_str(), bottom, "f-link") == 0,
                         "make the links at the bottom");
         });
       }},
  };
  return table;
}

// The outside directory untouched: its files still there with their text.
std::string canary_intact(const Places& p) {
  return expect(text_of(p.outside + "/precious") == "keep me" &&
                    text_of(p.outside + "/sub/inner") == "keep me too",
                "the canary outside the home was touched");
}

// Removes the home with `check` and says what is wrong with the outcome.
std::string remove_and_judge(const Row& row, const Places& p, MountCheck check) {
  auto removed = platform::fs::removal::remove_tree_checking(p.home, check);
  std::string wrong;
  if (row.left[0] == '\0') {
    wrong += expect(removed.ok(), "not removed: " + (removed ? "" : removed.error().describe()));
    wrong += expect(!fs::may_exist(p.home), "the home is still there");
  } else {
    const std::string mount_point =
        std::string(row.left) == "." ? p.home : fs::join(p.home, row.left);
    wrong += expect(!removed && removed.error().kind == platform::ErrorKind::MountPointLeft &&
                        removed.error().operation == mount_point,
                    "not reported as the mount point " + mount_point + ": " +
                        (removed ? "removed" : removed.error().describe()));
    if (std::string(row.left) != ".") {
      // Everything beside the mount point went; only the way to it stayed.
      auto top = fs::list_directory(p.home);
      auto a = fs::list_directory(p.home + "/a");
      wrong += expect(top && top.value() == std::vector<std::string>{"a"} && a &&
                          a.value() == std::vector<std::string>{"mnt"},
                      "more than the way to the mount point stayed");
    }
  }
  wrong += canary_intact(p);
  if (row.after != nullptr) wrong += row.after(p);
  return wrong;
}

// Runs `body` in a forked child and gives its outcome: the exit status (0
// passed, kSkipped skipped) and the text it wrote.
struct ChildOutcome {
  int status = -1;
  std::string text;
};

ChildOutcome in_child(const std::string& log, const std::function<std::string()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string text = body();
    const int status = text.empty() ? 0 : text.rfind("skip: ", 0) == 0 ? kSkipped : 1;
    (void)fs::write_file(log, text);
    ::_exit(status);
  }
  ChildOutcome outcome;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {-1, "fork failed"};
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  outcome.text = text_of(log);
  return outcome;
}

// In the child: a mount namespace of its own whose mounts never reach the
// parent's, so every mount ends with the child.
std::string private_mounts() {
  if (::geteuid() != 0) return "skip: mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) return mount_error("a private mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return mount_error("making mounts private");
  }
  return {};
}

// In the child: an unprivileged user, for whom permissions hold.
std::string unprivileged() {
  if (::geteuid() != 0) return {};  // unprivileged already
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string("skip: dropping to an unprivileged user refused: ") + std::strerror(errno);
  }
  return {};
}

class RemovalBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = fs::temp_directory();
    ASSERT_TRUE(temp) << temp.error().describe();
    std::uint64_t noise = 0;
    ASSERT_TRUE(fs::os_random(&noise, sizeof noise));
    root_ = fs::join(temp.value(), "fdi-removal-test-" + std::to_string(noise));
    ASSERT_TRUE(fs::create_directory(root_));
    // An unprivileged user must be able to make its home here.
    ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  }
  void TearDown() override {
    // Mounts lived in the children's namespaces only: nothing here is one.
    std::error_code ignored;
    for (const auto& entry : stdfs::recursive_directory_iterator(root_, ignored)) {
      stdfs::permissions(entry.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    }
    stdfs::remove_all(root_, ignored);
  }
  // A fresh home for one run of one row, and a fresh canary outside it.
  Places fresh(const std::string& tag) const {
    Places p;
    p.home = fs::join(root_, "home-" + tag);
    p.outside = fs::join(root_, "outside-" + tag);
    const bool made = fs::create_directories(fs::join(p.outside, "sub")) &&
                      fs::write_file(fs::join(p.outside, "precious"), "keep me") &&
                      fs::write_file(fs::join(fs::join(p.outside, "sub"), "inner"), "keep me too");
    EXPECT_TRUE(made) << "the canary in " << p.outside;
    return p;
  }
  std::string root_;
};

TEST_F(RemovalBoundaryTest, NeverReachesOutsideAndRemovesWhatItOwns) {
  int run = 0;
  for (const Row& row : rows()) {
    for (const MountCheck check : row.checks) {
      SCOPED_TRACE(std::string(row.name) + ", told by " + check_name(check));
      const Places p = fresh(std::to_string(++run));
      const ChildOutcome outcome = in_child(fs::join(root_, "log"), [&]() -> std::string {
        std::string ready = row.mounts ? private_mounts() : std::string();
        if (ready.empty() && row.unprivileged) ready = unprivileged();
        if (!ready.empty()) return ready;
        if (std::string built = row.build(p); !built.empty()) return built;
        return remove_and_judge(row, p, check);
      });
      if (outcome.status == kSkipped) {
        std::cout << "[ SKIPPED  ] " << row.name << ": " << outcome.text.substr(6) << "\n";
        continue;
      }
      EXPECT_EQ(outcome.status, 0) << outcome.text;
      EXPECT_EQ(canary_intact(p), "");
    }
  }
}

TEST_F(RemovalBoundaryTest, AMountPointIsNamedAndNotTriedAgain) {
  const Places p = fresh("report");
  const std::string log = fs::join(root_, "stderr");
  const ChildOutcome outcome = in_child(fs::join(root_, "log"), [&]() -> std::string {
    if (std::string ready = private_mounts(); !ready.empty()) return ready;
    if (std::string built = files_beside(p); !built.empty()) return built;
    if (::mount("fdi-test", (p.home + "/a/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
      return mount_error("tmpfs mount");
    }
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) return "redirect standard error\n";
    const auto removed = platform::cleanup::remove_directory_or_report(p.home);
    return expect(!removed, "reported as removed");
  });
  if (outcome.status == kSkipped) GTEST_SKIP() << outcome.text.substr(6);
  ASSERT_EQ(outcome.status, 0) << outcome.text;
  EXPECT_EQ(text_of(log), "warning: could not remove " + p.home +
                              "/a/mnt: it is a mount point; left in place, not entered\n");
}

TEST_F(RemovalBoundaryTest, TheLastResortNeedsNoMemory) {
  // Every attempt allocates and fails; the last one, which allocates nothing,
  // removes the tree, links and closed directories included.
  const Places p = fresh("memory");
  const ChildOutcome outcome = in_child(fs::join(root_, "log"), [&]() -> std::string {
    if (std::string ready = unprivileged(); !ready.empty()) return ready;
    std::error_code e;
    stdfs::create_directories(p.home + "/a/b/c", e);
    stdfs::create_directories(p.home + "/closed/inner", e);
    stdfs::create_directory_symlink(p.outside, p.home + "/a/b/link", e);
    if (e || !fs::write_file(p.home + "/a/b/c/f", "x") ||
        !fs::write_file(p.home + "/closed/inner/f", "x") ||
        ::chmod((p.home + "/closed").c_str(), 0) != 0) {
      return "build the home\n";
    }
    g_refuse_allocations = true;
    const bool removed = platform::cleanup::remove_directory_with_retries(p.home).ok();
    g_refuse_allocations = false;
    return expect(removed, "not removed") + expect(!fs::may_exist(p.home), "the home stayed") +
           canary_intact(p);
  });
  if (outcome.status == kSkipped) GTEST_SKIP() << outcome.text.substr(6);
  EXPECT_EQ(outcome.status, 0) << outcome.text;
}

TEST_F(RemovalBoundaryTest, TheLastResortNeverEntersAMountPoint) {
  const Places p = fresh("sparing-mount");
  const ChildOutcome outcome = in_child(fs::join(root_, "log"), [&]() -> std::string {
    if (std::string ready = private_mounts(); !ready.empty()) return ready;
    if (std::string built = files_beside(p); !built.empty()) return built;
    if (::mount(p.outside.c_str(), (p.home + "/a/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return mount_error("bind mount");
    }
    return expect(!fs::remove_tree_sparingly(p.home), "reported as removed") + canary_intact(p);
  });
  if (outcome.status == kSkipped) GTEST_SKIP() << outcome.text.substr(6);
  EXPECT_EQ(outcome.status, 0) << outcome.text;
}

}  // namespace
