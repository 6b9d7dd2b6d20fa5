// The frame of the services with wire formats of their own: the client's headers, required
// variables, path segments and endpoint checks, the refused-reply table, the token estimate and
// the streams replayed from a whole completion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

TEST(ServiceFrame, ClientSendsTheSchemeWordAndJsonOnly) {
  FakeServer server;
  server.reply("POST", "/x", FakeServer::Reply::json(200, "{}"));
  struct Case {
    std::optional<std::string> key;
    std::string scheme;
    std::optional<std::string> authorization;  // none: no header at all
  };
  const std::vector<Case> cases = {
      {"k", "Api-Key ", "Api-Key k"},
      {"", "Bearer ", "Bearer"},  // a receiver drops the trailing blank of a field value
      {"k\t\xC3\xA9", "Key ", "Key k\t\xC3\xA9"},
      {std::nullopt, "Bearer ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + c.key.value_or("(none)"));
    ProviderConfig config;
    config.api_key = c.key;
    config.organization = "org";
    config.custom_headers = {{"X-Extra", "1"}, {"bad name", "v"}};
    auto client = make_service_client(config, c.scheme);
    ASSERT_TRUE(client) << client.error().to_string();
    auto reply = io::block_on((*client)->send(io::HttpRequest("POST", server.url("/x"), {}, "{}")));
    ASSERT_TRUE(reply);
    const FakeServer::Request sent = server.requests().back();
    EXPECT_EQ(sent.has_header("Authorization"), c.authorization.has_value());
    if (c.authorization) {
      EXPECT_EQ(sent.header("Authorization"), *c.authorization);
    }
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_FALSE(sent.has_header("X-Extra"));
    EXPECT_FALSE(sent.has_header("OpenAI-Organization"));
  }
  for (const std::string& key : {std::string("k\ny"), std::string("k\0", 2), std::string("k\x7f")}) {
    auto bad = make_service_client(ProviderConfig::with_key(key), "Bearer ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
  }
}

TEST(ServiceFrame, RequiredVariables) {
  ASSERT_TRUE(io::env_set("OMBRIX_FRAME_TEST_VAR", ""));
  EXPECT_EQ(required_env("OMBRIX_FRAME_TEST_VAR"), "");
  io::env_unset("OMBRIX_FRAME_TEST_VAR");
  auto missing = required_env("OMBRIX_FRAME_TEST_VAR");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Configuration);
  EXPECT_EQ(missing.error().message(), "OMBRIX_FRAME_TEST_VAR environment variable not set");
}

TEST(ServiceFrame, PathSegmentsCannotMoveTheRequest) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, as one segment, as slash-separated segments
      {"llama-3_8b.v1~x", "llama-3_8b.v1~x", "llama-3_8b.v1~x"},
      {"@cf/meta/llama", "%40cf%2Fmeta%2Fllama", "%40cf/meta/llama"},
      {"..", "%2E%2E", "%2E%2E"},
      {"../../user/tokens", "..%2F..%2Fuser%2Ftokens", "%2E%2E/%2E%2E/user/tokens"},
      {"a/./b", "a%2F.%2Fb", "a/%2E/b"},
      {"x?y#z w", "x%3Fy%23z%20w", "x%3Fy%23z%20w"},
      {"", "", ""},
  };
  for (const auto& [text, one, many] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(path_segment(text), one);
    EXPECT_EQ(path_segments(text), many);
  }
  EXPECT_EQ(without_trailing_slashes("https://h//"), "https://h");
  EXPECT_EQ(without_trailing_slashes("https://h/p"), "https://h/p");
}

TEST(ServiceFrame, EndpointChecks) {
  struct Case {
    std::string url;
    bool setting_ok;
    bool request_ok;
  };
  const std::vector<Case> cases = {
      {"https://adb-1.azuredatabricks.net/serving-endpoints/x", true, true},
      {"HTTPS://Host.Example:8443/p?q=1", true, true},
      {"http://127.0.0.1:8080/p", true, true},
      {"http://localhost/p", true, true},
      {"http://[::1]:9/p", true, true},
      {"http://example.com/p", true, false},
      {"example.com/serving-endpoints", false, false},
      {"ftp://example.com/p", false, false},
      {"https://bad_host/p", false, false},
      {"https:///p", false, false},
      {"https://a..b/p", false, false},
      {"https://user:secret@evil.example/p", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto setting = checked_endpoint(c.url, EndpointRule::Setting);
    EXPECT_EQ(setting.has_value(), c.setting_ok);
    if (!setting) {
      EXPECT_EQ(setting.error().kind(), Error::Configuration);
      EXPECT_TRUE(setting.error().message().starts_with("invalid endpoint ")) << setting.error().message();
    }
    auto request = checked_endpoint(c.url, EndpointRule::FromRequest);
    EXPECT_EQ(request.has_value(), c.request_ok);
    if (!request) {
      EXPECT_EQ(request.error().kind(), Error::InvalidRequest);
    }
  }
  // Neither the query nor user-info shows in the error.
  auto hidden = checked_endpoint("http://user:secret@example.com/p?key=secret", EndpointRule::FromRequest);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message().find("secret"), std::string::npos) << hidden.error().message();
}

