// The RunPod adapter against a loopback fake playing jobs through their life cycle (queued, in
// progress, completed, failed, cancelled, timed out, a wait past the maximum), the chat-template
// prompt, the output shapes, the error table, the job's output stream of JSON lines (cut at every
// position, and over the network), percent-encoded ids and registration.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/jobs/runpod.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "job_fakes.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::complete;
using test::FakeServer;
using test::hundred_seconds_a_read;
using test::Items;
using test::kQuick;
using test::paths;
using test::Reply;

// Builds a status record for job "j1", appending rest unchanged just before the closing brace, so
// rest must start with a comma: job("COMPLETED", R"(,"output":"ok")") gives
// {"id":"j1","status":"COMPLETED","output":"ok"}.
std::string job(std::string_view status, std::string_view rest = "") {
  return R"({"id":"j1","status":")" + std::string(status) + "\"" + std::string(rest) + "}";
}

// The base URL reaches the adapter only through OMBRIX_RUNPOD_BASE_URL, which host sets while
// create runs. "rp-key" is the key that the header checks in later tests expect as "Bearer
// rp-key".
std::shared_ptr<RunPodProvider> make(const FakeServer& server, std::string endpoint = "ep1", PollSettings poll = kQuick) {
  test::ScopedEnv host("OMBRIX_RUNPOD_BASE_URL", server.base_url());
  return test::built(RunPodProvider::create(std::move(endpoint), "rp-key", poll));
}

TEST(RunPodProvider, IdentityAndAddresses) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "runpod");
  EXPECT_EQ(provider->default_model(), "ep1");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_FALSE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  // Created without the fake's base URL, so the default service address and a config holding only
  // the key are expected.
  auto defaults = RunPodProvider::create("ep", "k");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_base(), "https://api.runpod.ai/v2");
  EXPECT_EQ((*defaults)->config(), ProviderConfig::with_key("k"));

  // The endpoint id and job id are each percent-encoded as one path segment: "a b/c" becomes
  // "a%20b%2Fc", so a slash cannot add a segment to the address.
  EXPECT_EQ(provider->endpoint_url("/runsync"), server.url("/v2/ep1/runsync"));
  EXPECT_EQ(provider->endpoint_url("/status", "a b/c"), server.url("/v2/ep1/status/a%20b%2Fc"));
  auto odd = make(server, "e/p?x");
  EXPECT_EQ(odd->endpoint_url("/run"), server.url("/v2/e%2Fp%3Fx/run"));
  // An empty, "." or ".." endpoint id is refused by both complete and complete_stream before
  // anything is sent, which the empty request log after the loop confirms.
  for (std::string bad : {"", ".", ".."}) {
    auto refused = make(server, bad);
    auto r = complete(*refused, CompletionRequest("m", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Invalid request: Invalid endpoint id for a URL path: '" + bad + "'");
    auto s = io::block_on(refused->complete_stream(CompletionRequest("m", {})));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), Error::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());

  // A job id from the service that would bend the address is refused, not followed.
  server.reply("POST", "/v2/ep1/runsync", Reply::json(200, R"({"id":"..","status":"IN_QUEUE"})"));
  // The runsync request still goes out, because the id is only known from its reply; the ".." job
  // id stops the status poll, so the log holds just that one request.
  auto r = complete(*provider, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid request: Invalid job id for a URL path: '..'");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RunPodProvider, SendsTheChatTemplatePrompt) {
  FakeServer server;
  auto provider = make(server);
  // Each expected request must go to runsync and carry the bearer key and a JSON content type.
  const test::Endpoint runsync{"/v2/ep1/runsync", {{"Authorization", "Bearer rp-key"}, {"Content-Type", "application/json"}}};
  // Every case gets the same completed reply, so each call ends after runsync. The second case
  // shows the prompt layout: the system prompt comes first, then each message as "<|role|>\n"
  // followed by its text blocks joined by "\n". Image and tool-use blocks are dropped, so a
  // tool-only assistant turn leaves an empty line, and a final "<|assistant|>\n" is always added.
  // The model name, tools and stop sequences are not sent. Sampling fields appear only when set,
  // and do_sample follows whether the temperature is above 0.
  test::expect_requests(server, *provider, runsync, job("COMPLETED", R"(,"output":"ok")"), {
      {"nothing but the assistant tag", CompletionRequest("m", {}), R"({"input":{"prompt":"<|assistant|>\n"}})"},
      {"system prompt, roles, texts joined, other blocks dropped; a temperature above 0 samples",
       CompletionRequest("ignored",
                         {Message{Role::System, {ContentBlock::text("rule")}},
                          Message::user_with_content({ContentBlock::text("A"), ContentBlock::image("image/png", "AAAA"),
                                                      ContentBlock::text("B")}),
                          Message::assistant_with_content({ContentBlock::tool_use("t", "f", {})}),
                          Message::assistant("C")})
           .with_system("S")
           .with_max_tokens(64)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_tools({ToolDefinition{"f", "d", {}}})
           .with_stop_sequences({"x"}),
       R"({"input":{"prompt":"<|system|>\nS\n<|system|>\nrule\n<|user|>\nA\nB\n<|assistant|>\n\n<|assistant|>\nC\n)"
       R"(<|assistant|>\n","max_new_tokens":64,"temperature":0.7,"top_p":0.9,"do_sample":true}})"},
      {"a temperature of 0 does not sample", CompletionRequest("m", {}).with_temperature(0.0f),
       R"({"input":{"prompt":"<|assistant|>\n","temperature":0.0,"do_sample":false}})"},
  });
  // Three cases, one runsync each; a status request would show up here as a fourth entry.
  EXPECT_EQ(server.requests().size(), 3u);  // completed at once: no status request
}

