/*
 * Turns values into compact JSON text. The free functions format numbers, check UTF-8 and escape
 * strings, and Writer feeds their output into one growing buffer. Writer keeps only a comma flag:
 * each finished value sets it, and an opening bracket or a key clears it. Every method that starts
 * a value calls before_value first, so commas fall only between siblings. Callers must pair begin
 * and end calls and put a key before each object member themselves, because nothing checks the
 * nesting.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ombrix::json {
namespace {

template <class F>
std::string format_float(F v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  // With no precision argument, to_chars writes the shortest text that reads back as the same
  // value of type F.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ptr);
  // An integral result such as 1.0f, which prints as "1", gets ".0" added so it still reads as a
  // floating-point number; exponent forms like "1e-07" are left alone.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  // A lead byte of 0x80..0xC1 or 0xF5 and above falls through to 0. The narrowed second-byte
  // ranges after 0xE0, 0xED, 0xF0 and 0xF4 reject overlong forms, UTF-16 surrogates and code
  // points above U+10FFFF. cont also fails when the sequence runs past end.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

std::string format_f32(float f) { return format_float(f); }
std::string format_f64(double d) { return format_float(d); }

nlohmann::json float32(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  // Round-trips through the float's shortest decimal, so 0.7f gives the double 0.7 rather than
  // 0.699999988..., and the generic value then dumps it as "0.7".
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, ptr, d);
  return d;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(p, end);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Only the lead byte is skipped, so the bytes after it are examined again; each stray
        // continuation byte then gets its own replacement.
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.push_back('"');
}

void Writer::null() {
  before_value();
  out_ += "null";
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
  need_comma_ = true;
}

void Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
  need_comma_ = true;
}

void Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
  need_comma_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  need_comma_ = true;
}

void Writer::json(const nlohmann::json& value) {
  before_value();
  out_ += dump(value);
  need_comma_ = true;
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  need_comma_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::key(std::string_view k) {
  // A comma goes before every key after the first member, and the cleared flag keeps one from
  // appearing between the key and its value.
  before_value();
  append_escaped(out_, k);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

}  // namespace ombrix::json
