#include <gtest/gtest.h>

#include <map>

#include "json/reader.hpp"

using namespace ombrix;

namespace {

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "Usage";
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

}  // namespace

TEST(JsonReader, ReadsNestedRecord) {
  auto r = json::read<Reply>(R"({"id":"x","model":"m","choices":[{"message":{"content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}}],"usage":{"prompt_tokens":1,"completion_tokens":2},"extra":[1,{"a":null}]})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "x");
  ASSERT_EQ(r->choices.size(), 1u);
  EXPECT_FALSE(r->choices[0].message.content);
  EXPECT_EQ((*r->choices[0].message.tool_calls)[0].function.arguments, "{}");
  EXPECT_EQ(r->usage->completion_tokens, 2u);
}

TEST(JsonReader, Errors) {
  auto r = json::read<Reply>(R"({"choices":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "JSON error: missing field `id` at line 1 column 14");
  auto r2 = json::read<Reply>("{\"id\":\"x\",\"model\":\"m\",\n\"choices\":[{\"message\":{\"content\":5}}]}");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().to_string(), "JSON error: invalid type: integer `5`, expected a string in `choices[0].message.content` at line 2 column 34");
}
