// Writing JSON text: a small streaming writer, the shortest form of 32-bit floats, and the one
// way to dump a generic value.
//
// Generic values are nlohmann::json, whose objects keep keys sorted, so dumped text lists keys
// in ascending byte order. A 32-bit float must never be widened to double before writing
// (0.7f would print as 0.699999988079071); put it into a generic value with json::float32(f),
// or write it with Writer::f32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ombrix::json {

// The shortest text that reads back as `f` ("0.7", "1.0", "1e-07"); non-finite values give
// "null".
std::string format_f32(float f);
// The same for doubles.
std::string format_f64(double d);

// A generic number holding the double closest to f's shortest decimal form, so that dumping it
// prints "0.7" for 0.7f.
nlohmann::json float32(float f);

// Compact text of a generic value, keys sorted. Never throws: invalid UTF-8 in strings is
// replaced by U+FFFD, non-finite numbers are written as null.
std::string dump(const nlohmann::json& value);

// Appends compact JSON text to a string; commas are placed automatically.
//
//   Writer w;
//   w.begin_object();
//   w.key("model"); w.string("gpt-4o");
//   w.key("temperature"); w.f32(0.7f);
//   w.end_object();
//   std::string body = std::move(w).take();   // {"model":"gpt-4o","temperature":0.7}
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::string buffer) : out_(std::move(buffer)) {}

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  // A JSON string; escapes what JSON requires and replaces invalid UTF-8 by U+FFFD.
  void string(std::string_view s);
  void json(const nlohmann::json& value);
  // Already-valid JSON text, inserted as one value.
  void raw(std::string_view json_text);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& str() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value() {
    if (need_comma_) out_.push_back(',');
  }

  std::string out_;
  bool need_comma_ = false;
};

// Length of the valid UTF-8 sequence whose lead byte (0x80 or above) is at p, 0 when invalid.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

// Appends `s` as a quoted JSON string to `out`.
void append_escaped(std::string& out, std::string_view s);

}  // namespace ombrix::json
