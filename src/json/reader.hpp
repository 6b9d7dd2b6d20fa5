// The strict typed JSON record reader (and the matching record writer).
//
// A record declares its fields once; reading and writing both use the declaration:
//
//   struct OpenAIUsage {
//     std::uint32_t prompt_tokens = 0;
//     std::uint32_t completion_tokens = 0;
//     static constexpr std::string_view json_name = "OpenAIUsage";      // for messages
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("prompt_tokens", &OpenAIUsage::prompt_tokens),
//                         json::field("completion_tokens", &OpenAIUsage::completion_tokens)};
//     }
//   };
//   struct OpenAIChoice {
//     OpenAIMessage message;                        // nested record: required
//     std::optional<std::string> finish_reason;     // std::optional: absent or null -> empty
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("message", &OpenAIChoice::message),
//                         json::field("finish_reason", &OpenAIChoice::finish_reason)};
//     }
//   };
//
//   Result<OpenAIResponse> r = json::read<OpenAIResponse>(body);   // error kind: Error::Json
//   std::string text = json::write(request_record);                 // declaration order
//
// Reading rules:
// - Keys are matched exactly and in any order. Unknown keys are skipped (their values must still
//   be well-formed JSON) unless the record declares `static constexpr bool json_deny_unknown_fields
//   = true`.
// - A declared key that occurs twice fails ("duplicate field `id`"), even when the first was null.
// - A std::optional<X> member is optional: absent or null gives std::nullopt.
// - Any other member is required: absent fails ("missing field `id`", naming the first missing
//   field in declaration order); null fails as a wrong type. Flags relax this per field:
//     json::field("n", &T::n).or_default()        absent -> member keeps its initial value
//     json::field("n", &T::n).null_as_default()   null   -> member keeps its initial value
// - Wrong JSON types fail ("invalid type: integer `5`, expected a string"); a string takes only
//   a JSON string, a record only an object (or the array form below), a list only an array.
// - Integers are range-checked for the member's type (u8..u64, i8..i64): a negative number, a
//   fraction, an exponent form or an out-of-range number fails. float/double take any number.
// - A record may also be given as a JSON array holding all its fields in declaration order
//   (optional ones as null); a shorter or longer array fails.
// - The text holds exactly one value, optionally surrounded by space, tab, LF, CR.
// - Objects and arrays nest at most 128 deep ("recursion limit exceeded").
// - All or nothing: on failure no part of the record is returned.
// - Raw nlohmann::json members take any value (null included); within them a repeated key keeps
//   the last value.
// Error texts name the problem, the path of the field ("in `choices[0].message.content`") and
// the position: "invalid type: integer `5`, expected a string in `choices[0].message.content`
// at line 1 column 42".
//
// Supported member types: std::string, bool, integers, float, double, nlohmann::json,
// std::optional<X>, std::vector<X>, std::map<std::string, X> (a repeated key keeps the last),
// records, enums with json::EnumNames, untagged std::variant<A, B...> (the first alternative
// that reads wins), and internally tagged variants:
//
//   struct Ping {  static constexpr auto json_fields() { return std::tuple{}; }  };
//   struct Delta { std::string text;  static constexpr auto json_fields() {...} };
//   struct Unknown { static constexpr auto json_fields() { return std::tuple{}; } };
//   struct Event {
//     std::variant<Ping, Delta, Unknown> value;
//     static constexpr std::string_view json_name = "Event";
//     // {"type": "ping"} -> Ping, {"type": "delta", "text": "x"} -> Delta. One more
//     // alternative than names: it takes every other tag (else "unknown variant `x`, ...").
//     static constexpr auto json_tagged() {
//       return json::tagged(&Event::value, "type", "ping", "delta");
//     }
//   };
//
// String enums:
//   template <> struct json::EnumNames<Role> {
//     static constexpr std::array<std::pair<Role, std::string_view>, 3> values{
//         {{Role::System, "system"}, {Role::User, "user"}, {Role::Assistant, "assistant"}}};
//   };
//
// Anything else: specialise json::Codec<T> with
//   static bool read(Reader& r, T& out);       // on failure call r.fail(...)/r.invalid_type(...)
//   static void write(Writer& w, const T& v);
//   static std::string expected();             // "a string", "struct X", ... for messages
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "json/writer.hpp"

