#include "tests/support/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
    make_directories(platform::fs::parent(path));
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;
  ~TestDb() { sqlite3_close(db_); }

  void exec(const char* sql) {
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
    sqlite3_bind_int64(stmt, 1, id);
    sqlite3_bind_text(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, delivered);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

constexpr const char* kSchema =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER)";

class SpoolTest : public ::testing::Test {
 protected:
  std::string tool_home() const { return join(dir_.path(), ".qem"); }
  std::string spool() const { return spool_path(tool_home(), "a-psyche"); }
  Bodies read() const { return read_spool_bodies(tool_home(), "a-psyche"); }

  testing::TestDir dir_;
};

TEST_F(SpoolTest, PathIsToolHomeRuveryRecipientSpoolDb) {
  EXPECT_EQ(spool(), join(join(join(tool_home(), "ruvery"), "a-psyche"), "spool.db"));
}

TEST_F(SpoolTest, MissingSpoolGivesNothingAndCreatesNothing) {
  EXPECT_EQ(read(), Bodies{});
  EXPECT_FALSE(path_exists(tool_home()));
  make_directories(join(join(tool_home(), "ruvery"), "a-psyche"));
  EXPECT_EQ(read(), Bodies{});
  EXPECT_FALSE(path_exists(spool()));
}

TEST_F(SpoolTest, UndeliveredTextBodiesInIdOrder) {
  TestDb db(spool());
  db.exec(kSchema);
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
  db.exec("INSERT INTO messages VALUES (2, NULL, 0)");
  db.exec("INSERT INTO messages VALUES (3, X'00FF', 0)");
  db.exec("INSERT INTO messages VALUES (4, 42, 0)");
  db.exec("INSERT INTO messages VALUES (5, 2.5, 0)");
  db.insert_text(6, "bad \xFF byte", 0);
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
         write_whole_file(path, std::string(4096, 'x'));
       }},
      {"a directory in its place", [](const std::string& path) { make_directories(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestDir dir;
    const std::string tool_home = join(dir.path(), ".qem");
    c.make(spool_path(tool_home, "r"));
    EXPECT_EQ(read_spool_bodies(tool_home, "r"), Bodies{});
  }
}

TEST_F(SpoolTest, ReadingChangesNothing) {
  TestDb db(spool());
  db.exec(kSchema);
  db.insert_text(1, "kept", 0);
  EXPECT_EQ(read(), Bodies{"kept"});
  EXPECT_EQ(read(), Bodies{"kept"});
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT delivered FROM messages WHERE id = 1", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  sqlite3_finalize(stmt);
}

TEST_F(SpoolTest, ALockedDatabaseIsWaitedForThenGivesUpEmpty) {
  TestDb db(spool());
  db.exec(kSchema);
  db.insert_text(1, "body", 0);
  // An exclusive lock held past the 5 s busy timeout.
  db.exec("BEGIN EXCLUSIVE");
  db.exec("INSERT INTO messages VALUES (2, 'uncommitted', 0)");
  EXPECT_EQ(read(), Bodies{});
  db.exec("COMMIT");
  EXPECT_EQ(read(), (Bodies{"body", "uncommitted"}));
}

TEST(IsFileDropEvent, Table) {
  struct Case {
    std::string_view body;
    std::string_view kind;
    bool expected;
  };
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
