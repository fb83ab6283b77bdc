// File-system services on Windows: links inside a removed tree, read-only
// entries, long paths, the temporary directory.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/testing/chain.h"
#include "platform/win32/fs_entry.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform::fs {
namespace {

using win32::Handle;

// Gives each test an empty, randomly named directory under the temporary directory and removes it
// afterwards, so that tests share no files. The tests build their trees with the portable calls
// under test and turn to raw Win32 calls for read-only attributes, junctions and symbolic links.
// Link targets sit beside the tree to be removed, still under the root, so damage to them can be
// seen and the fixture cleans them up too.
class Win32FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmp = temp_directory();
    ASSERT_TRUE(tmp.ok()) << tmp.error().describe();
    unsigned char r[6];
    ASSERT_TRUE(os_random(r, sizeof r).ok());
    std::string name = "fdi-win32-fs-";
    // Maps each byte to a letter, so the name holds no character a path forbids: 27 % 26 is 1,
    // which gives 'b'.
    for (unsigned char b : r) name += static_cast<char>('a' + b % 26);
    root_ = join(tmp.value(), name);
    ASSERT_TRUE(create_directory(root_).ok());
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a half-built tree goes with the root. The result is
    // dropped: a root that stays behind does not fail the test.
    if (may_exist(root_)) (void)remove_tree(root_);
  }
  std::string root_;
};

// Makes `link` a junction (mount point) to the absolute directory `target`.
// Returns false when the file system does not support it.
bool make_junction(const std::string& link, const std::string& target) {
  // A junction is an empty directory that is then given a reparse point, so the directory has to
  // come first. This also fails when `link` already exists.
  if (!CreateDirectoryW(win32::to_wide(link).c_str(), nullptr)) return false;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS;
  // FILE_FLAG_OPEN_REPARSE_POINT makes it open the entry itself instead of following it.
  Handle h(CreateFileW(win32::to_wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return false;
  const std::wstring substitute = L"\\??\\" + win32::to_wide(target);
  const std::wstring print = win32::to_wide(target);
  // Both names are stored with a terminating null. For the target C:\t they have 8 and 4
  // characters, so this is (8 + 1 + 4 + 1) * 2 = 28 bytes and the whole buffer is 44.
  const std::size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // REPARSE_DATA_BUFFER for a mount point: tag, data length, reserved, then
  // four USHORT offsets/lengths and the path buffer.
  std::vector<unsigned char> buf(8 + 8 + path_bytes);
  // Stores a 16-bit field at a byte offset. Larger values would lose their upper bits, so the
  // names must stay below 64 KiB.
  auto put16 = [&](std::size_t at, std::size_t v) {
    const auto u = static_cast<USHORT>(v);
    std::memcpy(buf.data() + at, &u, sizeof u);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, sizeof tag);
  // The data length leaves out the 8-byte header: 8 + 28 = 36 for C:\t. The reserved field at
  // offset 6 keeps the zero the vector gave it.
  put16(4, 8 + path_bytes);
  put16(8, 0);                                           // substitute offset
  // Lengths leave out the null but offsets step over it: for C:\t the substitute length is 16 and
  // the print offset 18.
  put16(10, substitute.size() * sizeof(wchar_t));        // substitute length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print offset
  put16(14, print.size() * sizeof(wchar_t));             // print length
  std::memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                       nullptr, 0, &returned, nullptr)) {
    // The handle shares nothing, so it must be closed before the directory can be removed.
    // Removing it keeps a plain directory from standing where the caller wanted a link.
    h.reset();
    RemoveDirectoryW(win32::to_wide(link).c_str());
    return false;
  }
  return true;
}

