// The stand-in's side of a recipient's spool: T/ruvery/{recipient}/spool.db
// with a `messages` table (id INTEGER PRIMARY KEY, body TEXT, delivered INTEGER).
#ifndef STANDIN_SPOOL_WRITER_H
#define STANDIN_SPOOL_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace standin {

// One message row as stored. The body is usually text, but other storage
// classes are written on purpose to exercise readers.
struct SpoolRow {
  struct Null {};
  struct Blob {
    std::string bytes;
  };
  std::optional<std::int64_t> id;  // absent: the next free id
  std::variant<std::string, Null, Blob, std::int64_t> body;
  bool delivered = false;
};

class Spool {
 public:
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&&) = delete;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Opens (creating as needed) the spool of `recipient` under `tool_home`.
  static platform::Result<Spool> open(const std::string& tool_home, std::string_view recipient);

  platform::Result<void> insert(const SpoolRow& row);
  // Runs SQL text that takes no parameters.
  platform::Result<void> exec(const char* sql);

 private:
  explicit Spool(void* db, std::string path) : db_(db), path_(std::move(path)) {}
  void* db_ = nullptr;  // sqlite3*
  std::string path_;
};

// A database at the spool's place that has no `messages` table.
platform::Result<void> write_spool_without_messages(const std::string& tool_home,
                                                    std::string_view recipient);

// Returns once another process holds a lock on the spool at `path` that keeps
// writers out (checked every 50 ms); fails after `limit_ms` without one.
platform::Result<void> await_lock_elsewhere(const std::string& path, long long limit_ms);

// The spool's path for `recipient` under `tool_home`.
std::string spool_file(const std::string& tool_home, std::string_view recipient);

}  // namespace standin

#endif  // STANDIN_SPOOL_WRITER_H
