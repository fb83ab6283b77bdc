/*
 * Checks that undelivered message bodies can be read from a SQLite spool database without changing
 * the files around it. The SpoolTest cases build a spool through TestDb at a path the fixture
 * derives and compare only the bodies that come back. The ReadSpoolBodies cases look at the error
 * as well: a table builds one spool state per row, and a shared loop takes a snapshot, reads,
 * compares bodies and reason, then takes a second snapshot. In several cases the writing
 * connection stays open during the read, so its locks and uncommitted rows matter. The remaining
 * cases pin the wording of the note on a partial read and which bodies count as file_drop events.
 */
#include "tests/support/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/fs.h"
#include "tests/support/file_steps.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;
using Bodies = std::vector<std::string>;

// Runs SQL against a database made for the test.
class TestDb {
 public:
  explicit TestDb(const std::string& path) {
    // sqlite3_open creates a missing file but not missing directories, and a fresh tool home has
    // none.
    make_directories(platform::fs::parent(path));
    // The ASSERT macros return from the enclosing function with a value expression that a
    // constructor cannot have, so a failed open is only recorded here and construction goes on.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  // The object owns its connection; a copy would close the same handle twice.
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so statements prepared
  // through get() have to be finalized before the object goes. Closing also rolls back an open
  // transaction.
  ~TestDb() { sqlite3_close(db_); }

  void exec(const char* sql) {
    // SQLite allocates the text only on an error and the caller must free it; sqlite3_free accepts
    // the null left after a success.
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
    sqlite3_free(message);
  }
  // Inserts a TEXT body made of arbitrary bytes.
  void insert_text(std::int64_t id, std::string_view bytes, int delivered) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO messages (id, body, delivered) VALUES (?, ?, ?)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // Bind parameters count from 1, unlike result columns, which count from 0.
    sqlite3_bind_int64(stmt, 1, id);
    // The explicit length lets bytes that are not valid UTF-8, or a NUL, go in as they are, since
    // SQLite does not check them. SQLITE_TRANSIENT makes it take its own copy, so the view need
    // not outlive the call. An empty literal has a non-null pointer and is therefore stored as
    // empty text, not as NULL.
    sqlite3_bind_text(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, delivered);
    // An insert yields no rows, so success is SQLITE_DONE. A non-fatal check lets the finalize
    // below run even after a failure.
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The TEXT declaration gives body text affinity: a number stored there turns into text, which is
// why the test of non-text rows makes its own table.
constexpr const char* kSchema =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER)";

class SpoolTest : public ::testing::Test {
 protected:
  // Only computes the name. Nothing exists there until a test creates it, which the missing-spool
  // case relies on.
  std::string tool_home() const { return join(dir_.path(), ".qem"); }
  std::string spool() const { return spool_path(tool_home(), "a-psyche"); }
  // Drops the error, so tests using this cannot tell an empty spool from a failed read; the
  // ReadSpoolBodies table checks that difference.
  Bodies read() const { return read_spool_bodies(tool_home(), "a-psyche").bodies; }