TEST_F(Win32FsTest, RemoveTreeRemovesLinksAndNeverWhatTheyPointTo) {
  const std::string outside = join(root_, "outside");
  const std::string tree = join(root_, "tree");
  ASSERT_TRUE(create_directories(join(outside, "keep")).ok());
  ASSERT_TRUE(write_file(join(join(outside, "keep"), "precious.txt"), "keep me").ok());
  ASSERT_TRUE(create_directories(join(tree, "sub")).ok());
  ASSERT_TRUE(write_file(join(join(tree, "sub"), "f.txt"), "x").ok());

  // Either kind of link is enough for the test, since a system may refuse one and allow the other.
  bool any_link = false;
  if (make_junction(join(tree, "junction"), outside)) {
    any_link = true;
    // Seen through the junction, the target's content is there.
    ASSERT_TRUE(known_to_exist(join(join(join(tree, "junction"), "keep"), "precious.txt")));
  }
  // The second flag lets a process without elevated rights make the link where the system is set
  // to permit that.
  const auto flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(win32::to_wide(join(join(tree, "sub"), "dirlink")).c_str(),
                          win32::to_wide(outside).c_str(), flags)) {
    any_link = true;
  }
  // Without a link inside the tree, the checks below would pass and prove nothing.
  if (!any_link) GTEST_SKIP() << "this system makes neither junctions nor directory links";

  ASSERT_TRUE(remove_tree(tree).ok());
  EXPECT_FALSE(may_exist(tree));
  EXPECT_TRUE(known_to_exist(join(join(outside, "keep"), "precious.txt")));
  auto kept = read_file(join(join(outside, "keep"), "precious.txt"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), "keep me");
}

TEST_F(Win32FsTest, RemoveTreeClearsReadOnlyEntries) {
  const std::string tree = join(root_, "ro");
  ASSERT_TRUE(create_directories(join(tree, "inner")).ok());
  const std::string file = join(join(tree, "inner"), "locked.txt");
  ASSERT_TRUE(write_file(file, "x").ok());
  // DeleteFileW refuses a read-only file, so the removal can succeed only by dealing with the
  // attribute first.
  ASSERT_TRUE(SetFileAttributesW(win32::to_wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(remove_tree(tree).ok());
  EXPECT_FALSE(may_exist(tree));
}

// Feeds attribute values straight through entry_facts and removal_step without touching the disk,
// so the link cases are checked even where no link can be made.
TEST(Win32RemovalRules, AReparsePointIsRemovedAsAnEntryAndNeverEntered) {
  struct Case {
    DWORD attributes;
    RemovalStep step;
    const char* what;
  };
  // The reparse bit outweighs the directory bit: a directory alone is entered, but with the
  // reparse bit it is removed as an entry. The read-only bit changes neither answer.
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, RemovalStep::RemoveEntry, "a file"},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, RemovalStep::RemoveEntry,
       "a read-only file"},
      {FILE_ATTRIBUTE_DIRECTORY, RemovalStep::Enter, "a directory"},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, RemovalStep::Enter,
       "a read-only directory"},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, RemovalStep::RemoveEntry,
       "a junction, directory link or volume mount point"},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY,
       RemovalStep::RemoveEntry, "a read-only junction"},
      {FILE_ATTRIBUTE_REPARSE_POINT, RemovalStep::RemoveEntry, "a file link"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removal_step(entry_facts(c.attributes)), c.step) << c.what;
  }
}