namespace ombrix::json {

inline constexpr std::size_t max_depth = 128;

// Low-level cursor over JSON text, for Codec authors. Every operation returns false (or -1) on
// failure after recording the first error; later failures keep the first error.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space and gives the next byte, '\0' at the end of the text.
  char peek() {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool at_end() {
    skip_ws();
    return p_ >= end_;
  }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Scalars. Each fails with "invalid type: ..., expected <expected>" on another JSON type.
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  // Consumes a null and answers true when the next value is null; otherwise consumes nothing.
  bool consume_null() {
    if (peek() == 'n' && end_ - p_ >= 4 && p_[1] == 'u' && p_[2] == 'l' && p_[3] == 'l') {
      p_ += 4;
      return true;
    }
    return false;
  }
  bool read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  bool read_f64(double& out, std::string_view expected);
  bool read_f32(float& out, std::string_view expected);
  // Any value as a generic value (a repeated key keeps the last value).
  bool read_json(nlohmann::json& out);
  // Checks and skips one value.
  bool skip_value();

  // Objects: begin_object consumes '{' (a wrong type fails with `expected`), then next_key
  // gives 1 with `key` set (its value follows and must be read or skipped), 0 after the
  // closing '}', -1 on failure. `key` stays valid until the next call of next_key.
  bool begin_object(const std::string& expected);
  int next_key(std::string_view& key);
  // Arrays: begin_array consumes '['; next_element gives 1 when an element follows, 0 after the
  // closing ']', -1 on failure.
  bool begin_array(const std::string& expected);
  int next_element();
  // Offset of the last '}' or ']' consumed, and of the last key read.
  std::size_t last_close() const { return last_close_; }
  std::size_t last_key() const { return last_key_; }

  // Errors.
  bool fail(std::string description) { return fail_at(offset(), std::move(description)); }
  bool fail_at(std::size_t offset, std::string description);
  // "invalid type: <the next value>, expected <expected>", at the value.
  bool invalid_type(std::string_view expected);
  // The path of the failure, added from the inside out while the failure unwinds.
  void add_context_field(std::string_view name);
  void add_context_index(std::size_t index);
  bool failed() const { return failed_; }
  // "<description>[ in `path`] at line L column C", kind Json.
  Error error() const;
  std::string error_text() const;

  // Speculative reading: mark, try, reset (which forgets any error since the mark).
  struct Mark {
    const char* p;
    std::size_t depth;
    bool first;
  };
  Mark mark() const { return {p_, depth_, first_}; }
  void reset(const Mark& m);

 private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool enter();
  bool scan_string(std::string* out, std::string_view* view);
  bool expect_value_start();
  bool parse_number_token(std::size_t& start, bool& is_integer);
  bool scan_number(std::string_view expected, std::size_t& start, bool& is_integer);
  bool scan_integer(std::string_view expected, std::size_t& start, std::string_view& text);
  bool read_json_at(nlohmann::json& out);
  bool skip_container();
  bool literal_follows() const;
  std::string describe_value();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  bool first_ = false;
  std::size_t last_close_ = 0;
  std::size_t last_key_ = 0;
  std::string key_buf_;

  bool failed_ = false;
  std::size_t error_offset_ = 0;
  std::string error_description_;
  std::vector<std::string> error_path_;  // innermost first
};

// ---------------------------------------------------------------------------------------------
// Field declarations.

enum FieldFlag : std::uint8_t {
  kOrDefault = 1,      // absent -> keep the member's initial value
  kNullAsDefault = 2,  // null -> keep the member's initial value
  kWriteNull = 4,      // an empty optional is written as null instead of being left out
};

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  std::uint8_t flags = 0;

  constexpr Field or_default() const { return with(kOrDefault); }
  constexpr Field null_as_default() const { return with(kNullAsDefault); }
  constexpr Field write_null() const { return with(kWriteNull); }
  constexpr Field with(std::uint8_t f) const {
    Field copy = *this;
    copy.flags = static_cast<std::uint8_t>(copy.flags | f);
    return copy;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return Field<T, M>{name, member, 0};
}

template <class T, class V, std::size_t N>
struct TaggedDesc {
  V T::*member;
  std::string_view tag_key;
  std::array<std::string_view, N> names;
};

template <class T, class V, class... Names>
constexpr TaggedDesc<T, V, sizeof...(Names)> tagged(V T::*member, std::string_view tag_key, Names... names) {
  return {member, tag_key, {std::string_view(names)...}};
}

template <class E>
struct EnumNames;  // specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> values`

template <class T>
struct Codec;  // specialise for custom types

// ---------------------------------------------------------------------------------------------
// Concepts.

template <class T>
concept RecordType = requires { T::json_fields(); };
template <class T>
concept TaggedType = requires { T::json_tagged(); };
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::values; };