// The job's life cycle: the synchronous answer, then the status polls.
TEST(RunPodProvider, PollsTheJobToItsEnd) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    std::string first;
    std::vector<std::string> statuses;
    std::string outcome;
  };
  // A status is final only when it is exactly COMPLETED, FAILED, CANCELLED or TIMED_OUT, and the
  // runsync answer never ends the job on its own: a FAILED first answer is still polled. A job
  // that fails without an error text reports "Job failed". Lowercase "completed" keeps polling,
  // and COMPLETED with no output yields empty text.
  const std::vector<Case> cases = {
      {"completed at once", job("COMPLETED", R"(,"output":"done")"), {}, "text:done"},
      {"queued, in progress, completed", job("IN_QUEUE"),
       {job("IN_QUEUE"), job("IN_PROGRESS"), job("COMPLETED", R"(,"output":{"generated_text":"gen","output":"o"})")},
       "text:gen"},
      {"a failed first answer is still polled", job("FAILED", R"(,"error":"first")"),
       {job("FAILED", R"(,"error":"CUDA error")")}, "error:CUDA error"},
      {"failed without an error", job("IN_PROGRESS"), {job("FAILED")}, "error:Job failed"},
      {"cancelled", job("IN_QUEUE"), {job("CANCELLED", R"(,"error":"by user")")}, "error:by user"},
      {"timed out at the service", job("IN_QUEUE"), {job("TIMED_OUT")}, "error:Job failed"},
      {"statuses compare exactly", job("IN_QUEUE"), {job("completed"), job("COMPLETED")}, "text:"},
      {"a status poll refused", job("IN_QUEUE"), {R"({"error":"no such job"})"}, "error:Model not found: no such job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", "/v2/ep1/runsync", Reply::json(200, c.first));
    std::vector<Reply> polls;
    // Bodies that begin with an error member are served with 404, so a refused poll maps to the
    // "Model not found" error rather than being read as a status.
    for (const std::string& body : c.statuses) polls.push_back(Reply::json(body.starts_with(R"({"error")") ? 404 : 200, body));
    if (!polls.empty()) server.replies("GET", "/v2/ep1/status/j1", polls);
    std::size_t before = server.requests().size();
    auto r = complete(*provider, CompletionRequest("m", {}));
    if (c.outcome.starts_with("text:")) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ("text:" + r->text_content(), c.outcome);
      EXPECT_EQ(r->id, "j1");
      // The response model is the endpoint id "ep1", not the "m" given in the request.
      EXPECT_EQ(r->model, "ep1");
      EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
      EXPECT_EQ(r->usage, Usage{});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ("error:" + r.error().to_string(), c.outcome);
    }
    // One runsync plus exactly one GET per listed status: polling stops at the first final status
    // and never asks again.
    EXPECT_EQ(server.requests().size() - before, 1 + c.statuses.size());
  }
}