TEST_F(Win32FsTest, BothRemovalsTakeLinksAndReadOnlyEntriesNeverWhatTheyPointTo) {
  const std::string outside = join(root_, "outside");
  ASSERT_TRUE(create_directories(outside).ok());
  ASSERT_TRUE(write_file(join(outside, "precious.txt"), "keep me").ok());
  // The two removals report success differently; lambdas without captures convert to this one
  // pointer type and reduce both to a bool.
  struct Remover {
    const char* name;
    bool (*remove)(const std::string&);
  };
  const Remover removers[] = {
      {"remove_tree", [](const std::string& path) { return remove_tree(path).ok(); }},
      {"remove_tree_sparingly",
       [](const std::string& path) { return remove_tree_sparingly(path); }},
  };
  for (const Remover& remover : removers) {
    SCOPED_TRACE(remover.name);
    // Each removal gets a tree of its own, while `outside` is shared and must survive both.
    const std::string tree = join(root_, std::string("tree-") + remover.name);
    ASSERT_TRUE(create_directories(join(join(tree, "ro"), "inner")).ok());
    const std::string file = join(join(join(tree, "ro"), "inner"), "locked.txt");
    ASSERT_TRUE(write_file(file, "x").ok());
    ASSERT_TRUE(SetFileAttributesW(win32::to_wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    // Read-only on a directory does not stop new entries in it, so the junction can still be made
    // inside.
    ASSERT_TRUE(SetFileAttributesW(win32::to_wide(join(tree, "ro")).c_str(),
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    const bool junction = make_junction(join(join(tree, "ro"), "junction"), outside);
    const auto flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const bool dir_link = CreateSymbolicLinkW(win32::to_wide(join(tree, "dirlink")).c_str(),
                                              win32::to_wide(outside).c_str(), flags) != FALSE;
    // Missing links do not skip this test, because the read-only entries are still worth checking;
    // the note shows how much a run covered.
    std::cout << "[   NOTE   ] links made here: junction " << (junction ? "yes" : "no")
              << ", directory symbolic link " << (dir_link ? "yes" : "no") << "\n";
    EXPECT_TRUE(remover.remove(tree));
    EXPECT_FALSE(may_exist(tree));
    auto kept = read_file(join(outside, "precious.txt"));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), "keep me");
  }
}

TEST_F(Win32FsTest, RemoveTreeTakesAChainDeeperThanAnyPathOnAnyStack) {
  // 400 levels: a path of 800 characters and more, removed with 64 KiB of
  // stack left, which a walk that recursed (near a KiB a level) would
  // overflow. The thread uses up the rest of its stack first: wine gives a
  // thread at least 1 MiB however little it asks for. Deeper chains are the
  // removal benchmark's: under wine, making one is slow.
  const std::string chain = join(root_, "chain");
  ASSERT_TRUE(create_directory(chain).ok());
  auto made = make_chain(chain, 400);
  ASSERT_TRUE(made.ok()) << made.error().describe();
  // Shared with the thread by pointer and living in this test's frame, so the test must not return
  // before the thread has ended; hence the wait without a time limit.
  struct Call {
    const std::string* path;
    Result<void> result;
    bool room = true;       // whether the stack had more than 64 KiB to give up
    bool finished = false;  // the removal returned (wine may end an overflowed thread quietly)
  } call{&chain, {}};
  const auto run = [](void* arg) -> DWORD {
    constexpr ULONG_PTR kLeft = 64 * 1024;
    auto* c = static_cast<Call*>(arg);
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // The stack grows down towards `low`, so the distance from this local to `low` is the room
    // left. With 1,044,480 bytes left, the allocation below takes 978,944 and leaves 65,536.
    const auto here = reinterpret_cast<ULONG_PTR>(&low);
    // Checked first because the subtraction for the allocation is unsigned and would wrap with
    // less room than kLeft.
    c->room = here - low > kLeft;
    if (!c->room) return 0;
    // Taken page by page (the compiler probes it), so the guard page moves
    // down as it would for a deep recursion.
    volatile char* used = static_cast<char*>(__builtin_alloca(here - low - kLeft));
    used[0] = 0;
    c->result = remove_tree(*c->path);
    // Set after the result is stored: `result` starts out as a success, so it counts only once
    // this is true.
    c->finished = true;
    return 0;
  };
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size is what is committed at first, not the
  // limit of the stack, so the thread measures its real limits itself.
  HANDLE thread = CreateThread(nullptr, 256 * 1024, run, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  ASSERT_EQ(code, 0u) << "the removal thread died";
  // Comes before the check of `finished`: a thread that gave up for lack of room also leaves that
  // false, and would be reported as dead.
  ASSERT_TRUE(call.room);
  ASSERT_TRUE(call.finished) << "the removal thread died";
  EXPECT_TRUE(call.result.ok()) << call.result.error().describe();
  EXPECT_FALSE(may_exist(chain));
}

TEST_F(Win32FsTest, LongPathsWork) {
  // Each step adds a separator and 40 characters, so the path ends between 400 and 440, well past
  // MAX_PATH (260), while each added name stays within the limit for one component.
  std::string dir = root_;
  while (dir.size() < 400) dir = join(dir, std::string(40, 'd'));
  ASSERT_TRUE(create_directories(dir).ok());
  const std::string file = join(dir, "file.txt");
  ASSERT_TRUE(write_file(file, "deep").ok());
  auto read = read_file(file);
  ASSERT_TRUE(read.ok()) << read.error().describe();
  EXPECT_EQ(read.value(), "deep");
  auto names = list_directory(dir);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), std::vector<std::string>{"file.txt"});
  // Removes from the first long component down, so the walk itself has to cope with the long
  // paths; the root is left to the fixture.
  ASSERT_TRUE(remove_tree(join(root_, std::string(40, 'd'))).ok());
  EXPECT_FALSE(may_exist(dir));
}

TEST_F(Win32FsTest, PathsConvertBothWays) {
  // Holds UTF-8 sequences of two, three and four bytes. The last needs a surrogate pair in UTF-16,
  // so the listing gives back the same bytes only if both conversions handle pairs.
  const std::string name = "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt";
  ASSERT_TRUE(write_file(join(root_, name), "u").ok());
  auto names = list_directory(root_);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), std::vector<std::string>{name});
  EXPECT_TRUE(known_to_exist(join(root_, name)));
}