template <class T>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

namespace detail {

template <class T>
std::string record_expected() {
  if constexpr (requires { T::json_name; }) {
    return "struct " + std::string(T::json_name);
  } else {
    return "a map";
  }
}

template <class T>
constexpr bool deny_unknown() {
  if constexpr (requires { T::json_deny_unknown_fields; }) {
    return T::json_deny_unknown_fields;
  } else {
    return false;
  }
}

std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);
std::string unknown_field(std::string_view name);
std::string unknown_variant(std::string_view name, const std::string_view* expected, std::size_t n);
std::string invalid_length(std::size_t got, const std::string& expected, std::size_t want);

// Reads one member value (the key has been consumed) honouring optional/null flags.
template <class M>
bool read_member(Reader& r, M& member, std::uint8_t flags) {
  if constexpr (is_optional<M>::value) {
    if (r.consume_null()) {
      member.reset();
      return true;
    }
    return Codec<typename M::value_type>::read(r, member.emplace());
  } else {
    if ((flags & kNullAsDefault) && r.consume_null()) return true;
    return Codec<M>::read(r, member);
  }
}

template <class M>
constexpr bool member_required(std::uint8_t flags) {
  return !is_optional<M>::value && !(flags & kOrDefault);
}

// Reads the fields of a record from an object whose '{' has been consumed. `tag_key`, when not
// empty, is a key that belongs to an enclosing tagged variant: checked for repetition, skipped.
template <class T>
bool read_object_fields(Reader& r, T& out, std::string_view tag_key) {
  constexpr auto fields = T::json_fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  static_assert(n <= 64, "records hold at most 64 fields");
  std::uint64_t seen = 0;
  bool tag_seen = false;
  std::string_view key;
  for (;;) {
    int k = r.next_key(key);
    if (k < 0) return false;
    if (k == 0) break;
    const std::size_t key_offset = r.last_key();
    bool matched = false;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((key == std::get<I>(fields).name
                  ? (matched = true,
                     ok = [&] {
                       const auto& f = std::get<I>(fields);
                       if (seen & (std::uint64_t{1} << I)) {
                         return r.fail_at(key_offset, duplicate_field(f.name));
                       }
                       seen |= std::uint64_t{1} << I;
                       if (!read_member(r, out.*(f.member), f.flags)) {
                         r.add_context_field(f.name);
                         return false;
                       }
                       return true;
                     }(),
                     true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (!ok) return false;
    if (matched) continue;
    if (!tag_key.empty() && key == tag_key) {
      if (tag_seen) return r.fail_at(key_offset, duplicate_field(tag_key));
      tag_seen = true;
      if (!r.skip_value()) return false;
      continue;
    }
    if constexpr (deny_unknown<T>()) {
      return r.fail_at(key_offset, unknown_field(key));
    }
    if (!r.skip_value()) return false;
  }
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       const auto& f = std::get<I>(fields);
       using M = typename std::remove_cvref_t<decltype(f)>::Member;
       if (member_required<M>(f.flags) && !(seen & (std::uint64_t{1} << I))) {
         ok = r.fail_at(r.last_close(), missing_field(f.name));
         return true;
       }
       return false;
     }() ||
            ...));
  }(std::make_index_sequence<n>{});
  return ok;
}

// The array form: every field in declaration order.
template <class T>
bool read_positional(Reader& r, T& out) {
  constexpr auto fields = T::json_fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  if (!r.begin_array(record_expected<T>())) return false;
  std::size_t count = 0;
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((ok = [&] {
              const auto& f = std::get<I>(fields);
              int e = r.next_element();
              if (e < 0) return false;
              if (e == 0) return r.fail_at(r.last_close(), invalid_length(count, record_expected<T>(), n));
              if (!read_member(r, out.*(f.member), f.flags)) {
                r.add_context_index(count);
                return false;
              }
              ++count;
              return true;
            }()) &&
           ...);
  }(std::make_index_sequence<n>{});
  if (!ok) return false;
  int e = r.next_element();
  if (e < 0) return false;
  if (e == 1) {
    return r.fail(invalid_length(n + 1, record_expected<T>(), n));
  }
  return true;
}