  testing::TestDir dir_;
};

TEST_F(SpoolTest, PathIsToolHomeRuveryRecipientSpoolDb) {
  EXPECT_EQ(spool(), join(join(join(tool_home(), "ruvery"), "a-psyche"), "spool.db"));
}

TEST_F(SpoolTest, MissingSpoolGivesNothingAndCreatesNothing) {
  EXPECT_EQ(read(), Bodies{});
  EXPECT_FALSE(may_exist(tool_home()));
  // With the directory present, an open with SQLite's default flags would create an empty
  // spool.db. The first half cannot catch that, because there such an open would fail on the
  // missing parent.
  make_directories(join(join(tool_home(), "ruvery"), "a-psyche"));
  EXPECT_EQ(read(), Bodies{});
  EXPECT_FALSE(may_exist(spool()));
}

TEST_F(SpoolTest, UndeliveredTextBodiesInIdOrder) {
  TestDb db(spool());
  db.exec(kSchema);
  // Ids go in as 3, 1, 2, so insertion order would give a different list from id order. Row 4 is
  // left out as delivered, while row 5 shows that an empty body still counts as a body.
  db.insert_text(3, "third", 0);
  db.insert_text(1, "first \"quoted\"\nline", 0);
  db.insert_text(2, "second", 0);
  db.insert_text(4, "delivered", 1);
  db.insert_text(5, "", 0);
  EXPECT_EQ(read(), (Bodies{"first \"quoted\"\nline", "second", "third", ""}));
}

TEST_F(SpoolTest, RowsThatAreNotUtf8TextAreLeftOut) {
  TestDb db(spool());
  // No declared type, so numbers stay numbers instead of turning into text.
  db.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, body, delivered INTEGER)");
  db.insert_text(1, "one", 0);
  // This row and the next three cover SQLite's other storage classes: NULL, blob, integer and
  // real.
  db.exec("INSERT INTO messages VALUES (2, NULL, 0)");
  db.exec("INSERT INTO messages VALUES (3, X'00FF', 0)");
  db.exec("INSERT INTO messages VALUES (4, 42, 0)");
  db.exec("INSERT INTO messages VALUES (5, 2.5, 0)");
  // The byte FF cannot occur in UTF-8. The space after it also ends the hex escape, which would
  // otherwise swallow the b of the next word as a digit.
  db.insert_text(6, "bad \xFF byte", 0);
  // E2 9C 93 is one valid three-byte character, so the filter must accept more than plain ASCII.
  db.insert_text(7, "seven \xE2\x9C\x93", 0);
  EXPECT_EQ(read(), (Bodies{"one", "seven \xE2\x9C\x93"}));
}

TEST_F(SpoolTest, AllDeliveredGivesNothing) {
  TestDb db(spool());
  db.exec(kSchema);
  db.insert_text(1, R"(<event type="file_drop" kind="commune"/>)", 1);
  EXPECT_EQ(read(), Bodies{});
}