TEST(RunPodProvider, GivesUpAfterTheMaximumWait) {
  FakeServer server;
  server.reply("POST", "/v2/ep1/runsync", Reply::json(200, job("IN_QUEUE")));
  server.reply("GET", "/v2/ep1/status/j1", Reply::json(200, job("IN_PROGRESS")));
  // A 1ms interval with the hundred_seconds_a_read clock makes the wait run out after three status
  // polls, ending in a Timeout error even though the job is still in progress.
  auto provider = make(server, "ep1", PollSettings{.interval = 1ms, .now = hundred_seconds_a_read});
  auto r = complete(*provider, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Timeout);
  EXPECT_EQ(paths(server), (std::vector<std::string>{"POST /v2/ep1/runsync", "GET /v2/ep1/status/j1",
                                                     "GET /v2/ep1/status/j1", "GET /v2/ep1/status/j1"}));
}

TEST(RunPodProvider, OutputShapes) {
  struct Case {
    std::string output;
    std::optional<std::string> text;  // none: no content block
  };
  // Text is taken from a plain string, or from the first of text, generated_text and output in
  // that order, or from a string array joined without separators. An empty chosen text gives no
  // block at all, so {"text":"","output":"o"} yields nothing and does not fall back to output.
  // Null and objects without these members also give no block.
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"({"text":"t","generated_text":"g","output":"o"})", "t"},
      {R"({"generated_text":"g","output":"o"})", "g"},
      {R"({"output":"o","other":1})", "o"},
      {R"({"text":"","output":"o"})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"(["a","b"])", "ab"},
      {R"(["a","b","c"])", "abc"},
      {"null", std::nullopt},
      {R"("")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The job record is parsed and converted directly, without the network, to test the output
    // shapes in isolation.
    auto record = json::read<RunPodJobResponse>(job("COMPLETED", ",\"output\":" + c.output));
    ASSERT_TRUE(record) << record.error().to_string();
    CompletionResponse r = convert_runpod_job(std::move(*record), "ep");
    if (c.text) {
      EXPECT_EQ(r.content, std::vector<ContentBlock>{ContentBlock::text(*c.text)});
    } else {
      EXPECT_TRUE(r.content.empty());
    }
  }
  FakeServer server;
  auto provider = make(server);
  // A number, a boolean or an array holding a non-string matches none of the output shapes. The
  // whole reply then fails as a Json error whose message ends with " - " followed by the raw body.
  for (const char* output : {"5", "true", R"(["a",1])"}) {
    SCOPED_TRACE(output);
    const std::string body = job("COMPLETED", std::string(",\"output\":") + output);
    server.reply("POST", "/v2/ep1/runsync", Reply::json(200, body));
    auto r = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Json);
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("did not match any variant"), std::string::npos) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(" - " + body));
  }
}

TEST(RunPodProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // Errors map by HTTP status, taking the error member before message. A non-JSON body gives the
  // HTTP status text followed by the body. 400 with "{}" gives an empty text, and a null error
  // falls back to message, with no kind prefix in either case. 429 reports no retry time.
  const std::vector<Case> cases = {
      {401, R"({"error":"bad key","message":"m"})", "Authentication error: bad key"},
      {403, R"({"message":"m"})", "Authentication error: m"},
      {404, R"({"error":"no endpoint"})", "Model not found: no endpoint"},
      {429, R"({"message":"slow"})", "Rate limit exceeded: slow. Retry after: None"},
      {500, "oops", "Server error (500): HTTP 500 Internal Server Error: oops"},
      {503, R"({"error":"e"})", "Server error (503): e"},
      {400, "{}", ""},
      {422, R"({"error":null,"message":"m"})", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.reply("POST", "/v2/ep1/runsync", Reply::json(c.status, c.body));
    auto r = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(r.error().retry_after(), std::nullopt);
    // The stream call posts to /run instead of /runsync, and the same reply must produce the same
    // error text, which fails the opening of the stream.
    server.reply("POST", "/v2/ep1/run", Reply::json(c.status, c.body));
    auto s = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), c.error);
  }
}