template <class T>
void write_object_fields(Writer& w, const T& v) {
  constexpr auto fields = T::json_fields();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              using M = std::remove_cvref_t<decltype(m)>;
              if constexpr (is_optional<M>::value) {
                if (!m) {
                  if (f.flags & kWriteNull) {
                    w.key(f.name);
                    w.null();
                  }
                  return;
                }
                w.key(f.name);
                Codec<typename M::value_type>::write(w, *m);
              } else {
                w.key(f.name);
                Codec<M>::write(w, m);
              }
            }(),
            ...);
      },
      fields);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Codecs of the supported types.

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static std::string expected() { return "a string"; }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static std::string expected() { return "a boolean"; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_unsigned_v<I>) {
      if constexpr (sizeof(I) == 1) return "u8";
      if constexpr (sizeof(I) == 2) return "u16";
      if constexpr (sizeof(I) == 4) return "u32";
      if constexpr (sizeof(I) == 8) return "u64";
    } else {
      if constexpr (sizeof(I) == 1) return "i8";
      if constexpr (sizeof(I) == 2) return "i16";
      if constexpr (sizeof(I) == 4) return "i32";
      if constexpr (sizeof(I) == 8) return "i64";
    }
  }
  static bool read(Reader& r, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v = 0;
      if (!r.read_u64(v, std::numeric_limits<I>::max(), name())) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v = 0;
      if (!r.read_i64(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name())) return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
  static std::string expected() { return std::string(name()); }
};

template <>
struct Codec<float> {
  static bool read(Reader& r, float& out) { return r.read_f32(out, "f32"); }
  static void write(Writer& w, float v) { w.f32(v); }
  static std::string expected() { return "f32"; }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out, "f64"); }
  static void write(Writer& w, double v) { w.f64(v); }
  static std::string expected() { return "f64"; }
};

template <>
struct Codec<nlohmann::json> {
  static bool read(Reader& r, nlohmann::json& out) { return r.read_json(out); }
  static void write(Writer& w, const nlohmann::json& v) { w.json(v); }
  static std::string expected() { return "any value"; }
};

template <class X>
struct Codec<std::optional<X>> {
  static bool read(Reader& r, std::optional<X>& out) {
    if (r.consume_null()) {
      out.reset();
      return true;
    }
    return Codec<X>::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
  static std::string expected() { return "option"; }
};

template <class X>
struct Codec<std::vector<X>> {
  static bool read(Reader& r, std::vector<X>& out) {
    if (!r.begin_array("a sequence")) return false;
    out.clear();
    for (;;) {
      int e = r.next_element();
      if (e < 0) return false;
      if (e == 0) return true;
      if (!Codec<X>::read(r, out.emplace_back())) {
        r.add_context_index(out.size() - 1);
        return false;
      }
    }
  }
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<X>::write(w, x);
    w.end_array();
  }
  static std::string expected() { return "a sequence"; }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static bool read(Reader& r, std::map<std::string, X>& out) {
    if (!r.begin_object("a map")) return false;
    out.clear();
    std::string_view key;
    for (;;) {
      int k = r.next_key(key);
      if (k < 0) return false;
      if (k == 0) return true;
      std::string name(key);
      X value{};
      if (!Codec<X>::read(r, value)) {
        r.add_context_field(name);
        return false;
      }
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<std::string, X>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
  static std::string expected() { return "a map"; }
};

template <RecordType T>
struct Codec<T> {
  static bool read(Reader& r, T& out) {
    char c = r.peek();
    if (c == '[') return detail::read_positional(r, out);
    if (!r.begin_object(expected())) return false;
    return detail::read_object_fields(r, out, {});
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_object_fields(w, v);
    w.end_object();
  }
  static std::string expected() { return detail::record_expected<T>(); }
};

template <TaggedType T>
struct Codec<T> {
  static constexpr auto desc = T::json_tagged();
  using V = std::remove_cvref_t<decltype(std::declval<T>().*(desc.member))>;
  static constexpr std::size_t names = desc.names.size();
  static constexpr std::size_t alts = std::variant_size_v<V>;
  static_assert(alts == names || alts == names + 1,
                "a tagged variant has one name per alternative, plus an optional fallback");

  static std::string expected() {
    if constexpr (requires { T::json_name; }) {
      return "internally tagged enum " + std::string(T::json_name);
    } else {
      return "internally tagged enum";
    }
  }

  static bool read(Reader& r, T& out) {
    const Reader::Mark start = r.mark();
    if (!r.begin_object(expected())) return false;
    // Find the tag; the object is read again from its start once the alternative is known.
    std::optional<std::string> tag;
    std::size_t tag_offset = 0;
    std::string_view key;
    for (;;) {
      int k = r.next_key(key);
      if (k < 0) return false;
      if (k == 0) break;
      if (key == desc.tag_key) {
        tag_offset = r.offset();
        std::string value;
        if (!r.read_string(value)) {
          r.add_context_field(desc.tag_key);
          return false;
        }
        tag = std::move(value);
        break;
      }
      if (!r.skip_value()) return false;
    }
    if (!tag) return r.fail_at(r.last_close(), detail::missing_field(desc.tag_key));
    std::size_t index = names;
    for (std::size_t i = 0; i < names; ++i) {
      if (desc.names[i] == *tag) {
        index = i;
        break;
      }
    }
    if (index == names && alts == names) {
      return r.fail_at(tag_offset, detail::unknown_variant(*tag, desc.names.data(), names));
    }
    r.reset(start);
    if (!r.begin_object(expected())) return false;
    return read_alternative(r, out.*(desc.member), index, std::make_index_sequence<alts>{});
  }

  template <std::size_t... I>
  static bool read_alternative(Reader& r, V& v, std::size_t index, std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == index ? (ok = detail::read_object_fields(r, v.template emplace<I>(), desc.tag_key), true)
                       : false) ||
           ...);
    return ok;
  }