TEST_F(Win32FsTest, ReadRegularFilePassesOverDevicesAndPipes) {
  // A pipe server instance with no client yet: opening it as a file must not
  // wait, and what opens is not a file.
  unsigned char r[6];
  ASSERT_TRUE(os_random(r, sizeof r).ok());
  std::wstring pipe_name = L"\\\\.\\pipe\\fdi-read-regular-";
  for (unsigned char b : r) pipe_name += static_cast<wchar_t>(L'a' + b % 26);
  // Outbound for the server means a client may open it for reading. The handle must outlive the
  // loop, since the pipe's name goes away with its last instance.
  Handle server(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                 4096, 0, nullptr));
  ASSERT_TRUE(server.valid()) << GetLastError();
  // For both, the call itself succeeds and the status says the thing is not a regular file; an
  // error would fail the test.
  for (const std::string& other : {std::string("NUL"), win32::to_utf8(pipe_name)}) {
    auto read = read_regular_file(other, 1 << 20);
    ASSERT_TRUE(read.ok()) << other << ": " << read.error().describe();
    EXPECT_EQ(read.value().status, RegularFileRead::Status::NotRegular) << other;
  }
}

TEST(Win32Paths, TextRules) {
  EXPECT_EQ(separator(), '\\');
  // A separator is added only where none ends the first part. A forward slash counts as one and is
  // kept, not rewritten.
  EXPECT_EQ(join("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(join("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(join("C:/a/", "b"), "C:/a/b");
  EXPECT_EQ(parent("C:\\a\\b"), "C:\\a");
  struct Case {
    const char* path;
    bool absolute;
  };
  // "C:x" depends on the current directory of drive C and "\x" on the current drive, so neither is
  // absolute although each has part of a root.
  const Case cases[] = {{"C:\\x", true},        {"c:/x", true}, {"\\\\server\\share", true},
                        {"\\\\?\\C:\\x", true}, {"C:x", false}, {"\\x", false},
                        {"x\\y", false},        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(Win32TempDirectory, IsAnAbsoluteExistingDirectory) {
  auto tmp = temp_directory();
  ASSERT_TRUE(tmp.ok()) << tmp.error().describe();
  EXPECT_TRUE(is_absolute(tmp.value())) << tmp.value();
  const DWORD attrs = GetFileAttributesW(win32::to_wide(tmp.value()).c_str());
  // Must precede the directory test: INVALID_FILE_ATTRIBUTES has all bits set and would pass it.
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attrs & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

}  // namespace
}  // namespace platform::fs