TEST_F(SpoolTest, UnreadableDatabasesGiveNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  // Where a table can be made, it holds an undelivered-looking row, so a reader that guessed at
  // another table or ignored the missing column would return it.
  const Case cases[] = {
      {"no messages table",
       [](const std::string& path) {
         TestDb db(path);
         db.exec("CREATE TABLE outbox (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER)");
         db.exec("INSERT INTO outbox VALUES (1, 'hidden', 0)");
       }},
      {"no delivered column",
       [](const std::string& path) {
         TestDb db(path);
         db.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT)");
         db.exec("INSERT INTO messages VALUES (1, 'hidden')");
       }},
      {"not a database",
       [](const std::string& path) {
         make_directories(platform::fs::parent(path));
         // 4096 bytes are more than the 100-byte header of a SQLite database, so the content is
         // refused and not the length.
         write_whole_file(path, std::string(4096, 'x'));
       }},
      {"a directory in its place", [](const std::string& path) { make_directories(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory per case keeps one case's files from being found by the next.
    testing::TestDir dir;
    const std::string tool_home = join(dir.path(), ".qem");
    c.make(spool_path(tool_home, "r"));
    EXPECT_EQ(read_spool_bodies(tool_home, "r").bodies, Bodies{});
  }
}

TEST_F(SpoolTest, ReadingChangesNothing) {
  TestDb db(spool());
  db.exec(kSchema);
  db.insert_text(1, "kept", 0);
  EXPECT_EQ(read(), Bodies{"kept"});
  // A reader that marked rows as delivered would return nothing the second time.
  EXPECT_EQ(read(), Bodies{"kept"});
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT delivered FROM messages WHERE id = 1", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Asked through the writing connection, which was open throughout, so the stored flag itself is
  // checked and not just the reader's view of it.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  sqlite3_finalize(stmt);
}

TEST_F(SpoolTest, ALockedDatabaseIsWaitedForThenGivesUpEmpty) {
  TestDb db(spool());
  db.exec(kSchema);
  db.insert_text(1, "body", 0);
  // An exclusive lock held past the 5 s busy timeout.
  db.exec("BEGIN EXCLUSIVE");
  // In the default rollback-journal mode an exclusive lock shuts out readers too, so even row 1,
  // committed earlier, cannot be read until the COMMIT.
  db.exec("INSERT INTO messages VALUES (2, 'uncommitted', 0)");
  EXPECT_EQ(read(), Bodies{});
  db.exec("COMMIT");
  // The same rows become readable once the lock is gone, so a read that gave up has no lasting
  // effect on later ones.
  EXPECT_EQ(read(), (Bodies{"body", "uncommitted"}));
}

// Every file in `dirs` (not below), by path, with its size and hash: what the
// read must leave as it was.
using Files = std::map<std::string, std::string>;
Files snapshot(const std::vector<std::string>& dirs) {
  Files files;
  for (const std::string& dir : dirs) {
    auto names = platform::fs::list_directory(dir);
    // A missing directory adds no entries. In the "no spool" row the spool's parent does not
    // exist, and its part of the map is empty.
    if (!names) continue;
    for (const std::string& name : names.value()) {
      const std::string path = join(dir, name);
      auto bytes = platform::fs::read_file(path);
      // An entry that cannot be read still gets a key, so its appearing or vanishing changes the
      // map.
      files[path] = bytes ? std::to_string(bytes.value().size()) + " bytes, hash " +
                                std::to_string(std::hash<std::string>{}(bytes.value()))
                          : "(unreadable)";
    }
  }
  return files;
}

// A WAL database whose last two commits are still frames in its -wal, as a
// tool that ended without a checkpoint leaves it.
void make_wal_with_frames(const std::string& path) {
  TestDb db(path);
  db.exec("PRAGMA journal_mode=WAL");
  // Stops SQLite from folding the log into the database by itself once it grows; from here on,
  // only the explicit checkpoint below does so.
  db.exec("PRAGMA wal_autocheckpoint=0");
  db.exec(kSchema);
  db.insert_text(1, "checkpointed", 0);
  // Moves the schema and row 1 into the database file and empties the log, so rows 2 and 3 exist
  // only in the -wal. A reader that ignored the log would return just "checkpointed".
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.insert_text(2, "in the log", 0);
  db.insert_text(3, "last commit", 0);
  // Closing the last connection normally checkpoints and deletes the -wal. This has to be set
  // before db goes out of scope, or no frames would be left.
  ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
}

void copy_file(const std::string& from, const std::string& to) {
  auto bytes = platform::fs::read_file(from);
  // A failed ASSERT returns from this helper only; the calling function carries on.
  ASSERT_TRUE(bytes) << bytes.error().describe();
  write_whole_file(to, bytes.value());
}

// What a row leaves beside the spool while it is read: a connection that holds
// a lock, for one.
using KeepAlive = std::shared_ptr<void>;

// One spool state and what a read of it must give. The loop holds what make returns until the row
// is finished; a null pointer means nothing has to stay open. A shared_ptr to void still runs the
// destructor of the object it was made from, so a held TestDb is closed properly.
struct ReadRow {
  const char* what;
  // Makes the spool at `spool`; `outside` is a directory outside the home.
  std::function<KeepAlive(const std::string& spool, const std::string& outside)> make;
  // Can be non-empty together with a reason: bodies read before a failing step are kept.
  Bodies bodies;
  std::string reason;  // empty: read in full
};

const Bodies kWalBodies{"checkpointed", "in the log", "last commit"};
// What reading a directory as a database ends on.
#ifdef _WIN32
constexpr const char* kDirectoryReason =
    "unable to open database file (SQLITE_CANTOPEN_ISDIR, 526)";
#else
// Extended SQLite codes carry the primary code in the low byte: 266 is 10 (SQLITE_IOERR) plus 1
// times 256, and the Windows 526 is 14 (SQLITE_CANTOPEN) plus 2 times 256.
constexpr const char* kDirectoryReason = "disk I/O error (SQLITE_IOERR_READ, 266)";
#endif

TEST(ReadSpoolBodies, LeavesEveryFileAsItWasAndSaysWhyItStopped) {
  const ReadRow rows[] = {
      {"no spool", [](const std::string&, const std::string&) { return KeepAlive{}; }, {}, ""},
      {"no undelivered rows",
       [](const std::string& spool, const std::string&) {
         TestDb db(spool);
         db.exec(kSchema);
         db.insert_text(1, "delivered", 1);
         return KeepAlive{};
       },
       {},
       ""},
      {"WAL frames not yet checkpointed",
       [](const std::string& spool, const std::string&) {
         make_wal_with_frames(spool);
         // Guards the setup: had the log been folded in on close, the row would pass without
         // reading any frames.
         EXPECT_TRUE(may_exist(spool + "-wal"));
         return KeepAlive{};
       },
       kWalBodies, ""},
      {"WAL database at rest",
       [](const std::string& spool, const std::string&) {
         {
           TestDb db(spool);
           db.exec("PRAGMA journal_mode=WAL");
           db.exec(kSchema);
           db.insert_text(1, "at rest", 0);
         }
         // The last close has removed the log, but the file header still says WAL. An ordinary
         // open for reading could create -wal and -shm files beside it, which the second snapshot
         // would show.
         EXPECT_FALSE(may_exist(spool + "-wal"));
         return KeepAlive{};
       },
       {"at rest"},
       ""},
      {"hot journal",
       [](const std::string& spool, const std::string& outside) {
         // A transaction that spilled into the database file, caught with its
         // journal before it ended: the pair a crashed writer leaves.
         const std::string scratch = join(outside, "scratch");
         make_directories(scratch);
         const std::string db_path = join(scratch, "spool.db");
         {
           // Closed at the end of this block, before the scratch directory is removed, because
           // Windows does not delete files SQLite holds open.
           TestDb db(db_path);
           db.exec(kSchema);
           db.insert_text(1, "committed", 0);
           // With room for about one page, SQLite has to write changed pages into the database
           // file before the transaction ends, and must save their old content in the journal
           // first.
           db.exec("PRAGMA cache_size=1");
           db.exec("BEGIN");
           // Rows 2 to 399 are 398 bodies of 200 bytes, 79,600 bytes in all, far more than the
           // cache holds.
           for (std::int64_t id = 2; id < 400; ++id) db.insert_text(id, std::string(200, 'x'), 0);
           make_directories(platform::fs::parent(spool));
           copy_file(db_path, spool);
           // Both copies are taken before the ROLLBACK, which restores the database and deletes
           // its journal. SQLite finds a journal by name, so the copy must be called after the new
           // database file. Applied to the copied file, the journal leaves only row 1.
           copy_file(db_path + "-journal", spool + "-journal");
           db.exec("ROLLBACK");
         }
         (void)platform::fs::remove_tree(scratch);
         return KeepAlive{};
       },
       {"committed"},
       ""},
#ifndef _WIN32
      {"spool.db a link to a WAL database outside the home",
       [](const std::string& spool, const std::string& outside) {
         const std::string target = join(outside, "elsewhere.db");
         // SQLite keeps the log beside the link's target, so a reader looking for it beside the
         // link would miss rows 2 and 3. The target's directory is watched too, so files left
         // there are noticed.
         make_wal_with_frames(target);
         make_directories(platform::fs::parent(spool));
         std::filesystem::create_symlink(target, spool);
         return KeepAlive{};
       },
       kWalBodies, ""},
#endif
      {"a directory in its place",
       [](const std::string& spool, const std::string&) {
         make_directories(spool);
         return KeepAlive{};
       },
       {},
       kDirectoryReason},
      {"an empty database file beside a journal",
       [](const std::string& spool, const std::string&) {
         make_directories(platform::fs::parent(spool));
         // SQLite takes a zero-length file for a valid database without tables, hence the missing
         // table as the reason.
         write_whole_file(spool, "");
         // SQLite treats a journal beside an empty database as a leftover and may delete it; the
         // snapshots show whether it survived.
         write_whole_file(spool + "-journal", std::string(512, 'j'));
         return KeepAlive{};
       },
       {},
       "no such table: messages (SQLITE_ERROR, 1)"},
      {"locked past the busy timeout by a second connection",
       [](const std::string& spool, const std::string&) {
         auto holder = std::make_shared<TestDb>(spool);
         holder->exec(kSchema);
         holder->insert_text(1, "committed", 0);
         holder->exec("BEGIN EXCLUSIVE");
         holder->insert_text(2, "uncommitted", 0);
         // The read happens after this function returns, so the connection and its lock must
         // outlive it. The open transaction is rolled back when the loop lets go of the pointer.
         return KeepAlive(holder);
       },
       {},
       "database is locked (SQLITE_BUSY, 5)"},
      {"not a database",
       [](const std::string& spool, const std::string&) {
         make_directories(platform::fs::parent(spool));
         write_whole_file(spool, std::string(4096, 'x'));
         return KeepAlive{};
       },
       {},
       "file is not a database (SQLITE_NOTADB, 26)"},
      {"no messages table",
       [](const std::string& spool, const std::string&) {
         TestDb db(spool);
         db.exec("CREATE TABLE outbox (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER)");
         return KeepAlive{};
       },
       {},
       "no such table: messages (SQLITE_ERROR, 1)"},
      {"no delivered column",
       [](const std::string& spool, const std::string&) {
         TestDb db(spool);
         db.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT)");
         db.exec("INSERT INTO messages VALUES (1, 'hidden')");
         return KeepAlive{};
       },
       {},
       "no such column: delivered (SQLITE_ERROR, 1)"},
      {"a step that fails part-way",
       [](const std::string& spool, const std::string&) {
         // The third row's body cannot be computed, so its step fails.
         TestDb db(spool);
         db.exec("CREATE TABLE raw (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER)");
         db.exec(
             "INSERT INTO raw VALUES (1, 'one', 0), (2, 'two', 0), (3, 'three', 0), "
             "(4, 'four', 0)");
         // The sum is the smallest 64-bit integer, whose absolute value does not fit, so abs
         // raises an overflow for id 3 alone. Rows 1 and 2 have been returned by then and row 4 is
         // not reached, which gives two bodies and "after 2 rows".
         db.exec(
             "CREATE VIEW messages AS SELECT id, CASE WHEN id = 3 THEN "
             "abs(-9223372036854775807 - 1) ELSE body END AS body, delivered FROM raw");
         return KeepAlive{};
       },
       {"one", "two"},
       "integer overflow (SQLITE_ERROR, 1) after 2 rows"},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.what);
    testing::TestDir home;
    testing::TestDir outside;
    const std::string tool_home = join(home.path(), ".qem");
    const std::string spool = spool_path(tool_home, "r");
    // Declared after the two directories and so destroyed before them: a held connection closes
    // before its files are removed.
    KeepAlive kept = row.make(spool, outside.path());
    const std::vector<std::string> watched{platform::fs::parent(spool), outside.path()};
    // Taken after make, so the files of the setup belong to the baseline.
    const Files before = snapshot(watched);
    const auto home_before = platform::fs::list_directory(home.path());

    const SpoolRead read = read_spool_bodies(tool_home, "r");

    EXPECT_EQ(read.bodies, row.bodies);
    // No error compares as an empty string, so a row with an empty reason fails if the read
    // reports one.
    EXPECT_EQ(read.error ? read.error->describe() : "", row.reason);
    const Files after = snapshot(watched);
    EXPECT_EQ(after, before);
    // Nothing is left beside the tool home either (the private copy is gone).
    const auto home_after = platform::fs::list_directory(home.path());
    ASSERT_TRUE(home_before && home_after);
    // Compared as sets because a directory listing has no fixed order.
    EXPECT_EQ(std::set<std::string>(home_after.value().begin(), home_after.value().end()),
              std::set<std::string>(home_before.value().begin(), home_before.value().end()));
  }
}