  static void write(Writer& w, const T& t) {
    const V& v = t.*(desc.member);
    w.begin_object();
    std::visit(
        [&](const auto& alt) {
          std::size_t i = v.index();
          if (i < names) {
            w.key(desc.tag_key);
            w.string(desc.names[i]);
          }
          detail::write_object_fields(w, alt);
        },
        v);
    w.end_object();
  }
};

// Untagged: the first alternative that reads wins.
template <class... A>
struct Codec<std::variant<A...>> {
  static std::string expected() { return "untagged enum"; }
  static bool read(Reader& r, std::variant<A...>& out) {
    const Reader::Mark start = r.mark();
    const std::size_t at = r.offset();
    bool ok = false;
    (void)((r.reset(start), ok = Codec<A>::read(r, out.template emplace<A>()), ok) || ...);
    if (ok) return true;
    r.reset(start);
    return r.fail_at(at, "data did not match any variant of untagged enum");
  }
  static void write(Writer& w, const std::variant<A...>& v) {
    std::visit([&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); }, v);
  }
};

template <NamedEnum E>
struct Codec<E> {
  static constexpr auto& values = EnumNames<E>::values;
  static std::string expected() { return "a string"; }
  static bool read(Reader& r, E& out) {
    std::size_t at = r.offset();
    std::string s;
    if (!r.read_string(s)) return false;
    for (const auto& [e, name] : values) {
      if (name == s) {
        out = e;
        return true;
      }
    }
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(values)>>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = values[i].second;
    return r.fail_at(at, detail::unknown_variant(s, names.data(), names.size()));
  }
  static void write(Writer& w, E e) { w.string(name_of(e)); }
  static std::string_view name_of(E e) {
    for (const auto& [v, name] : values) {
      if (v == e) return name;
    }
    return {};
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// Reads exactly one value of type T from the text; the error has kind Error::Json.
template <class T>
Result<T> read(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out)) return std::unexpected(r.error());
  if (!r.at_end()) {
    r.fail("trailing characters");
    return std::unexpected(r.error());
  }
  return out;
}

template <class T>
Result<T> read_record(std::string_view text) {
  return read<T>(text);
}

// A generic value with positions in its errors and the depth limit.
Result<nlohmann::json> parse(std::string_view text);

// Compact JSON text of a value; records list their fields in declaration order and leave out
// empty optionals.
template <class T>
std::string write(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  return std::move(w).take();
}

template <class T>
void write_to(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

}  // namespace ombrix::json
