/*
 * Exercises the file-system services against the real file system, plus the two removal rules that
 * need no disk. Most tests work inside a randomly named directory that the fixture makes before
 * the body and deletes afterwards, building paths from its root, while the path, temp-directory,
 * rule and random-source tests run without it. The descriptor-shortage tests go through a forked
 * child: the parent builds a tree, the child lowers its own limit and removes the tree, and the
 * parent judges the outcome from the exit status, the captured standard error and what is left on
 * disk. Tests that need symbolic links, FIFOs or fork are compiled for POSIX alone.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/cleanup.h"
#include "platform/env.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// A fresh directory per test, removed with the standard library so that the
// cleanup does not depend on the code under test.
class FsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so a body can rely on root_ naming
  // an existing, empty directory.
  void SetUp() override {
    auto temp = fs::temp_directory();
    ASSERT_TRUE(temp) << temp.error().describe();
    std::array<unsigned char, 8> noise{};
    ASSERT_TRUE(fs::os_random(noise.data(), noise.size()));
    std::string name = "fdi-fs-test-";
    // Each random byte becomes one hex digit by its remainder, so eight bytes give an eight-digit
    // suffix: 0x3f is 63, 63 % 16 is 15, which picks 'f'.
    for (unsigned char byte : noise) name += "0123456789abcdef"[byte % 16];
    root_ = fs::join(temp.value(), name);
    // Creation is exclusive, so a clash with a leftover directory fails the test instead of
    // letting it run among another run's files.
    ASSERT_TRUE(fs::create_directory(root_));
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup cannot turn a passing test into
    // a failing one. It removes symbolic links themselves, so the links that tests plant are not
    // followed.
    stdfs::remove_all(root_, ignored);
  }
  std::string path(std::string_view name) const { return fs::join(root_, name); }

  // Absolute, because temp_directory() gives an absolute path; set in SetUp before the directory
  // is created.
  std::string root_;
};

TEST(FsPathTest, JoinParentAndAbsolute) {
#if defined(_WIN32)
  EXPECT_EQ(fs::separator(), '\\');
#else
  EXPECT_EQ(fs::separator(), '/');
  struct JoinCase {
    const char* base;
    const char* name;
    const char* joined;
  };
  // Covers a base without a separator, one that already ends with one, an empty base, which must
  // not turn "b" into the absolute "/b", and the root, which must not give "//.claude".
  for (const JoinCase& c : {JoinCase{"/a", "b", "/a/b"}, JoinCase{"/a/", "b", "/a/b"},
                            JoinCase{"", "b", "b"}, JoinCase{"/", ".claude", "/.claude"}}) {
    EXPECT_EQ(fs::join(c.base, c.name), c.joined) << c.base << " + " << c.name;
  }
  struct ParentCase {
    const char* path;
    const char* parent;
  };
  // The parent of "/top" keeps the root's separator, since an empty result would mean there is no
  // parent, as it does for the bare "name".
  for (const ParentCase& c :
       {ParentCase{"/h/work/.claude/a.md", "/h/work/.claude"}, ParentCase{"/top", "/"},
        ParentCase{"name", ""}, ParentCase{"rel/name", "rel"}}) {
    EXPECT_EQ(fs::parent(c.path), c.parent) << c.path;
  }
  EXPECT_TRUE(fs::is_absolute("/tmp"));
  EXPECT_FALSE(fs::is_absolute("tmp"));
  EXPECT_FALSE(fs::is_absolute(""));
#endif
}

TEST(FsTempDirectoryTest, IsAbsoluteAndExists) {
  auto temp = fs::temp_directory();
  ASSERT_TRUE(temp) << temp.error().describe();
  EXPECT_TRUE(fs::is_absolute(temp.value())) << temp.value();
  EXPECT_TRUE(stdfs::is_directory(temp.value())) << temp.value();
}

TEST(FsExecutablePathTest, NamesThisTestProgram) {
  auto self = fs::executable_path();
  ASSERT_TRUE(self) << self.error().describe();
  EXPECT_TRUE(fs::is_absolute(self.value())) << self.value();
  auto regular = fs::is_regular_file(self.value());
  ASSERT_TRUE(regular) << regular.error().describe();
  EXPECT_TRUE(regular.value()) << self.value();
  // Cuts off the parent and the separator after it: for "/b/platform_tests" the parent "/b" has
  // size 2, so the name starts at index 3. The comparison below ties this test to the name the
  // test program is built under.
  const std::string name = self.value().substr(fs::parent(self.value()).size() + 1);
#if defined(_WIN32)
  EXPECT_EQ(name, "platform_tests.exe");
#else
  EXPECT_EQ(name, "platform_tests");
#endif
}

#if !defined(_WIN32)
// Sets TMPDIR for one scope and puts the old value back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    // The value is copied before the variable is changed, because the pointer getenv returns may
    // stop being valid once setenv or unsetenv runs.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Unsetting and setting to "" are kept apart: an empty old_ means TMPDIR was not set before, and
  // it must end up unset again.
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Holds no value when TMPDIR was unset, which differs from holding an empty string.
  std::optional<std::string> old_;
};

TEST(FsTempDirectoryTest, FollowsTmpdirAndFallsBackToSlashTmp) {
  const std::string cwd = stdfs::current_path().string();
  struct Case {
    const char* tmpdir;
    std::string expected;
  };
  // Unset and empty both fall back to /tmp, and a relative value is put under the current
  // directory. Results are compared as text, so "relative/tmp" does not have to exist.
  for (const Case& c : {Case{nullptr, "/tmp"}, Case{"", "/tmp"}, Case{"/var/tmp", "/var/tmp"},
                        Case{"relative/tmp", cwd + "/relative/tmp"}}) {
    // Lives for one pass of the loop, so TMPDIR is restored before the next case, and also when
    // the ASSERT below leaves the test early.
    ScopedTmpdir scoped(c.tmpdir);
    auto temp = fs::temp_directory();
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp.value(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}
#endif

TEST_F(FsTest, CreateDirectoryIsExclusive) {
  const std::string dir = path("once");
  ASSERT_TRUE(fs::create_directory(dir));
  EXPECT_TRUE(stdfs::is_directory(dir));
  auto again = fs::create_directory(dir);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, platform::ErrorKind::AlreadyExists);
  // The error's operation must name the path, since callers print it to tell the user which
  // directory was meant.
  EXPECT_NE(again.error().operation.find(dir), std::string::npos) << again.error().describe();

  // A file of that name counts as existing too; a missing parent is not created.
  ASSERT_TRUE(fs::write_file(path("file"), "x"));
  auto over_file = fs::create_directory(path("file"));
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().kind, platform::ErrorKind::AlreadyExists);
  // The parent "missing" does not exist, which sets this call apart from create_directories: it
  // makes one level and reports NotFound.
  auto nested = fs::create_directory(fs::join(path("missing"), "child"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, platform::ErrorKind::NotFound);
}

TEST_F(FsTest, CreateDirectoriesMakesEveryMissingParent) {
  const std::string deep = fs::join(fs::join(fs::join(root_, "a"), ".claude"), "plugins");
  ASSERT_TRUE(fs::create_directories(deep));
  EXPECT_TRUE(stdfs::is_directory(deep));
  // Existing directories are fine, all the way down.
  EXPECT_TRUE(fs::create_directories(deep));
  EXPECT_TRUE(fs::create_directories(root_));
  // A file in the way is an error.
  ASSERT_TRUE(fs::write_file(path("blocker"), ""));
  // "blocker" is a regular file, so no directory can be made below it; an existing entry is
  // accepted on the way down when it is a directory.
  EXPECT_FALSE(fs::create_directories(fs::join(path("blocker"), "below")));
}

TEST_F(FsTest, WriteAndReadRoundTripExactBytes) {
  const std::string file = path("data.bin");
  std::string bytes = "line one\r\nline two\n";
  // The explicit length 3 is needed because the text starts with a NUL, at which a constructor
  // without a length would stop. Together with the "\r\n" above, these bytes would expose newline
  // translation, text decoding or C-string handling.
  bytes += std::string("\0\xff\xfe", 3);
  bytes += std::string(200'000, 'z');  // more than one read buffer
  ASSERT_TRUE(fs::write_file(file, bytes));
  auto read = fs::read_file(file);
  ASSERT_TRUE(read) << read.error().describe();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of some 200,000
  // bytes each.
  EXPECT_TRUE(read.value() == bytes);

  // Writing again truncates.
  ASSERT_TRUE(fs::write_file(file, "short"));
  EXPECT_EQ(fs::read_file(file).value(), "short");
  ASSERT_TRUE(fs::write_file(file, ""));
  EXPECT_EQ(fs::read_file(file).value(), "");
}

TEST_F(FsTest, ReadingAMissingFileIsNotFound) {
  auto read = fs::read_file(path("absent"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, platform::ErrorKind::NotFound);
  // write_file creates the file but not the directory above it.
  EXPECT_FALSE(fs::write_file(fs::join(path("no-dir"), "f"), "x"));
}

TEST_F(FsTest, ReadRegularFileKeepsToTheLimit) {
  using Status = fs::RegularFileRead::Status;
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t max;
    Status expected;
  };
  // The limit is inclusive: 10 bytes with a maximum of 10 are read, 11 are refused, and an empty
  // file passes a maximum of 0. Each pass rewrites the same file, which relies on write_file
  // truncating the previous contents.
  for (const Case& c :
       {Case{"empty", 0, 0, Status::Read}, Case{"at the limit", 10, 10, Status::Read},
        Case{"one byte past", 11, 10, Status::TooLarge},
        Case{"more than one read", 200'000, 200'000, Status::Read},
        Case{"far past", 200'001, 1000, Status::TooLarge}}) {
    const std::string file = path("sized");
    std::string bytes(c.size, 'x');
    // A distinct first byte makes the start recognizable, so a result of the right length whose
    // beginning was lost or misplaced does not compare equal.
    if (!bytes.empty()) bytes.front() = 'a';
    ASSERT_TRUE(fs::write_file(file, bytes));
    auto read = fs::read_regular_file(file, c.max);
    ASSERT_TRUE(read) << c.what << ": " << read.error().describe();
    EXPECT_EQ(read.value().status, c.expected) << c.what;
    // A refused file must come back with no bytes at all, not with the part that would have
    // fitted.
    EXPECT_TRUE(read.value().bytes == (c.expected == Status::Read ? bytes : "")) << c.what;
  }
  // A 1 GiB file (sparse where the file system can) is refused from its size
  // alone.
  stdfs::resize_file(path("sized"), std::uintmax_t{1} << 30);
  // The size is 2^30 bytes and the limit 2^20, so the file is 1024 times too large.
  auto huge = fs::read_regular_file(path("sized"), 1 << 20);
  ASSERT_TRUE(huge) << huge.error().describe();
  EXPECT_EQ(huge.value().status, Status::TooLarge);

  // Nothing at the path is an error, unlike the too-large and not-regular outcomes, which are
  // successful results with a status.
  auto missing = fs::read_regular_file(path("absent"), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::ErrorKind::NotFound);
}

TEST_F(FsTest, ReadRegularFilePassesOverWhatIsNotAFile) {
  ASSERT_TRUE(fs::create_directory(path("dir")));
  std::vector<std::string> others = {path("dir")};
#if !defined(_WIN32)
  others.emplace_back("/dev/null");
  stdfs::create_symlink("/dev/zero", path("to-device"));  // endless if it were read
  others.push_back(path("to-device"));
#endif
  // The links are followed by the open, so the kind that counts is that of the device behind
  // "to-device", not that of the link.
  for (const std::string& other : others) {
    auto read = fs::read_regular_file(other, 1 << 20);
    ASSERT_TRUE(read) << other << ": " << read.error().describe();
    EXPECT_EQ(read.value().status, fs::RegularFileRead::Status::NotRegular) << other;
    EXPECT_EQ(read.value().bytes, "") << other;
  }
}

#if !defined(_WIN32)
TEST_F(FsTest, ReadRegularFileNeverWaitsOnAFifo) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that this one can notice a blocked open; called directly, a
  // regression would hang the whole test program.
  auto reading =
      std::async(std::launch::async, [&] { return fs::read_regular_file(fifo, 1 << 20); });
  if (reading.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    // Opening the other end releases a reader stuck in open.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The descriptor is negative when no reader has the FIFO open, as a non-blocking write-only
    // open then fails. Otherwise closing it at once leaves the released reader at end of file.
    if (writer >= 0) ::close(writer);
    // A non-fatal failure, so control still reaches get() below, which waits for the thread to
    // finish.
    ADD_FAILURE() << "opening a FIFO without a writer blocked";
  }
  auto read = reading.get();
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_EQ(read.value().status, fs::RegularFileRead::Status::NotRegular);
}
#endif

TEST_F(FsTest, FileWriterWritesPiecesAndClosesOnDestruction) {
  const std::string file = path("log.txt");
  ASSERT_TRUE(fs::write_file(file, "old content that must go away"));
  {
    // The inner scope ends the writer's life before the file is read back, so the check after it
    // sees a closed file.
    auto writer = fs::FileWriter::create(file);
    ASSERT_TRUE(writer) << writer.error().describe();
    fs::FileWriter moved = std::move(writer.value());
    // After the move the handle belongs to `moved`; the old object must refuse to write, and its
    // text must not show up in the contents compared below.
    EXPECT_FALSE(writer.value().write("from the moved-from writer\n"));
    EXPECT_TRUE(moved.write("ok first\n"));
    // An empty piece succeeds and adds nothing.
    EXPECT_TRUE(moved.write(""));
    EXPECT_TRUE(moved.write("failed second\n"));
  }
  // The exact match shows three things at once: the old content was truncated, the pieces landed
  // in call order, and the refused write left no trace.
  EXPECT_EQ(fs::read_file(file).value(), "ok first\nfailed second\n");

  // A default-constructed writer has handle -1 and no file, so writing to it is an error.
  fs::FileWriter closed;
  EXPECT_FALSE(closed.write("x"));
  auto bad = fs::FileWriter::create(fs::join(path("missing-dir"), "log.txt"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, platform::ErrorKind::NotFound);
}

TEST_F(FsTest, ListDirectoryGivesEntryNamesOnly) {
  ASSERT_TRUE(fs::write_file(path("a.md"), "1"));
  ASSERT_TRUE(fs::create_directory(path("sub")));
  ASSERT_TRUE(fs::write_file(fs::join(path("sub"), "inner"), "2"));
  auto names = fs::list_directory(root_);
  ASSERT_TRUE(names) << names.error().describe();
  std::vector<std::string> sorted = names.value();
  // The listing comes in the system's order, which is not fixed, so it is sorted before comparing.
  // "inner" must be absent because the listing does not descend.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.md", "sub"}));

  auto missing = fs::list_directory(path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::ErrorKind::NotFound);
}

TEST_F(FsTest, EachExistsQuestionGivesItsOwnAnswerWhenTheLookUpFails) {
  ASSERT_TRUE(fs::write_file(path("f"), ""));
#if !defined(_WIN32)
  // A dangling link is there: its own metadata can be read.
  stdfs::create_symlink(path("nowhere"), path("dangling"));
  // A name longer than a directory entry may be: the system cannot say.
  const std::string unaskable = path(std::string(300, 'n'));
#else
  // '?' and '*' are not allowed in Windows file names, so the look-up fails for a reason other
  // than absence.
  const std::string unaskable = path("what?*");
#endif
  // The two flags encode three outcomes: true/true means an entry is there, false/false that
  // nothing is, and false/true that the look-up failed and each function falls back to its own
  // default.
  struct Case {
    std::string path;
    bool known;  // known_to_exist
    bool may;    // may_exist
  };
  const Case cases[] = {
    {path("f"), true, true},
    {root_, true, true},
    {path("absent"), false, false},
    {fs::join(path("f"), "below-a-file"), false, false},
#if !defined(_WIN32)
    {path("dangling"), true, true},
#endif
    {unaskable, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::Result<bool> there = fs::look_up(c.path);
    // The two answers differ exactly when look_up gives an error. For "absent" both are false, so
    // look_up must succeed; for the unaskable path they are false and true, so it must fail.
    EXPECT_EQ(there.ok(), c.known == c.may);
    if (there) {
      EXPECT_EQ(there.value(), c.known);
    }
    EXPECT_EQ(fs::known_to_exist(c.path), c.known);
    EXPECT_EQ(fs::may_exist(c.path), c.may);
  }
}

TEST_F(FsTest, RegularFileTellsFilesFromOtherEntriesAndFollowsLinks) {
  ASSERT_TRUE(fs::write_file(path("f"), "x"));
  auto file = fs::is_regular_file(path("f"));
  ASSERT_TRUE(file) << file.error().describe();
  EXPECT_TRUE(file.value());
  auto dir = fs::is_regular_file(root_);
  ASSERT_TRUE(dir) << dir.error().describe();
  EXPECT_FALSE(dir.value());
  auto absent = fs::is_regular_file(path("absent"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, platform::ErrorKind::NotFound);
  EXPECT_NE(absent.error().operation.find(path("absent")), std::string::npos);
#if !defined(_WIN32)
  stdfs::create_symlink(path("f"), path("to-file"));
  stdfs::create_symlink(root_, path("to-dir"));
  stdfs::create_symlink(path("nowhere"), path("dangling"));
  EXPECT_TRUE(fs::is_regular_file(path("to-file")).value());
  EXPECT_FALSE(fs::is_regular_file(path("to-dir")).value());
  // Links are followed here, so a dangling one is an error, whereas look_up reports the same kind
  // of link as present.
  EXPECT_FALSE(fs::is_regular_file(path("dangling")).ok());
#endif
}

TEST_F(FsTest, RemoveTreeRemovesEverythingBelow) {
  const std::string home = path("home");
  ASSERT_TRUE(fs::create_directories(fs::join(fs::join(home, ".claude"), "plugins")));
  ASSERT_TRUE(fs::create_directories(fs::join(fs::join(fs::join(home, ".qem"), "ruvery"), "a")));
  ASSERT_TRUE(fs::write_file(fs::join(home, "top.txt"), "x"));
  ASSERT_TRUE(fs::write_file(fs::join(fs::join(home, ".claude"), "settings.json"), "{}"));
  ASSERT_TRUE(fs::create_directory(fs::join(home, "empty")));
  auto removed = fs::remove_tree(home);
  ASSERT_TRUE(removed) << removed.error().describe();
  EXPECT_FALSE(stdfs::exists(home));
  // The removal stops at the tree it was given and leaves the parent directory alone.
  EXPECT_TRUE(stdfs::exists(root_));

  // A single file is removed too; a missing path is an error.
  ASSERT_TRUE(fs::write_file(path("lone"), "x"));
  EXPECT_TRUE(fs::remove_tree(path("lone")));
  EXPECT_FALSE(stdfs::exists(path("lone")));
  auto missing = fs::remove_tree(path("lone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::ErrorKind::NotFound);
}

#if !defined(_WIN32)
TEST_F(FsTest, RemoveTreeNeverFollowsALinkOutOfTheTree) {
  // Outside the tree: a directory holding a file, and a file.
  const std::string outside = path("outside");
  ASSERT_TRUE(fs::create_directory(outside));
  ASSERT_TRUE(fs::write_file(fs::join(outside, "precious"), "keep me"));
  ASSERT_TRUE(fs::write_file(path("outside-file"), "keep me too"));

  const std::string tree = path("tree");
  // Links are planted both at the top of the tree and one level down, so the rule is checked in
  // the root directory as well as in one the walk has entered.
  ASSERT_TRUE(fs::create_directories(fs::join(tree, "deeper")));
  stdfs::create_directory_symlink(outside, fs::join(tree, "dir-link"));
  stdfs::create_directory_symlink(outside, fs::join(fs::join(tree, "deeper"), "dir-link"));
  stdfs::create_symlink(path("outside-file"), fs::join(tree, "file-link"));

  auto removed = fs::remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error().describe();
  // symlink_status looks at the entry itself; a plain exists() follows links and would call a
  // leftover dangling link gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_EQ(fs::read_file(fs::join(outside, "precious")).value(), "keep me");
  EXPECT_EQ(fs::read_file(path("outside-file")).value(), "keep me too");

  // Removing a link to a directory removes the link alone.
  const std::string link = path("top-link");
  stdfs::create_directory_symlink(outside, link);
  ASSERT_TRUE(fs::remove_tree(link));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(link)));
  EXPECT_TRUE(stdfs::exists(fs::join(outside, "precious")));
}
#endif

#if !defined(_WIN32)
// Runs `body` in a forked child whose descriptor limit leaves `spare` numbers
// above the highest one open, with standard error sent to `stderr_path`.
// Returns the child's exit status (body's result: 0 for success).
int run_with_few_descriptors(int spare, const std::string& stderr_path, int (*body)(const char*),
                             const char* arg) {
  // The descriptor limit and descriptor 2 belong to the whole process, so they are changed in a
  // child that ends with _exit, which skips the test program's exit handlers and does not flush
  // its copied stdio buffers a second time.
  const pid_t pid = fork();
  if (pid != 0) {
    int status = -1;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus the signal number, for example 111 for signal 11,
    // which stays clear of the bodies' 0 and 1 and of the set-up failures 90, 91 and 92.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err < 0 || dup2(err, 2) < 0) _exit(90);
  // Descriptor 2 now refers to the log, and the extra number is given back before the open ones
  // are counted.
  close(err);
  // The highest descriptor open (not counting the listing's own), then every
  // free number below it taken, so exactly `spare` stay free.
  const int scan = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
  DIR* listing = scan < 0 ? nullptr : fdopendir(scan);
  if (listing == nullptr) _exit(92);
  int highest = 2;
  while (const dirent* entry = readdir(listing)) {
    // The entries "." and ".." turn into 0, which cannot raise a maximum that starts at 2.
    const int fd = std::atoi(entry->d_name);
    if (fd != scan) highest = std::max(highest, fd);
  }
  closedir(listing);
  // dup returns the lowest free number, so the loop plugs gaps until it gets one above the
  // highest. With 0, 1, 2, 3 and 7 open it takes 4, 5 and 6, then gets 8, closes it and stops.
  // Without this, gaps would serve as extra spares.
  for (int fd = dup(2); fd >= 0; fd = dup(2)) {
    if (fd > highest) {
      close(fd);
      break;
    }
  }
  // The limit is one more than the largest number allowed: with highest 7 and 4 spare it is 12,
  // leaving 8 to 11 free, and with 0 spare it is 8, leaving none.
  const rlim_t limit = static_cast<rlim_t>(highest + 1 + spare);
  const rlimit low{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(91);
  _exit(body(arg));
}

// A plain function, because run_with_few_descriptors takes a function pointer. The error text goes
// straight to descriptor 2, which is the log the parent prints when the status is not 0.
int remove_tree_in_child(const char* path) {
  auto removed = fs::remove_tree(path);
  if (!removed) {
    const std::string text = removed.error().describe();
    (void)!write(2, text.data(), text.size());
  }
  return removed ? 0 : 1;
}

// The file's text, or "" when it cannot be read.
std::string text_of(const std::string& path) {
  auto text = fs::read_file(path);
  return text ? text.value() : std::string();
}

// Takes the route through cleanup, which adds the last resort and the printed warning to the plain
// removal. The warning lands in the log through the redirected descriptor 2.
int remove_or_report_in_child(const char* path) {
  return platform::cleanup::remove_directory_or_report(path) ? 0 : 1;
}

TEST_F(FsTest, RemoveTreeNeedsFewDescriptorsWhateverTheDepth) {
  // 60 levels, each with a file, a link out of the tree and (every 10th
  // level) a sibling subtree, so the walk goes up and down again.
  const std::string outside = path("outside");
  ASSERT_TRUE(fs::write_file(outside, "keep me"));
  const std::string tree = path("deep");
  std::string dir = tree;
  // Level 0 is the tree's root and each later level nests one directory deeper. The "side"
  // subtrees appear at levels 0, 10, 20, 30, 40 and 50.
  for (int level = 0; level < 60; ++level) {
    ASSERT_TRUE(fs::create_directories(dir));
    ASSERT_TRUE(fs::write_file(fs::join(dir, "f"), "x"));
    stdfs::create_symlink(outside, fs::join(dir, "link"));
    if (level % 10 == 0) {
      ASSERT_TRUE(fs::create_directories(fs::join(fs::join(dir, "side"), "more")));
    }
    // The name built in the last pass is never created, so the deepest directory is d58.
    dir = fs::join(dir, "d" + std::to_string(level));
  }
  const std::string log = path("stderr.txt");
  // With four spare descriptors, a walk that kept one open per level would run out long before
  // level 59.
  EXPECT_EQ(run_with_few_descriptors(4, log, remove_tree_in_child, tree.c_str()), 0)
      << text_of(log);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_EQ(text_of(outside), "keep me");
}

TEST_F(FsTest, WithOneSpareDescriptorTheLastResortRemovesTheTree) {
  // The walk needs two descriptors at once and fails; the last resort works
  // by paths, one descriptor at a time, and still never follows a link.
  const std::string outside = path("outside");
  ASSERT_TRUE(fs::create_directory(outside));
  ASSERT_TRUE(fs::write_file(fs::join(outside, "precious"), "keep me"));
  const std::string tree = path("tree");
  std::string dir = tree;
  // Making "side" also creates the level it sits in, so each pass adds a directory with a
  // subdirectory, a file in it and a link leading out of the tree.
  for (int level = 0; level < 8; ++level) {
    ASSERT_TRUE(fs::create_directories(fs::join(dir, "side")));
    ASSERT_TRUE(fs::write_file(fs::join(fs::join(dir, "side"), "f"), "x"));
    stdfs::create_directory_symlink(outside, fs::join(dir, "link"));
    dir = fs::join(dir, "d");
  }
  const std::string log = path("stderr.txt");
  EXPECT_EQ(run_with_few_descriptors(1, log, remove_or_report_in_child, tree.c_str()), 0)
      << text_of(log);
  // When the last resort succeeds nothing may be printed: the first failure is not worth a warning
  // once the tree is gone.
  EXPECT_EQ(text_of(log), "");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_EQ(text_of(fs::join(outside, "precious")), "keep me");
}

TEST_F(FsTest, AFailedRemovalIsReportedWithItsPath) {
  // No descriptor left at all: even the root cannot be opened.
  const std::string tree = path("stays");
  ASSERT_TRUE(fs::create_directories(fs::join(tree, "sub")));
  const std::string log = path("stderr.txt");
  EXPECT_EQ(run_with_few_descriptors(0, log, remove_or_report_in_child, tree.c_str()), 1);
  const std::string text = text_of(log);
  // The path is expected twice, once in the warning's own words and once in the error's operation,
  // which names the step that failed.
  EXPECT_NE(text.find("warning: could not remove " + tree + ": open directory " + tree),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("os error 24"), std::string::npos) << text;  // EMFILE
  // With the root impossible to open, the tree must be left as it was.
  EXPECT_TRUE(stdfs::exists(fs::join(tree, "sub")));
}
#endif

TEST(FsRemovalRulesTest, WhatTheWalkDoesWithAnEntry) {
  struct Case {
    fs::EntryFacts entry;
    fs::RemovalStep step;
  };
  using Step = fs::RemovalStep;
  // The flags are in the order directory, link, mount_point. The last row pins the order of the
  // checks in removal_step: the link test comes first, so the mount point flag no longer matters.
  const Case cases[] = {
      {{false, false, false}, Step::RemoveEntry},  // a file
      {{true, false, false}, Step::Enter},         // a directory of the tree
      {{true, true, false}, Step::RemoveEntry},    // a link or junction to a directory
      {{false, true, false}, Step::RemoveEntry},   // a link to a file
      {{true, false, true}, Step::LeaveInPlace},   // a mount point
      {{true, true, true}, Step::RemoveEntry},     // a link on a mount point: the link goes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::removal_step(c.entry), c.step)
        << "directory=" << c.entry.directory << " link=" << c.entry.link
        << " mount_point=" << c.entry.mount_point;
  }
}

TEST(FsRemovalRulesTest, AMountPointLeftIsAKindOfItsOwn) {
  using platform::ErrorKind;
  const platform::Error one = fs::mount_point_left("/h/a/mnt", 0);
  EXPECT_EQ(one.kind, ErrorKind::MountPointLeft);
  // Code 0 shows that no system call failed; the walk itself decided to leave the directory.
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.operation, "/h/a/mnt");
  EXPECT_EQ(one.message, "it is a mount point; left in place, not entered");
  // `others` counts the mount points besides the one named, so 2 here means three were left in
  // total.
  EXPECT_EQ(fs::mount_point_left("/h/m", 2).message,
            "it is a mount point; left in place, not entered (and 2 more mount points)");
  EXPECT_EQ(fs::mount_point_left("/h/m", 1).kind, ErrorKind::MountPointLeft);
  // No OS error is one, whatever its code (EBUSY here) or a blank one.
  EXPECT_NE(platform::os_error("remove directory /h", 16).kind, ErrorKind::MountPointLeft);
  // A default-constructed error must not pass for a left mount point, or callers that treat that
  // kind specially would misread it.
  EXPECT_NE(platform::Error{}.kind, ErrorKind::MountPointLeft);
}

TEST(FsRandomTest, FillsBuffersWithFreshBytes) {
  std::vector<unsigned char> first(1 << 16);
  std::vector<unsigned char> second(1 << 16);
  ASSERT_TRUE(fs::os_random(first.data(), first.size()));
  ASSERT_TRUE(fs::os_random(second.data(), second.size()));
  // Two independent fills of 65,536 bytes being equal is practically impossible, so a match means
  // the buffers were not filled or the same bytes were handed out twice.
  EXPECT_NE(first, second);
  // 64 KiB of zeros from a working source is beyond belief.
  EXPECT_NE(std::count(first.begin(), first.end(), 0), static_cast<long>(first.size()));
  // Asking for zero bytes succeeds even with a null pointer, so callers need no special case for
  // an empty buffer.
  EXPECT_TRUE(fs::os_random(nullptr, 0));
}

}  // namespace
