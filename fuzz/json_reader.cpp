/*
 * Parses a JSON text by recursive descent in one forward pass and builds a tree of values, giving
 * nullopt at the first broken rule. The two free functions at the end are the way in: each text
 * gets a fresh reader, whose methods share one position that only moves forward. Every step
 * reports success as a bool, and a failure is passed straight up, so half-filled output never
 * reaches the caller.
 */
#include "fuzz/json_reader.h"

#include <cstdint>

#include "fuzz/utf8_oracle.h"

namespace fuzz::json {
namespace {

// Deep enough for any document the targets build; deeper input is refused
// rather than recursed into.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  Reader(std::string_view text, Options options) : s_(text), options_(options) {}

  std::optional<Value> document() {
    // Checked once for the whole text, which lets string() copy bytes of 0x80 and above without
    // looking at them.
    if (options_.require_utf8 && !utf8::valid(s_)) return std::nullopt;
    Value v;
    space();
    if (!value(v, 0)) return std::nullopt;
    space();
    // Anything left after the value refuses the document: "1 2" stops here at the 2.
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      // Unsigned, because where char is signed a byte such as 0xC3 would be negative and fail the
      // control character test below.
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (!escape(out)) return false;
    }
    return false;
  }

 private:
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // substr shortens itself near the end of the text, so a cut-off word compares unequal; it
    // cannot throw, as pos_ never passes the size.
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  void space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t v = 0;
    if (!hex4(v)) return false;
    if (v >= 0xD800 && v <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      return false;  // a low surrogate alone is no character
    }
    utf8::append(out, static_cast<char32_t>(v));
    return true;
  }

  bool number(Value& v) {
    const std::size_t start = pos_;
    eat('-');
    // A leading zero takes no digits after it, so "01" ends at the 0 and the caller then refuses
    // the 1.
    if (eat('0')) {
    } else if (pos_ < s_.size() && s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      return false;
    }
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    v.kind = Value::Kind::Number;
    // Kept as written and never converted, so no number is too large or loses precision.
    v.text = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  bool value(Value& v, int depth) {
    // The outermost value has depth 0, so a value inside 64 containers is still read and one
    // inside 65 is refused.
    if (depth > kMaxDepth || pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '{': return object(v, depth);
      case '[': return array(v, depth);
      case '"': v.kind = Value::Kind::String; return string(v.text);
      case 't':
        v.kind = Value::Kind::Bool;
        v.boolean = true;
        return word("true");
      case 'f': v.kind = Value::Kind::Bool; return word("false");
      case 'n': v.kind = Value::Kind::Null; return word("null");
      default: return number(v);
    }
  }

  bool array(Value& v, int depth) {
    v.kind = Value::Kind::Array;
    eat('[');
    space();
    if (eat(']')) return true;
    for (;;) {
      Value item;
      space();
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      space();
      if (eat(']')) return true;
      // After a comma the loop demands another value, so "[1,]" fails.
      if (!eat(',')) return false;
    }
  }

  bool object(Value& v, int depth) {
    v.kind = Value::Kind::Object;
    eat('{');
    space();
    if (eat('}')) return true;
    for (;;) {
      std::string name;
      Value member;
      space();
      if (!string(name)) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!value(member, depth + 1)) return false;
      // Name and value are added together, only once both are read, so equal indexes belong
      // together; member() relies on that.
      v.names.push_back(std::move(name));
      v.items.push_back(std::move(member));
      space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  std::string_view s_;
  Options options_;
  std::size_t pos_ = 0;
};

}  // namespace

const Value* Value::member(std::string_view name) const {
  for (std::size_t i = 0; i < names.size() && i < items.size(); ++i) {
    // With duplicate names the first one wins.
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

std::optional<Value> parse(std::string_view document, Options options) {
  return Reader(document, options).document();
}

std::optional<std::string> parse_string(std::string_view literal, Options options) {
  // Goes through the whole document parser, so white space around the literal is accepted.
  std::optional<Value> v = parse(literal, options);
  if (!v || v->kind != Value::Kind::String) return std::nullopt;
  return std::move(v->text);
}

}  // namespace fuzz::json
