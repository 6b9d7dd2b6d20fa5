/*
 * Implements a pull-style JSON reader over the buffer [begin_, end_) with a cursor p_. Typed
 * read_* calls check the kind of the next value, consume it, and return false once an error has
 * been recorded. Objects and arrays are walked by begin_object/next_key and
 * begin_array/next_element, which share depth_ and first_ to enforce nesting limits and comma
 * placement. Only the first failure is kept: fail_at stores its offset and text, context entries
 * accumulate a path, and error_text renders it all with a line and column. mark/reset and
 * describe_value rewind the cursor, and read_json builds a whole nlohmann::json tree from the same
 * primitives.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ombrix::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_value_start(char c) {
  return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || is_digit(c);
}

// Eight bytes at once: true when none is '"', '\\', a control byte or non-ASCII.
inline bool plain8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  std::uint64_t quote = has_zero(v ^ (ones * '"'));
  std::uint64_t slash = has_zero(v ^ (ones * '\\'));
  std::uint64_t ctrl = (v - ones * 0x20) & ~v & highs;  // bytes below 0x20
  std::uint64_t high = v & highs;
  return (quote | slash | ctrl | high) == 0;
}

// The caller supplies a valid scalar value; surrogates are rejected earlier in scan_string. For
// example, U+1F600 takes the four-byte branch.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted(std::string_view s) {
  std::string out = "`";
  out.append(s);
  out.push_back('`');
  return out;
}

template <class F>
bool parse_float(const char* first, const char* last, F& out) {
  auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec == std::errc()) return ptr == last;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or the nearest subnormal); overflow is refused.
    double d = std::strtod(std::string(first, last).c_str(), nullptr);
    if (std::isfinite(d) && std::fabs(d) < 1.0) {
      out = static_cast<F>(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors.

bool Reader::fail_at(std::size_t at, std::string description) {
  // Only the first failure is recorded; later calls leave its offset and text alone but still
  // return false, so callers can write `return fail...`.
  if (failed_) return false;
  failed_ = true;
  error_offset_ = at;
  error_description_ = std::move(description);
  return false;
}

void Reader::add_context_field(std::string_view name) { error_path_.emplace_back(name); }

void Reader::add_context_index(std::size_t index) {
  error_path_.push_back("[" + std::to_string(index) + "]");
}

std::string Reader::error_text() const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t limit = std::min<std::size_t>(error_offset_, static_cast<std::size_t>(end_ - begin_));
  for (std::size_t i = 0; i < limit; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = limit - line_start + 1;
  std::string text = error_description_;
  if (!error_path_.empty()) {
    std::string path;
    for (auto it = error_path_.rbegin(); it != error_path_.rend(); ++it) {
      if (!path.empty() && (*it)[0] != '[') path.push_back('.');
      path += *it;
    }
    text += " in `" + path + "`";
  }
  text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return text;
}

Error Reader::error() const { return Error::json(error_text()); }

// Restores the cursor, the nesting depth and the comma state together, and forgets any recorded
// error so that parsing can resume from the mark.
void Reader::reset(const Mark& m) {
  p_ = m.p;
  depth_ = m.depth;
  first_ = m.first;
  failed_ = false;
  error_description_.clear();
  error_path_.clear();
}

bool Reader::expect_value_start() {
  char c = peek();
  if (p_ >= end_) return fail("EOF while parsing a value");
  if (!is_value_start(c)) return fail("expected value");
  return true;
}

// Scans the value only to name it, then rewinds. An error caused by that scan is cleared, but an
// error present beforehand is kept, because fail_at does not overwrite it. A long string is cut at
// 64 bytes, stepping back past continuation bytes so that no UTF-8 character is split.
std::string Reader::describe_value() {
  const Mark m = mark();
  const bool was_failed = failed_;
  std::string out;
  char c = peek();
  if (c == 'n') {
    out = "null";
  } else if (c == 't') {
    out = "boolean `true`";
  } else if (c == 'f') {
    out = "boolean `false`";
  } else if (c == '[') {
    out = "sequence";
  } else if (c == '{') {
    out = "map";
  } else if (c == '"') {
    std::string s;
    if (scan_string(&s, nullptr)) {
      if (s.size() > 64) {
        std::size_t cut = 64;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
        s += "...";
      }
      out = "string \"" + s + "\"";
    } else {
      out = "string";
    }
  } else {
    std::size_t start = 0;
    bool is_integer = false;
    if (parse_number_token(start, is_integer)) {
      std::string_view text(begin_ + start, offset() - start);
      out = (is_integer ? "integer " : "floating point ") + quoted(text);
    } else {
      out = "number";
    }
  }
  p_ = m.p;
  depth_ = m.depth;
  first_ = m.first;
  if (!was_failed) {
    failed_ = false;
    error_description_.clear();
    error_path_.clear();
  }
  return out;
}

// Whether the literal starting at p_ ("null", "true", "false") is spelled out in full.
bool Reader::literal_follows() const {
  std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
  return rest.starts_with("null") || rest.starts_with("true") || rest.starts_with("false");
}

bool Reader::invalid_type(std::string_view expected) {
  if (!expect_value_start()) return false;
  // A truncated literal such as "tru" is reported as a malformed token, not as a value of the
  // wrong type.
  if ((*p_ == 'n' || *p_ == 't' || *p_ == 'f') && !literal_follows()) return fail("expected ident");
  std::size_t at = offset();
  std::string found = describe_value();
  return fail_at(at, "invalid type: " + found + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------------------------------------
// Strings.

// p_ is at the opening quote. Decodes into `out` (when given), or gives a view of the text in
// `view` (decoding into key_buf_ only when escapes occur). With neither, checks and skips.
bool Reader::scan_string(std::string* out, std::string_view* view) {
  ++p_;  // opening quote
  const char* start = p_;
  // Fast path: no escapes.
  for (;;) {
    while (end_ - p_ >= 8 && plain8(p_)) p_ += 8;
    if (p_ >= end_) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (out) out->assign(start, p_);
      if (view) *view = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      ++p_;
      continue;
    }
    // The length of the UTF-8 sequence at p_, bounded by end_, is stepped over whole; a result of
    // 0 marks an invalid sequence.
    std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return fail("invalid unicode code point");
    p_ += n;
  }
  // Slow path: escapes present.
  std::string* dst = out ? out : &key_buf_;
  // Text already scanned contains no escapes, so it is copied as it stands before decoding
  // continues byte by byte.
  dst->assign(start, p_);
  for (;;) {
    if (p_ >= end_) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      if (view) *view = *dst;
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (p_ >= end_) return fail("EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"': dst->push_back('"'); break;
        case '\\': dst->push_back('\\'); break;
        case '/': dst->push_back('/'); break;
        case 'b': dst->push_back('\b'); break;
        case 'f': dst->push_back('\f'); break;
        case 'n': dst->push_back('\n'); break;
        case 'r': dst->push_back('\r'); break;
        case 't': dst->push_back('\t'); break;
        case 'u': {
          auto hex4 = [&](std::uint32_t& v) {
            if (end_ - p_ < 4) return fail("EOF while parsing a string");
            v = 0;
            for (int i = 0; i < 4; ++i) {
              int h = hex_value(p_[i]);
              if (h < 0) return fail("invalid escape");
              v = v * 16 + static_cast<std::uint32_t>(h);
            }
            p_ += 4;
            return true;
          };
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return fail("lone leading surrogate in hex escape");
            }
            p_ += 2;
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(*dst, cp);
          break;
        }
        default:
          // Steps back so that p_ rests on the character after the backslash when the failure is
          // recorded.
          --p_;
          return fail("invalid escape");
      }
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      dst->push_back(static_cast<char>(c));
      ++p_;
      continue;
    }
    std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return fail("invalid unicode code point");
    dst->append(p_, n);
    p_ += n;
  }
}

bool Reader::read_string(std::string& out) {
  if (peek() != '"') return invalid_type("a string");
  return scan_string(&out, nullptr);
}

bool Reader::read_bool(bool& out) {
  char c = peek();
  // Both literals must be complete. Anything else, including "tru", goes to invalid_type for the
  // message.
  if (c == 't' && end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    out = false;
    return true;
  }
  return invalid_type("a boolean");
}

// ---------------------------------------------------------------------------------------------
// Numbers.

// p_ is at '-' or a digit. Consumes the number token; `start` is its offset.
bool Reader::parse_number_token(std::size_t& start, bool& is_integer) {
  start = offset();
  is_integer = true;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_) return fail("EOF while parsing a value");
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    is_integer = false;
    ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return fail(p_ >= end_ ? "EOF while parsing a value" : "invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return fail(p_ >= end_ ? "EOF while parsing a value" : "invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

// Consumes a number token where a value of kind `expected` is read; refuses other types.
bool Reader::scan_number(std::string_view expected, std::size_t& start, bool& is_integer) {
  char c = peek();
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  return parse_number_token(start, is_integer);
}

// Consumes an integer token; a fraction or exponent form is refused as a wrong type.
bool Reader::scan_integer(std::string_view expected, std::size_t& start, std::string_view& text) {
  bool is_integer = false;
  if (!scan_number(expected, start, is_integer)) return false;
  text = std::string_view(begin_ + start, offset() - start);
  if (!is_integer) {
    return fail_at(start, "invalid type: floating point " + quoted(text) + ", expected " + std::string(expected));
  }
  return true;
}

// "-0" is read as 0. Other negative values fail in from_chars, and values above `max` are refused.
// For example, with max 255, "256" yields "invalid value: integer `256`, expected …" at the
// token's start.
bool Reader::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  std::size_t start = 0;
  std::string_view text;
  if (!scan_integer(expected, start, text)) return false;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text == "-0") {
    v = 0;
  } else if (ec != std::errc() || ptr != text.data() + text.size() || v > max) {
    return fail_at(start, "invalid value: integer " + quoted(text) + ", expected " + std::string(expected));
  }
  out = v;
  return true;
}

bool Reader::read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  std::size_t start = 0;
  std::string_view text;
  if (!scan_integer(expected, start, text)) return false;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max) {
    return fail_at(start, "invalid value: integer " + quoted(text) + ", expected " + std::string(expected));
  }
  out = v;
  return true;
}

// Integer tokens are accepted here too: "3" reads as 3.0.
bool Reader::read_f64(double& out, std::string_view expected) {
  std::size_t start = 0;
  bool is_integer = false;
  if (!scan_number(expected, start, is_integer)) return false;
  return parse_float(begin_ + start, p_, out) || fail_at(start, "number out of range");
}

bool Reader::read_f32(float& out, std::string_view expected) {
  std::size_t start = 0;
  bool is_integer = false;
  if (!scan_number(expected, start, is_integer)) return false;
  return parse_float(begin_ + start, p_, out) || fail_at(start, "number out of range");
}

// ---------------------------------------------------------------------------------------------
// Containers.

bool Reader::enter() {
  if (++depth_ > max_depth) return fail("recursion limit exceeded");
  ++p_;
  first_ = true;
  return true;
}

bool Reader::begin_object(const std::string& expected) {
  if (peek() != '{') return invalid_type(expected);
  return enter();
}

bool Reader::begin_array(const std::string& expected) {
  if (peek() != '[') return invalid_type(expected);
  return enter();
}

// Returns -1 on error, 0 when the object closes (p_ past '}', depth lowered), and 1 when `key` is
// set and p_ is past the ':'. A leading comma, as in "{,}", is reported as a key that is not a
// string.
int Reader::next_key(std::string_view& key) {
  skip_ws();
  if (p_ >= end_) return fail("EOF while parsing an object"), -1;
  char c = *p_;
  if (c == '}') {
    if (!first_) {
      // A '}' right after a value closes the object; after a comma it was refused below.
    }
    last_close_ = offset();
    ++p_;
    --depth_;
    first_ = false;
    return 0;
  }
  if (!first_) {
    if (c != ',') return fail("expected `,` or `}`"), -1;
    ++p_;
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing a value"), -1;
    c = *p_;
    if (c == '}') return fail("trailing comma"), -1;
  }
  if (c != '"') return fail("key must be a string"), -1;
  last_key_ = offset();
  if (!scan_string(nullptr, &key)) return -1;
  skip_ws();
  if (p_ >= end_) return fail("EOF while parsing an object"), -1;
  if (*p_ != ':') return fail("expected `:`"), -1;
  ++p_;
  first_ = false;
  return 1;
}

// Returns -1 on error, 0 when the array closes, and 1 when p_ is at an element. "[1,]" fails as a
// trailing comma.
int Reader::next_element() {
  skip_ws();
  if (p_ >= end_) return fail("EOF while parsing a list"), -1;
  char c = *p_;
  if (c == ']') {
    last_close_ = offset();
    ++p_;
    --depth_;
    first_ = false;
    return 0;
  }
  if (!first_) {
    if (c != ',') return fail("expected `,` or `]`"), -1;
    ++p_;
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing a value"), -1;
    if (*p_ == ']') return fail("trailing comma"), -1;
  }
  first_ = false;
  return 1;
}

// Checks and discards one value using the same rules as the typed reads, so a skipped value cannot
// hide malformed input.
bool Reader::skip_value() {
  char c = peek();
  switch (c) {
    case '"':
      return scan_string(nullptr, nullptr);
    case '{':
    case '[':
      return skip_container();
    case 't': {
      bool b = false;
      return read_bool(b);
    }
    case 'f': {
      bool b = false;
      return read_bool(b);
    }
    case 'n':
      if (consume_null()) return true;
      return fail("expected ident");
    default:
      if (c == '-' || is_digit(c)) {
        std::size_t start = 0;
        bool is_integer = false;
        return parse_number_token(start, is_integer);
      }
      return expect_value_start();
  }
}

// The caller has already positioned p_ on '{' or '['. Keys are scanned as views and dropped.
bool Reader::skip_container() {
  if (*p_ == '{') {
    if (!enter()) return false;
    std::string_view key;
    for (;;) {
      int k = next_key(key);
      if (k < 0) return false;
      if (k == 0) return true;
      if (!skip_value()) return false;
    }
  }
  if (!enter()) return false;
  for (;;) {
    int e = next_element();
    if (e < 0) return false;
    if (e == 0) return true;
    if (!skip_value()) return false;
  }
}

bool Reader::read_json(nlohmann::json& out) {
  if (!expect_value_start()) return false;
  return read_json_at(out);
}

bool Reader::read_json_at(nlohmann::json& out) {
  char c = peek();
  switch (c) {
    case '{': {
      if (!enter()) return false;
      out = nlohmann::json::object();
      std::string_view key;
      for (;;) {
        int k = next_key(key);
        if (k < 0) return false;
        if (k == 0) return true;
        // A repeated key reuses the existing slot. Resetting it to null before reading stops a
        // previous value from leaking into the new one.
        nlohmann::json& slot = out[std::string(key)];
        slot = nullptr;  // a repeated key keeps the last value
        if (!read_json_at(slot)) return false;
      }
    }
    case '[': {
      if (!enter()) return false;
      out = nlohmann::json::array();
      for (;;) {
        int e = next_element();
        if (e < 0) return false;
        if (e == 0) return true;
        if (!read_json_at(out.emplace_back())) return false;
      }
    }
    case '"': {
      std::string s;
      if (!scan_string(&s, nullptr)) return false;
      out = std::move(s);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case 'n':
      if (consume_null()) {
        out = nullptr;
        return true;
      }
      return fail("expected ident");
    default: {
      if (c != '-' && !is_digit(c)) return expect_value_start();
      std::size_t start = 0;
      bool is_integer = false;
      if (!parse_number_token(start, is_integer)) return false;
      const char* first = begin_ + start;
      // A negative integer becomes int64 and any other integer becomes uint64. When that fails, as
      // with "18446744073709551616", the value falls through to double, and "-0" stays the integer
      // 0.
      if (is_integer) {
        if (*first == '-') {
          std::int64_t v = 0;
          auto [ptr, ec] = std::from_chars(first, p_, v);
          if (ec == std::errc() && ptr == p_) {
            out = v;
            return true;
          }
        } else {
          std::uint64_t v = 0;
          auto [ptr, ec] = std::from_chars(first, p_, v);
          if (ec == std::errc() && ptr == p_) {
            out = v;
            return true;
          }
        }
      }
      double d = 0;
      if (!parse_float(first, p_, d)) return fail_at(start, "number out of range");
      out = d;
      return true;
    }
  }
}

Result<nlohmann::json> parse(std::string_view text) { return read<nlohmann::json>(text); }

namespace detail {

std::string duplicate_field(std::string_view name) { return "duplicate field " + quoted(name); }
std::string missing_field(std::string_view name) { return "missing field " + quoted(name); }
std::string unknown_field(std::string_view name) { return "unknown field " + quoted(name); }

// For example, with expected {"a","b"} this gives "unknown variant `x`, expected one of `a`, `b`";
// with a single name it gives "expected `a`", and with none "expected nothing".
std::string unknown_variant(std::string_view name, const std::string_view* expected, std::size_t n) {
  std::string out = "unknown variant " + quoted(name) + ", expected ";
  if (n == 0) return out + "nothing";
  if (n == 1) return out + quoted(expected[0]);
  out += "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += quoted(expected[i]);
  }
  return out;
}

// The noun is singular only when `want` is 1, as in "invalid length 2, expected tuple with 1
// element".
std::string invalid_length(std::size_t got, const std::string& expected, std::size_t want) {
  return "invalid length " + std::to_string(got) + ", expected " + expected + " with " + std::to_string(want) +
         (want == 1 ? " element" : " elements");
}

}  // namespace detail
}  // namespace ombrix::json