TEST(RunPodStream, EveryCutGivesTheSameItems) {
  const std::string a = "{\"output\":\"a\"}\n";
  // Each body is checked cut at every position, so a line or the three-byte euro sign split across
  // pieces must change nothing. Blank lines, non-JSON lines, empty outputs and non-string outputs
  // are skipped and use no delta index. COMPLETED emits its output and then MessageStop, yet later
  // lines still produce deltas. A final line without a line end is still read. FAILED ends the
  // stream with its error and drops the rest, CANCELLED and TIMED_OUT without an error text give
  // "Job failed", and lowercase "failed" is ignored.
  test::expect_stream_items([] { return RunPodStreamParser(); }, {
      {"outputs, odd lines, the completed status and lines after it",
       "{\"output\":\"A\xE2\x82\xAC\",\"status\":\"IN_PROGRESS\"}\n"
       "   \n"
       "not json\n"
       "{\"output\":\"\"}\r\n"
       "{\"output\":5}\n"
       "{\"output\":\"B\"}\n"
       "{\"output\":\"C\",\"status\":\"COMPLETED\"}\n"
       "{\"output\":\"after\"}\n"
       "{\"output\":\"last, without a line end\"}",
       {"ContentBlockDelta 0 text:A\xE2\x82\xAC", "ContentBlockDelta 1 text:B", "ContentBlockDelta 2 text:C", "MessageStop",
        "ContentBlockDelta 3 text:after", "ContentBlockDelta 4 text:last, without a line end"}},
      // A failed job ends the stream with an error.
      {"failed with its error", a + "{\"status\":\"FAILED\",\"error\":\"OOM\"}\n" + a,
       {"ContentBlockDelta 0 text:a", "error:OOM"}},
      {"cancelled", a + "{\"output\":\"b\",\"status\":\"CANCELLED\"}\n",
       {"ContentBlockDelta 0 text:a", "ContentBlockDelta 1 text:b", "error:Job failed"}},
      {"timed out", "{\"status\":\"TIMED_OUT\"}\n", {"error:Job failed"}},
      {"statuses compare exactly", "{\"status\":\"failed\"}\n" + a, {"ContentBlockDelta 0 text:a"}},
  });
}