TEST(ReadSpoolBodies, ShortOfMemorySaysSo) {
  // The heap limit below works only while SQLite counts its memory, which some
  // builds turn off by default; the setting takes effect on initialisation.
  ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
  // sqlite3_config answers SQLITE_MISUSE while the library is initialised, so the shutdown must
  // come first, and no connection may be open across it.
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1), SQLITE_OK);
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  testing::TestDir dir;
  const std::string tool_home = join(dir.path(), ".qem");
  {
    TestDb db(spool_path(tool_home, "r"));
    db.exec(kSchema);
    db.insert_text(1, "body", 0);
  }
  // SQLite's own allocations fail past this limit, the suite's do not.
  const sqlite3_int64 previous = sqlite3_hard_heap_limit64(1);
  const SpoolRead read = read_spool_bodies(tool_home, "r");
  // The limit holds for the whole process. It is put back before the checks, since a failed ASSERT
  // would return and leave later tests without memory.
  sqlite3_hard_heap_limit64(previous);
  EXPECT_EQ(read.bodies, Bodies{});
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->describe(), "out of memory (SQLITE_NOMEM, 7)");
}

TEST(ReadSpoolBodies, TheNoteNamesThePathAndTheReason) {
  SpoolRead read;
  read.bodies = {"kept"};
  // Bodies alone make no note; only an error does.
  EXPECT_EQ(incomplete_read_note("/h/spool.db", read), "");
  read.error = SpoolReadError{5, "database is locked", std::nullopt};
  EXPECT_EQ(incomplete_read_note("/h/spool.db", read),
            "note: the spool was not read in full: /h/spool.db: database is locked (SQLITE_BUSY, "
            "5)\n");
  // The third field is the number of rows read before the failure. One gives the singular "row",
  // and the absent value above leaves the phrase out.
  read.error = SpoolReadError{266, "disk I/O error", 1};
  EXPECT_EQ(incomplete_read_note("p", read),
            "note: the spool was not read in full: p: disk I/O error (SQLITE_IOERR_READ, 266) "
            "after 1 row\n");
  // With code 0 the message stands alone, without a code name in brackets.
  read.error = SpoolReadError{0, "make a private copy of the spool: no room", std::nullopt};
  EXPECT_EQ(incomplete_read_note("p", read),
            "note: the spool was not read in full: p: make a private copy of the spool: no room\n");
}

TEST(IsFileDropEvent, Table) {
  struct Case {
    std::string_view body;
    std::string_view kind;
    bool expected;
  };
  // Both attributes must appear, in either order and anywhere in the body, with exact case and
  // double quotes. These are raw strings, so a backslash is a character of its own: the body with
  // a backslash before each quote of file_drop does not match.
  const Case cases[] = {
      {R"(<event type="file_drop" kind="commune">x</event>)", "commune", true},
      {R"(<event type="file_drop" kind="commune">x</event>)", "signoff", false},
      {R"(kind="signoff" then later type="file_drop")", "signoff", true},
      {R"(pre type="file_drop"\n between kind="commune" post)", "commune", true},
      {R"(kind="commune" only)", "commune", false},
      {R"(type="file_drop" only)", "commune", false},
      {R"(type=\"file_drop\" kind="commune")", "commune", false},
      {R"(Type="file_drop" kind="commune")", "commune", false},
      {R"(type="file_drop" kind="Commune")", "commune", false},
      {R"(type="file_drop" kind='commune')", "commune", false},
      {"", "commune", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(is_file_drop_event(c.body, c.kind), c.expected);
  }
}

}  // namespace
}  // namespace fdi
