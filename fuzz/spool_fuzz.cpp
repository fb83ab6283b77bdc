// The spool reader on arbitrary database bytes: the input is written as a
// recipient's spool file (with no journal or log beside it from an earlier
// input) and read; whatever the file holds, the reader gives a list of UTF-8
// bodies and nothing else, and the file is left as it was, with nothing
// written beside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/utf8_oracle.h"
#include "platform/fs.h"
#include "tests/support/temp_directory.h"
#include "tests/support/spool.h"

namespace {

constexpr std::string_view kRecipient = "fuzz-agent";

// One tool home for the whole run, removed at exit.
struct Home {
  std::string path;
  std::string tool_home;
  Home() {
    auto base = platform::fs::temp_directory();
    if (!base) fuzz::fail(base.error().describe());
    auto dir = fdi::create_temp_directory(base.value());
    if (!dir) fuzz::fail(dir.error().describe());
    path = dir.value();
    tool_home = platform::fs::join(path, ".qem");
    const std::string spool_dir = platform::fs::parent(fdi::spool_path(tool_home, kRecipient));
    if (auto made = platform::fs::create_directories(spool_dir); !made) {
      fuzz::fail(made.error().describe());
    }
  }
  ~Home() { (void)platform::fs::remove_tree(path); }
};

const Home& home() {
  static const Home instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string db = fdi::spool_path(home().tool_home, kRecipient);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = db + suffix;
    if (platform::fs::may_exist(side)) (void)platform::fs::remove_tree(side);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto written = platform::fs::write_file(db, bytes); !written) {
    fuzz::fail(written.error().describe());
  }
  for (const std::string& body : fdi::read_spool_bodies(home().tool_home, kRecipient).bodies) {
    fuzz::require(fuzz::utf8::valid(body), "every body read is UTF-8");
  }
  auto after = platform::fs::read_file(db);
  fuzz::require(after && after.value() == bytes, "the spool file is unchanged");
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fuzz::require(!platform::fs::may_exist(db + suffix), "nothing is written beside the spool");
  }
  return 0;
}