TEST(RunPodStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  // Streaming is two steps: POST /run submits the job and returns its id, then GET /stream/j1
  // reads the output lines for that id.
  server.reply("POST", "/v2/ep1/run", Reply::json(200, job("IN_QUEUE")));
  const std::string body = "{\"output\":\"Hel\"}\n{\"output\":\"lo\"}\n{\"status\":\"COMPLETED\"}\n";
  // The body is split into small pieces by pieces_of, so lines arrive broken across reads over a
  // real connection.
  server.reply("GET", "/v2/ep1/stream/j1", Reply::streamed(test::pieces_of(body, 4), {}, "application/x-ndjson"));
  auto items = test::stream_items(*provider, CompletionRequest("m", {}).with_max_tokens(5));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:Hel", "ContentBlockDelta 1 text:lo", "MessageStop"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The submission uses the same input shape as runsync, with max_tokens sent as max_new_tokens.
  EXPECT_EQ(requests[0].body, R"({"input":{"prompt":"<|assistant|>\n","max_new_tokens":5}})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer rp-key");

  // Lines that follow "COMPLETED" in the same piece are read at once, not held back.
  FakeServer::Reply held = Reply::streamed({"{\"status\":\"COMPLETED\"}\n{\"output\":\"tail\"}\n"});
  // The server never finishes this body, so reading both items must not depend on the connection
  // ending; buffered lines after COMPLETED have to be handed out straight away.
  held.ending = FakeServer::Ending::Hang;
  server.reply("GET", "/v2/ep1/stream/j1", held);
  auto opened = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
  ASSERT_TRUE(opened);
  auto first_two = io::block_on([](StreamPtr s) -> asio::awaitable<Items> {
    Items out;
    for (int i = 0; i < 2; ++i) {
      auto item = co_await s->next();
      if (item) out.push_back(test::item_text(*item));
    }
    co_return out;
  }(std::move(*opened)));
  EXPECT_EQ(first_two, (Items{"MessageStop", "ContentBlockDelta 0 text:tail"}));

  // A refused stream request; a connection cut mid-body.
  server.reply("GET", "/v2/ep1/stream/j1", Reply::text(404, "nope"));
  items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, Items{"error:Server error (404): Stream request failed"});
  FakeServer::Reply cut = Reply::streamed({"{\"output\":\"a\"}\n"});
  // The connection closes after one full line: that delta arrives, and then a body error naming
  // the stream URL.
  cut.ending = FakeServer::Ending::Close;
  server.reply("GET", "/v2/ep1/stream/j1", cut);
  items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:a",
                           "error:Stream error: Stream error: request or response body error for url (" +
                               server.url("/v2/ep1/stream/j1") + ")"}));
  // A submission reply that is no job.
  server.reply("POST", "/v2/ep1/run", Reply::json(200, R"({"status":"IN_QUEUE"})"));
  auto bad = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Json);
}

TEST(RunPodRegistration, WithCredentialsAndFromTheEnvironment) {
  auto built = ClientBuilder().with_runpod("ep", "k");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->default_provider(), "runpod");
  auto* provider = dynamic_cast<RunPodProvider*>(built->maps().chat.at("runpod").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->endpoint_id(), "ep");
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  // A key containing a newline is refused when the builder adds the adapter.
  auto bad = ClientBuilder().with_runpod("ep", "k\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> endpoint;
    bool registered;
  };
  // A missing key still registers the adapter with no key. A missing endpoint, or one that is not
  // valid UTF-8, is treated as unset, and a key the adapter refuses also leaves it unregistered;
  // the builder and from_env must agree in every case.
  const std::vector<Case> cases = {
      {"both", "k", "ep", true},
      {"no key: registered without one", std::nullopt, "ep", true},
      {"no endpoint: absent", "k", std::nullopt, false},
      {"an endpoint that is not UTF-8 counts as unset", "k", "\xff", false},
      {"a key the adapter refuses", "k\x01", "ep", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are cleared first, so each case sees only what it sets, whatever the test
    // process inherited.
    io::env_unset("RUNPOD_API_KEY");
    io::env_unset("RUNPOD_ENDPOINT_ID");
    if (c.key) {
      ASSERT_TRUE(io::env_set("RUNPOD_API_KEY", *c.key));
    }
    if (c.endpoint) {
      ASSERT_TRUE(io::env_set("RUNPOD_ENDPOINT_ID", *c.endpoint));
    }
    ClientBuilder builder = ClientBuilder().with_runpod_from_env();
    auto direct = RunPodProvider::from_env();
    // Cleared again before any ASSERT, because a failing ASSERT returns from the test and would
    // otherwise leave the variables set for later tests.
    io::env_unset("RUNPOD_API_KEY");
    io::env_unset("RUNPOD_ENDPOINT_ID");
    ASSERT_EQ(builder.maps().chat.contains("runpod"), c.registered);
    ASSERT_EQ(direct.has_value(), c.registered);
    if (!c.registered) {
      if (!c.endpoint || *c.endpoint == "\xff") {
        EXPECT_EQ(direct.error().to_string(),
                  "Provider configuration error: RUNPOD_ENDPOINT_ID environment variable not set");
      }
      continue;
    }
    EXPECT_EQ((*direct)->endpoint_id(), "ep");
    EXPECT_EQ((*direct)->config().api_key, c.key);
  }
}

}  // namespace
}  // namespace ombrix
