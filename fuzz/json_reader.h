// A strict JSON reader for the fuzz targets' round-trip checks. It follows
// the rules of the common strict readers: the document is UTF-8, one value
// with optional white space around it; strings hold no raw control
// character (below U+0020); escapes are \" \\ \/ \b \f \n \r \t and \uXXXX,
// a high and a low surrogate escape together making one character.
// Objects keep their members in order; duplicate names are kept too.
#ifndef FUZZ_JSON_READER_H
#define FUZZ_JSON_READER_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz::json {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  std::string text;  // a string's decoded bytes, a number's own text
  bool boolean = false;
  std::vector<Value> items;        // array elements, or an object's member values
  std::vector<std::string> names;  // an object's member names, one per item

  // The member `name` of an object, nullptr when absent.
  const Value* member(std::string_view name) const;
};

struct Options {
  // false: bytes of 0x80 and above inside strings are taken as they are, for
  // text that is not UTF-8 at all.
  bool require_utf8 = true;
};

// The value of `document`, nullopt when it is not one JSON value.
std::optional<Value> parse(std::string_view document, Options options = {});

// The content of the JSON string literal `literal` (quotes included).
std::optional<std::string> parse_string(std::string_view literal, Options options = {});

}  // namespace fuzz::json

#endif  // FUZZ_JSON_READER_H