struct NamedError {
  std::optional<std::string> error;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "NamedError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &NamedError::error), json::field("message", &NamedError::message)};
  }
};
std::string named_message(NamedError& e) { return e.error.value_or(e.message.value_or("")); }

TEST(ServiceFrame, RefusedRepliesByStatus) {
  struct Case {
    int status;
    std::string body;
    bool unprocessable_is_invalid;
    std::string error;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"m"})", false, "Authentication error: m"},
      {403, R"({"message":"m"})", false, "Authentication error: m"},
      {404, R"({"error":"m","message":"n"})", false, "Model not found: m"},
      {429, R"({"error":"m"})", false, "Rate limit exceeded: m. Retry after: None"},
      {500, R"({"error":"m"})", false, "Server error (500): m"},
      {599, R"({"error":"m"})", false, "Server error (599): m"},
      {400, R"({"error":"m"})", false, "m"},
      {422, R"({"error":"m"})", false, "m"},
      {422, R"({"error":"m"})", true, "Invalid request: m"},
      {400, "{}", false, ""},
      {401, "Unauthorized", false, "Server error (401): HTTP 401 Unauthorized: Unauthorized"},
      {404, R"({"error":{"code":1}})", false, R"(Server error (404): HTTP 404 Not Found: {"error":{"code":1}})"},
      {499, "", false, "Server error (499): HTTP 499 <unknown status code>: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Error e = c.unprocessable_is_invalid
                  ? error_from_reply<NamedError, named_message, StatusTable{.unprocessable_is_invalid = true}>(c.status, c.body)
                  : error_from_reply<NamedError, named_message>(c.status, c.body);
    EXPECT_EQ(e.to_string(), c.error);
    EXPECT_EQ(e.retry_after(), std::nullopt);
  }
}

TEST(ServiceFrame, RepliesAndEstimates) {
  Error reader = Error::json("expected value at line 1 column 1");
  Error with_body = reply_parse_error(reader, std::string_view("oops"));
  EXPECT_EQ(with_body.kind(), Error::Json);
  EXPECT_EQ(with_body.message(), "Failed to parse response: expected value at line 1 column 1 - oops");
  EXPECT_EQ(reply_parse_error(reader, std::nullopt).message(), "Failed to parse response: expected value at line 1 column 1");

  CompletionResponse empty = text_response("");
  EXPECT_TRUE(empty.content.empty());
  EXPECT_EQ(empty.id.size(), 36u);
  CompletionResponse full = text_response("hi", StopReason::MaxTokens, {1, 2, 0, 0});
  EXPECT_EQ(full.content, std::vector<ContentBlock>{ContentBlock::text("hi")});
  EXPECT_NE(full.id, empty.id);

  auto estimate = [](std::vector<Message> messages) {
    return estimate_tokens(TokenCountRequest("m", std::move(messages)).with_system(std::string(40, 's'))).input_tokens;
  };
  EXPECT_EQ(estimate({}), 0u);
  EXPECT_EQ(estimate({Message::user("abc")}), 0u);
  EXPECT_EQ(estimate({Message::user("abcd")}), 1u);
  EXPECT_EQ(estimate({Message::user_with_content({ContentBlock::text("abcd"), ContentBlock::image("image/png", "AAAA"),
                                                  ContentBlock::text("e")}),
                      Message::assistant("fghi")}),
            2u);
}

TEST(ServiceFrame, ReplayedStreams) {
  CompletionResponse response = text_response("a", StopReason::MaxTokens, {3, 4, 0, 0});
  response.content.push_back(ContentBlock::thinking("t"));
  response.content.push_back(ContentBlock::text("b"));
  CompletionResponse image_first = text_response("");
  image_first.content.push_back(ContentBlock::image("image/png", "AAAA"));
  auto items = [](const CompletionResponse& r, Replay shape) {
    std::vector<std::string> out;
    for (const auto& item : replay_items(r, shape)) out.push_back(test::item_text(item));
    return out;
  };
  using Items = std::vector<std::string>;
  EXPECT_EQ(items(response, {}),
            (Items{"MessageStart", "ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b", "MessageStop stop:EndTurn"}));
  EXPECT_EQ(items(response, {.response_usage = true}),
            (Items{"MessageStart", "ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b",
                   "MessageStop stop:EndTurn usage:3,4,0,0"}));
  EXPECT_EQ(items(response, {.opening = StreamEventType::ContentBlockStart}),
            (Items{"ContentBlockStart 0", "ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b",
                   "MessageStop stop:EndTurn"}));
  const Replay whole{.single_delta = true, .response_stop_reason = true, .response_usage = true};
  EXPECT_EQ(items(response, whole),
            (Items{"MessageStart", "ContentBlockDelta 0 text:a", "MessageStop stop:MaxTokens usage:3,4,0,0"}));
  EXPECT_EQ(items(image_first, whole),
            (Items{"MessageStart", "ContentBlockDelta 0", "MessageStop stop:EndTurn usage:0,0,0,0"}));
  EXPECT_EQ(test::drain_items(replay_stream(response, whole)).size(), 3u);
}

}  // namespace
}  // namespace ombrix
