// The settings file written into a sandbox home, for any tool path: it must
// parse back as JSON by strict rules and carry the path it was given.
// Escaped style: any path (text that is not UTF-8 cannot make a JSON
// document, so such a path is only required to come back byte for byte).
// Forward-slash style: the paths Windows allows (UTF-8, no '"', no control
// character), which must come back with '/' for '\'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/json_reader.h"
#include "fuzz/utf8_oracle.h"
#include "tests/support/sandbox_home.h"

namespace {

using fuzz::require;
using fuzz::json::Value;

void check_settings(std::string_view path, fdi::SettingsPathStyle style, std::string_view want,
                    bool utf8) {
  const std::string text = fdi::settings_text(path, style);
  const auto doc = fuzz::json::parse(text, fuzz::json::Options{.require_utf8 = utf8});
  require(doc.has_value(), "the settings text parses as JSON");
  require(doc->kind == Value::Kind::Object && doc->names.size() == 2, "two members at the top");
  const Value* env = doc->member("env");
  const Value* hooks = doc->member("hooks");
  require(env != nullptr && env->kind == Value::Kind::Object && env->names.size() == 2,
          "\"env\" holds two variables");
  require(hooks != nullptr && hooks->kind == Value::Kind::Object && hooks->names.empty(),
          "\"hooks\" is empty");
  const Value* ruv = env->member("RUV");
  const Value* live = env->member("LIVE");
  require(ruv != nullptr && ruv->kind == Value::Kind::String && ruv->text == want,
          "RUV is the tool path");
  require(live != nullptr && live->kind == Value::Kind::String &&
              live->text == std::string(want) + " live",
          "LIVE is the tool path and \" live\"");
}

bool windows_path_text(std::string_view path) {
  if (!fuzz::utf8::valid(path)) return false;
  for (const char c : path) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool utf8 = fuzz::utf8::valid(path);
  check_settings(path, fdi::SettingsPathStyle::JsonEscaped, path, utf8);
  if (windows_path_text(path)) {
    std::string slashed(path);
    for (char& c : slashed) {
      if (c == '\\') c = '/';
    }
    check_settings(path, fdi::SettingsPathStyle::ForwardSlashes, slashed, true);
  }
  return 0;
}
