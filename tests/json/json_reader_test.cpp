/*
 * Tests json::read, which maps JSON text onto structs. Each struct lists its members through
 * json_fields as json::field bindings, or through json_tagged for a variant keyed by a tag field.
 * Enums are spelled through an EnumNames specialisation. Failures return an Error of kind Json
 * whose message names the problem, the field path and the line and column. The last test feeds
 * json::write output back through json::read to check that writing and reading agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "json/reader.hpp"

using namespace ombrix;

namespace {

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  // json_name supplies the type name used in messages such as "expected struct Usage with 2
  // elements".
  static constexpr std::string_view json_name = "Usage";
  // The tuple order is also the position order for the array form and the order json::write emits.
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &Usage::prompt_tokens),
                      json::field("completion_tokens", &Usage::completion_tokens)};
  }
};

struct Function {
  std::string name;
  std::string arguments;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Function::name), json::field("arguments", &Function::arguments)};
  }
};

struct ToolCall {
  std::string id;
  std::string type;
  Function function;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ToolCall::id), json::field("type", &ToolCall::type),
                      json::field("function", &ToolCall::function)};
  }
};

// Both members are optional: an absent key and an explicit null both leave them empty.
struct Msg {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &Msg::content), json::field("tool_calls", &Msg::tool_calls)};
  }
};

struct Choice {
  Msg message;
  std::optional<std::string> finish_reason;
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &Choice::message), json::field("finish_reason", &Choice::finish_reason)};
  }
};

struct Reply {
  std::string id;
  std::string model;
  std::vector<Choice> choices;
  std::optional<Usage> usage;
  static constexpr std::string_view json_name = "Reply";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Reply::id), json::field("model", &Reply::model),
                      json::field("choices", &Reply::choices), json::field("usage", &Reply::usage)};
  }
};

// Each member has a different width and signedness so the range test can hit each type's exact
// limits.
struct Wide {
  std::uint64_t index = 0;
  std::int32_t offset = 0;
  std::uint8_t small = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &Wide::index), json::field("offset", &Wide::offset),
                      json::field("small", &Wide::small)};
  }
};

// A plain nlohmann::json member accepts any value, including null, but its key is still required.
// The optional one is empty on null.
struct Raw {
  nlohmann::json value;
  std::optional<nlohmann::json> maybe;
  static constexpr auto json_fields() {
    return std::tuple{json::field("value", &Raw::value), json::field("maybe", &Raw::maybe)};
  }
};

// or_default lets the key be absent and keeps the initializer. null_as_default lets an explicit
// null keep it. items has only the second, so it is still required, and flag has both.
struct Defaults {
  std::string kind = "none";
  std::vector<int> items{7};
  bool flag = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &Defaults::kind).or_default(),
                      json::field("items", &Defaults::items).null_as_default(),
                      json::field("flag", &Defaults::flag).or_default().null_as_default()};
  }
};

struct Strict {
  int a = 0;
  // Turns unknown keys into errors instead of skipping them.
  static constexpr bool json_deny_unknown_fields = true;
  static constexpr auto json_fields() { return std::tuple{json::field("a", &Strict::a)}; }
};

struct Floats {
  float f = 0;
  double d = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("f", &Floats::f), json::field("d", &Floats::d)};
  }
};

struct Ping {
  static constexpr auto json_fields() { return std::tuple{}; }
};
struct TextDelta {
  std::string text;
  std::optional<std::uint32_t> index;
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &TextDelta::text), json::field("index", &TextDelta::index)};
  }
};
// Event's variant has one more alternative than tag names. The tests show an unlisted tag
// selecting this last alternative.
struct Unknown {
  static constexpr auto json_fields() { return std::tuple{}; }
};
struct Event {
  std::variant<Ping, TextDelta, Unknown> value;
  static constexpr std::string_view json_name = "Event";
  // Names the tag key, then the tag values in the same order as the variant's alternatives.
  static constexpr auto json_tagged() { return json::tagged(&Event::value, "type", "ping", "delta"); }
};
struct ClosedEvent {
  std::variant<Ping, TextDelta> value;
  static constexpr auto json_tagged() { return json::tagged(&ClosedEvent::value, "type", "ping", "delta"); }
};

enum class Color { Red, Green };

// code is an untagged variant, which the tests show is chosen by which alternative the value fits.
// counts may be absent because of or_default.
struct Paint {
  Color color = Color::Red;
  std::variant<std::string, std::int64_t> code;
  std::map<std::string, int> counts;
  static constexpr auto json_fields() {
    return std::tuple{json::field("color", &Paint::color), json::field("code", &Paint::code),
                      json::field("counts", &Paint::counts).or_default()};
  }
};

// Returns "(read)" on success so that a comparison against an expected message fails visibly. It
// also checks that every failure is of kind Json.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "(read)";
  EXPECT_EQ(r.error().kind(), Error::Json);
  return r.error().message();
}

}  // namespace

// Gives the spellings read and written for each Color member. Unlisted spellings are rejected as
// unknown variants.
template <>
struct ombrix::json::EnumNames<Color> {
  static constexpr std::array<std::pair<Color, std::string_view>, 2> values{
      {{Color::Red, "red"}, {Color::Green, "green"}}};
};

TEST(JsonReader, ReadsNestedRecordsSkippingUnknownKeys) {
  // Unknown keys at several levels, including deeply nested ones, are skipped, and known keys may
  // come in any order.
  auto r = json::read<Reply>(R"( {"object":"chat.completion","id":"x","choices":[{"message":{"content":null,
    "tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}],"refusal":{"deep":[1,[2,{"x":null}]]}},
    "logprobs":null}],"model":"m","usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->model, "m");
  ASSERT_EQ(r->choices.size(), 1u);
  // content is null and finish_reason is absent; both end up empty.
  EXPECT_FALSE(r->choices[0].message.content);
  EXPECT_FALSE(r->choices[0].finish_reason);
  ASSERT_TRUE(r->choices[0].message.tool_calls);
  // arguments is a JSON string, so its text is kept as is and not parsed.
  EXPECT_EQ((*r->choices[0].message.tool_calls)[0].function.arguments, R"({"a":1})");
  ASSERT_TRUE(r->usage);
  EXPECT_EQ(r->usage->prompt_tokens, 1u);
  EXPECT_EQ(r->usage->completion_tokens, 2u);
}

TEST(JsonReader, OptionalFieldsAbsentOrNullAreEmpty) {
  auto absent = json::read<Reply>(R"({"id":"a","model":"m","choices":[]})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->usage);
  EXPECT_TRUE(absent->choices.empty());
  auto null = json::read<Reply>(R"({"id":"a","model":"m","choices":[],"usage":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->usage);
}

TEST(JsonReader, RefusesWrongShapesNamingFieldAndPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions follow a pattern. A missing field points at the object's closing brace: in
  // {"choices":[]} that is column 14. A wrong type points at the value's first character, such as
  // the quote of "x" at column 44. A duplicate points at the repeated key's opening quote, column
  // 11. A wrong length points at the closing bracket, column 46. Nested paths read like
  // choices[0].message.content.
  const Case cases[] = {
      {R"({"choices":[]})", "missing field `id` at line 1 column 14"},
      {R"({"id":"a","choices":[]})", "missing field `model` at line 1 column 23"},
      {R"({"id":null,"model":"m","choices":[]})", "invalid type: null, expected a string in `id` at line 1 column 7"},
      {R"({"id":"a","model":"m","choices":{}})", "invalid type: map, expected a sequence in `choices` at line 1 column 33"},
      {R"({"id":"a","model":"m","choices":[],"usage":[1]})",
       "invalid length 1, expected struct Usage with 2 elements in `usage` at line 1 column 46"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1}})",
       "missing field `completion_tokens` in `usage` at line 1 column 62"},
      {R"({"id":"a","model":"m","choices":[],"usage":"x"})",
       "invalid type: string \"x\", expected struct Usage in `usage` at line 1 column 44"},
      {R"({"id":"a","id":"b","model":"m","choices":[]})", "duplicate field `id` at line 1 column 11"},
      {R"({"id":"a","model":"m","choices":[],"usage":null,"usage":null})",
       "duplicate field `usage` at line 1 column 49"},
      {R"({"id":"a","model":"m","choices":[{"message":{"content":["part"]}}]})",
       "invalid type: sequence, expected a string in `choices[0].message.content` at line 1 column 56"},
      {R"({"id":"a","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"}}]}}]})",
       "missing field `type` in `choices[0].message.tool_calls[0]` at line 1 column 110"},
      {R"({"id":"a","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","type":"t","function":{"name":"f","arguments":{}}}]}}]})",
       "invalid type: map, expected a string in `choices[0].message.tool_calls[0].function.arguments` at line 1 column 116"},
      {R"({"id":"a","model":"m","choices":[{}]})", "missing field `message` in `choices[0]` at line 1 column 35"},
      {"{\"id\":\"a\",\n  \"model\": true}", "invalid type: boolean `true`, expected a string in `model` at line 2 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<Reply>(c.text), c.error) << c.text;
  }
}

TEST(JsonReader, RepeatedUnknownKeysAreHarmless) {
  // Duplicate detection applies only to declared fields; repeated unknown keys are skipped.
  auto r = json::read<Usage>(R"({"x":1,"x":2,"prompt_tokens":1,"completion_tokens":2})");
  ASSERT_TRUE(r) << r.error();
}

TEST(JsonReader, ChecksIntegerRanges) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // The boundaries are: the u32 maximum is accepted and -0 reads as zero. Any fraction or exponent
  // is refused even when its value is integral, like 1.0 or 1e3, and so is a quoted number. A
  // leading zero fails at column 19, the digit after the 0.
  const Case cases[] = {
      {R"({"prompt_tokens":4294967295,"completion_tokens":0})", ""},
      {R"({"prompt_tokens":-0,"completion_tokens":0})", ""},
      {R"({"prompt_tokens":4294967296,"completion_tokens":0})",
       "invalid value: integer `4294967296`, expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":-1,"completion_tokens":0})",
       "invalid value: integer `-1`, expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":2.5,"completion_tokens":0})",
       "invalid type: floating point `2.5`, expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":1.0,"completion_tokens":0})",
       "invalid type: floating point `1.0`, expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":1e3,"completion_tokens":0})",
       "invalid type: floating point `1e3`, expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":"1","completion_tokens":0})",
       "invalid type: string \"1\", expected u32 in `prompt_tokens` at line 1 column 18"},
      {R"({"prompt_tokens":01,"completion_tokens":0})", "invalid number in `prompt_tokens` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_TRUE(json::read<Usage>(c.text)) << c.text;
    } else {
      EXPECT_EQ(read_error<Usage>(c.text), c.error) << c.text;
    }
  }

  // These are the u64 maximum, the i32 minimum and the u8 maximum; one past each must fail below.
  auto wide = json::read<Wide>(R"({"index":18446744073709551615,"offset":-2147483648,"small":255})");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->index, 18446744073709551615ULL);
  EXPECT_EQ(wide->offset, -2147483648);
  EXPECT_EQ(wide->small, 255);
  EXPECT_EQ(read_error<Wide>(R"({"index":18446744073709551616,"offset":0,"small":0})"),
            "invalid value: integer `18446744073709551616`, expected u64 in `index` at line 1 column 10");
  EXPECT_EQ(read_error<Wide>(R"({"index":0,"offset":2147483648,"small":0})"),
            "invalid value: integer `2147483648`, expected i32 in `offset` at line 1 column 21");
  EXPECT_EQ(read_error<Wide>(R"({"index":0,"offset":0,"small":256})"),
            "invalid value: integer `256`, expected u8 in `small` at line 1 column 31");
}

TEST(JsonReader, ReadsRecordsInArrayForm) {
  // An array is read positionally in json_fields order, and its length must equal the field count.
  auto r = json::read<Usage>("[3, 4]");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->prompt_tokens, 3u);
  EXPECT_EQ(r->completion_tokens, 4u);
  EXPECT_EQ(read_error<Usage>("[1,2,3]"), "invalid length 3, expected struct Usage with 2 elements at line 1 column 6");
  EXPECT_EQ(read_error<Usage>("[]"), "invalid length 0, expected struct Usage with 2 elements at line 1 column 2");
  // Optional fields take part as null.
  auto reply = json::read<Reply>(R"(["i","m",[],null])");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->usage);
  EXPECT_TRUE(json::read<Reply>(R"(["i","m",[]])").error().message().starts_with("invalid length 3"));
}

TEST(JsonReader, TextHoldsExactlyOneValue) {
  // Whitespace around the single value is allowed; anything else after it is trailing characters.
  EXPECT_TRUE(json::read<Usage>(" \t\r\n[1,2] \n"));
  EXPECT_EQ(read_error<Usage>("[1,2] [1,2]"), "trailing characters at line 1 column 7");
  EXPECT_EQ(read_error<Usage>("[1,2] x"), "trailing characters at line 1 column 7");
  EXPECT_EQ(read_error<Usage>(""), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(read_error<Usage>("{\"prompt_tokens\":1"), "EOF while parsing an object at line 1 column 19");
  EXPECT_EQ(read_error<Usage>("{\"prompt_tokens\":1,}"), "trailing comma at line 1 column 20");
  EXPECT_EQ(read_error<Usage>("{\"prompt_tokens\" 1}"), "expected `:` at line 1 column 18");
  EXPECT_EQ(read_error<Usage>("{prompt_tokens:1}"), "key must be a string at line 1 column 2");
  EXPECT_EQ(read_error<Usage>("{\"x\":tru}"), "expected ident at line 1 column 6");
  EXPECT_EQ(read_error<Usage>("{\"x\":}"), "expected value at line 1 column 6");
  EXPECT_EQ(read_error<Usage>("{\"x\":\"abc}"), "EOF while parsing a string at line 1 column 11");
}

TEST(JsonReader, LimitsNestingDepth) {
  // nested(d) places d - 1 brackets inside the outer object, so the total depth is d: 128 passes
  // and 129 fails.
  auto nested = [](int depth) {
    return R"({"prompt_tokens":1,"completion_tokens":2,"x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(json::read<Usage>(nested(128)));
  EXPECT_TRUE(read_error<Usage>(nested(129)).starts_with("recursion limit exceeded at line 1 column "));
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  // The error comes at column 129, where the 129th bracket opens, so parsing stops at the limit
  // instead of running through all 100000 brackets.
  EXPECT_EQ(json::parse(std::string(100000, '[')).error().message(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, DecodesStringsStrictly) {
  // Escapes, including surrogate pairs, are decoded, and a raw multi-byte value is kept byte for
  // byte.
  auto r = json::read<Function>(R"({"name":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","arguments":"é😀"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r->arguments, "\xC3\xA9\xF0\x9F\x98\x80");
  // Escaped keys match after decoding.
  auto k = json::read<Function>(R"({"n\u0061me":"x","arguments":""})");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->name, "x");

  // A surrogate escape without its partner is an error. Column 16 is the closing quote just after
  // the escape.
  EXPECT_EQ(read_error<Function>(R"({"name":"\ud83d","arguments":""})"),
            "lone leading surrogate in hex escape in `name` at line 1 column 16");
  EXPECT_EQ(read_error<Function>(R"({"name":"\ude00","arguments":""})"),
            "lone trailing surrogate in hex escape in `name` at line 1 column 16");
  EXPECT_EQ(read_error<Function>(R"({"name":"\q","arguments":""})"), "invalid escape in `name` at line 1 column 11");
  EXPECT_EQ(read_error<Function>("{\"name\":\"a\x01\",\"arguments\":\"\"}"),
            "control character (\\u0000-\\u001F) found while parsing a string in `name` at line 1 column 11");
  EXPECT_EQ(read_error<Function>("{\"name\":\"a\xC3\",\"arguments\":\"\"}"),
            "invalid unicode code point in `name` at line 1 column 11");
  // Skipped values are checked too.
  EXPECT_EQ(read_error<Function>("{\"skip\":\"\xFF\",\"name\":\"\",\"arguments\":\"\"}"),
            "invalid unicode code point at line 1 column 10");
}

TEST(JsonReader, RawValuesTakeAnything) {
  // An exponent beyond double range fails even in a raw value, so the first read is refused.
  auto r = json::read<Raw>(R"({"value":{"b":[1,-2,3.5,18446744073709551615,1e400],"a":null,"a":true},"maybe":null})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "number out of range in `value` at line 1 column 46");

  r = json::read<Raw>(R"({"value":{"b":[1,-2,3.5,18446744073709551615],"a":null,"a":true},"maybe":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value["a"], true);  // the last of a repeated key
  EXPECT_EQ(r->value["b"][1], -2);
  EXPECT_EQ(r->value["b"][3].get<std::uint64_t>(), 18446744073709551615ULL);
  // dump sorts keys, so "a" comes before "b" regardless of input order.
  EXPECT_EQ(json::dump(r->value), R"({"a":true,"b":[1,-2,3.5,18446744073709551615]})");
  EXPECT_FALSE(r->maybe);

  auto null_value = json::read<Raw>(R"({"value":null})");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->value.is_null());
  // A null value is accepted, but an absent key is not.
  EXPECT_EQ(read_error<Raw>("{}"), "missing field `value` at line 1 column 2");
}

TEST(JsonReader, FieldFlagsRelaxPresence) {
  // items is the only field without or_default, so an empty object fails on it.
  EXPECT_EQ(read_error<Defaults>("{}"), "missing field `items` at line 1 column 2");
  auto r = json::read<Defaults>(R"({"items":[1]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "none");
  EXPECT_EQ(r->items, std::vector<int>{1});
  // Null keeps the initializers, 7 and true.
  auto n = json::read<Defaults>(R"({"items":null,"flag":null})");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->items, std::vector<int>{7});
  EXPECT_TRUE(n->flag);
  // kind has or_default only, so an explicit null is a type error.
  EXPECT_EQ(read_error<Defaults>(R"({"kind":null})"), "invalid type: null, expected a string in `kind` at line 1 column 9");

  EXPECT_TRUE(json::read<Strict>(R"({"a":1})"));
  // Column 8 is the opening quote of the unknown key.
  EXPECT_EQ(read_error<Strict>(R"({"a":1,"b":2})"), "unknown field `b` at line 1 column 8");
}

TEST(JsonReader, ReadsFloatsExactly) {
  auto r = json::read<Floats>(R"({"f":0.7,"d":0.7})");
  ASSERT_TRUE(r);
  // The float member equals the float literal, so the text is rounded to float precision, not read
  // as double and narrowed.
  EXPECT_EQ(r->f, 0.7f);
  EXPECT_EQ(r->d, 0.7);
  // Unlike integer fields, float fields accept integer text. A magnitude below double range reads
  // as zero instead of failing.
  auto ints = json::read<Floats>(R"({"f":3,"d":-1e-400})");
  ASSERT_TRUE(ints) << ints.error();
  EXPECT_EQ(ints->f, 3.0f);
  EXPECT_EQ(ints->d, 0.0);
  // 1e39 is beyond float range, so the f member refuses it.
  EXPECT_EQ(read_error<Floats>(R"({"f":1e39,"d":0})"), "number out of range in `f` at line 1 column 6");
}

TEST(JsonReader, ReadsTaggedVariants) {
  // The tag may come after the other keys.
  auto delta = json::read<Event>(R"({"index":2,"text":"hi","type":"delta"})");
  ASSERT_TRUE(delta) << delta.error();
  ASSERT_EQ(delta->value.index(), 1u);
  EXPECT_EQ(std::get<TextDelta>(delta->value).text, "hi");
  EXPECT_EQ(std::get<TextDelta>(delta->value).index, 2u);

  // Extra keys in a tagged record are skipped like any unknown key.
  auto ping = json::read<Event>(R"({"type":"ping","extra":[1]})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->value.index(), 0u);

  auto other = json::read<Event>(R"({"type":"message_stop"})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->value.index(), 2u);

  // ClosedEvent has no spare alternative, so an unlisted tag is an error listing the known tags.
  EXPECT_EQ(read_error<ClosedEvent>(R"({"type":"stop"})"),
            "unknown variant `stop`, expected one of `ping`, `delta` at line 1 column 9");
  EXPECT_EQ(read_error<Event>(R"({"text":"x"})"), "missing field `type` at line 1 column 12");
  EXPECT_EQ(read_error<Event>(R"({"type":"delta","type":"delta","text":"x"})"),
            "duplicate field `type` at line 1 column 17");
  EXPECT_EQ(read_error<Event>(R"({"type":"delta"})"), "missing field `text` at line 1 column 16");
  EXPECT_EQ(read_error<Event>(R"({"type":7})"), "invalid type: integer `7`, expected a string in `type` at line 1 column 9");
  // Only an object can carry the tag, so the array form is refused here.
  EXPECT_EQ(read_error<Event>(R"([])"), "invalid type: sequence, expected internally tagged enum Event at line 1 column 1");
}

TEST(JsonReader, ReadsEnumsUntaggedVariantsAndMaps) {
  // The enum reads by its EnumNames spelling. 12 fits the integer alternative, and the repeated
  // map key keeps its last value, 3.
  auto r = json::read<Paint>(R"({"color":"green","code":12,"counts":{"a":1,"b":2,"a":3}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->color, Color::Green);
  EXPECT_EQ(std::get<std::int64_t>(r->code), 12);
  EXPECT_EQ(r->counts, (std::map<std::string, int>{{"a", 3}, {"b", 2}}));

  auto s = json::read<Paint>(R"({"color":"red","code":"x"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<std::string>(s->code), "x");

  EXPECT_EQ(read_error<Paint>(R"({"color":"blue","code":1})"),
            "unknown variant `blue`, expected one of `red`, `green` in `color` at line 1 column 10");
  // A boolean fits neither a string nor an integer.
  EXPECT_EQ(read_error<Paint>(R"({"color":"red","code":true})"),
            "data did not match any variant of untagged enum in `code` at line 1 column 23");
}

TEST(JsonReader, ReadsBareValuesAndGenericJson) {
  EXPECT_EQ(json::read<std::vector<std::string>>(R"(["a","b"])").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json::read<std::optional<int>>("null").value(), std::nullopt);
  EXPECT_EQ(json::read<std::vector<int>>("[1,2,]").error().message(), "trailing comma at line 1 column 6");
  EXPECT_EQ(json::read<std::vector<int>>("[1 2]").error().message(), "expected `,` or `]` at line 1 column 4");
  // Element paths use the index in brackets, here [1].
  EXPECT_EQ(json::read<std::vector<int>>("[1,\"2\"]").error().message(),
            "invalid type: string \"2\", expected i32 in `[1]` at line 1 column 4");

  auto j = json::parse(R"({"z":[true,false,null],"a":"\u0041"})");
  ASSERT_TRUE(j);
  // parse decodes the escape, and dump sorts the keys.
  EXPECT_EQ(json::dump(*j), R"({"a":"A","z":[true,false,null]})");
  EXPECT_EQ(json::parse("{\"a\":1}\n{").error().to_string(), "JSON error: trailing characters at line 2 column 1");
}

TEST(JsonWriter, WritesRecordsInDeclarationOrderLeavingOutEmptyOptionals) {
  // content and usage are empty, so they must not appear in the written text.
  Reply reply{"id1", "m", {Choice{Msg{std::nullopt, std::vector<ToolCall>{{"c", "function", {"f", "{}"}}}}, "stop"}},
              std::nullopt};
  std::string text = json::write(reply);
  EXPECT_EQ(text,
            R"({"id":"id1","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","type":"function",)"
            R"("function":{"name":"f","arguments":"{}"}}]},"finish_reason":"stop"}]})");
  auto back = json::read<Reply>(text);
  ASSERT_TRUE(back);
  // Reading the text back and writing it again must give the same bytes.
  EXPECT_EQ(json::write(*back), text);

  Event e{TextDelta{"x\n\"", 3}};
  // The tag is written first, followed by the alternative's fields in declaration order.
  EXPECT_EQ(json::write(e), R"({"type":"delta","text":"x\n\"","index":3})");
  EXPECT_EQ(json::write(Paint{Color::Green, std::int64_t{5}, {{"k", 1}}}), R"({"color":"green","code":5,"counts":{"k":1}})");
}
