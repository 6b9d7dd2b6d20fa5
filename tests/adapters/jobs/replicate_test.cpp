// The Replicate adapter against a loopback fake playing predictions through their life cycle
// (starting, processing, succeeded, failed, canceled, a wait past the maximum), the create body,
// the error table, the prediction's event stream (cut at every position, and over the network
// from the address the create reply names, which must stay on the service's hosts), a dropped
// call that stops polling, recorded traffic and registration.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/jobs/replicate.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/cassette.hpp"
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

// Builds a prediction with the fixed id "p1" and model "meta/llama". `rest` is spliced in just
// before the closing brace, so it must begin with a comma, e.g. `prediction("failed",
// R"(,"error":null)")` gives `{"id":"p1","model":"meta/llama","status":"failed","error":null}`.
std::string prediction(std::string_view status, std::string_view rest = "") {
  return R"({"id":"p1","model":"meta/llama","status":")" + std::string(status) + "\"" + std::string(rest) + "}";
}

// The base address reaches the provider only through OMBRIX_REPLICATE_BASE_URL, held by a
// `ScopedEnv` while `create` runs. Polling defaults to the 1 ms interval of `kQuick`.
std::shared_ptr<ReplicateProvider> make(const FakeServer& server, PollSettings poll = kQuick,
                                        std::optional<std::string> key = "r8-key") {
  test::ScopedEnv host("OMBRIX_REPLICATE_BASE_URL", server.base_url());
  ProviderConfig config;
  config.api_key = std::move(key);
  return test::built(ReplicateProvider::create(std::move(config), poll));
}

// The defaults checked here, a 500 ms interval and a 300 s `max_wait`, are what
// `GivesUpAfterTheMaximumWait` runs against.
TEST(ReplicateProvider, IdentityAndModelNames) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "replicate");
  EXPECT_EQ(provider->default_model(), "meta/meta-llama-3-70b-instruct");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_FALSE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_EQ(provider->polling().interval, 1ms);
  auto defaults = ReplicateProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_base(), "https://api.replicate.com/v1");
  EXPECT_EQ((*defaults)->polling().interval, 500ms);
  EXPECT_EQ((*defaults)->polling().max_wait, 300s);

  // The split is at the first slash, and the name is cut at its first colon. "a/b/c:v:w" gives
  // owner "a" and name "b/c". With no slash, the owner is "meta" and the whole string, colon
  // included, is the name. A trailing slash leaves the name empty.
  const std::vector<std::tuple<std::string, std::string, std::string>> models = {
      {"meta/llama-2:abc123", "meta", "llama-2"},  {"llama-2:7b", "meta", "llama-2:7b"},
      {"owner/", "owner", ""},                     {"a/b/c:v:w", "a", "b/c"},
      {"mistralai/mixtral", "mistralai", "mixtral"},
  };
  for (const auto& [model, owner, name] : models) {
    EXPECT_EQ(ReplicateProvider::parse_model(model), std::pair(owner, name)) << model;
  }
}

// With these fixed replies, each `complete` makes exactly one POST and one status GET, both
// checked for method, path and key.
TEST(ReplicateProvider, SendsTheExactCreateBody) {
  FakeServer server;
  server.reply("POST", "/v1/predictions", Reply::json(201, prediction("starting")));
  server.reply("GET", "/v1/predictions/p1", Reply::json(200, prediction("succeeded", R"(,"output":"ok")")));
  auto provider = make(server);
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
  };
  // A version is dropped from the model. The system prompt appears both as `system_prompt` and as
  // the first "System:" turn. Turns are separated by a blank line, and texts within a turn by one
  // line feed. An image-only message still adds an empty "User: " turn. 0.7f is widened to double,
  // giving 0.699999988079071. Stop sequences are not sent, `stream` stays false even with
  // `with_streaming`, and `input` keys come out in alphabetical order.
  std::vector<Case> cases = {
      {"no system prompt, no messages", CompletionRequest("meta/llama-2:v1", {}),
       R"({"model":"meta/llama-2","input":{"prompt":"Assistant: "},"stream":false})"},
      {"the system prompt twice; roles in order; texts joined with a line feed; floats widened",
       CompletionRequest("llama",
                         {Message{Role::System, {ContentBlock::text("rule")}},
                          Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AAAA"),
                                                      ContentBlock::text("b")}),
                          Message::user_with_content({ContentBlock::image_url("https://x/c.png")}),
                          Message::assistant("c")})
           .with_system("Be brief")
           .with_max_tokens(9)
           .with_temperature(0.7f)
           .with_top_p(1.0f)
           .with_stop_sequences({"END"})
           .with_streaming(),
       R"({"model":"meta/llama","input":{"max_tokens":9,"prompt":"System: Be brief\n\nSystem: rule\n\nUser: a\nb\n\n)"
       R"(User: \n\nAssistant: c\n\nAssistant: ","system_prompt":"Be brief","temperature":0.699999988079071,"top_p":1.0},)"
       R"("stream":false})"},
      {"a temperature that is no number", CompletionRequest("o/m", {}).with_temperature(std::nanf("")),
       R"({"model":"o/m","input":{"prompt":"Assistant: ","temperature":null},"stream":false})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting from `before` makes each case inspect only its own two requests.
    std::size_t before = server.requests().size();
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "POST");
    EXPECT_EQ(requests[before].path, "/v1/predictions");
    EXPECT_EQ(requests[before].header("Authorization"), "Bearer r8-key");
    EXPECT_EQ(requests[before].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[before].body, c.body);
    EXPECT_EQ(requests[before + 1].method, "GET");
    EXPECT_EQ(requests[before + 1].path, "/v1/predictions/p1");
    EXPECT_EQ(requests[before + 1].header("Authorization"), "Bearer r8-key");
  }

  // Without a key nothing is sent in its place.
  ASSERT_TRUE(complete(*make(server, kQuick, std::nullopt), CompletionRequest("o/m", {})));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

// The prediction's life cycle as the status polls see it.
TEST(ReplicateProvider, PollsThePredictionToItsEnd) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    std::vector<std::string> statuses;  // the successive status replies
    std::string outcome;                // the text, or the error
  };
  // Statuses compare case-sensitively, so "Succeeded" and "FAILED" just keep polling. "canceled"
  // reports as a failed prediction with "Unknown error". A refused poll ends the call with that
  // refusal. A reply missing `status` is a JSON error.
  const std::vector<Case> cases = {
      {"starting, processing, succeeded",
       {prediction("starting"), prediction("processing"), prediction("succeeded", R"(,"output":["He","llo"])")},
       "text:Hello"},
      {"succeeded at the first poll", {prediction("succeeded", R"(,"output":"x")")}, "text:x"},
      {"failed with its error", {prediction("processing"), prediction("failed", R"(,"error":"CUDA out of memory")")},
       "error:Prediction failed: CUDA out of memory"},
      {"failed without one", {prediction("failed", R"(,"error":null)")}, "error:Prediction failed: Unknown error"},
      {"canceled", {prediction("canceled")}, "error:Prediction failed: Unknown error"},
      {"statuses compare exactly", {prediction("Succeeded"), prediction("FAILED"), prediction("succeeded")}, "text:"},
      {"a status poll refused", {prediction("processing"), R"({"detail":"Not found."})"}, "error:Model not found: Not found."},
      {"a status reply that is no prediction", {prediction("processing"), R"({"id":"p1"})"}, "kind:Json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", "/v1/predictions", Reply::json(201, prediction("starting")));
    std::vector<Reply> polls;
    // Bodies carrying `detail` are served as 404 and all others as 200. The list is played one
    // reply per poll.
    for (const std::string& body : c.statuses) polls.push_back(Reply::json(body.starts_with(R"({"detail")") ? 404 : 200, body));
    server.replies("GET", "/v1/predictions/p1", polls);
    std::size_t before = server.requests().size();
    auto r = complete(*provider, CompletionRequest("o/m", {}));
    if (c.outcome.starts_with("text:")) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ("text:" + r->text_content(), c.outcome);
      EXPECT_EQ(r->id, "p1");
      EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
    } else if (c.outcome.starts_with("kind:")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Json);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ("error:" + r.error().to_string(), c.outcome);
    }
    // One POST plus exactly one GET per listed status shows that polling stops at the first final
    // status and never polls again.
    EXPECT_EQ(server.requests().size() - before, 1 + c.statuses.size());
  }
}

TEST(ReplicateProvider, GivesUpAfterTheMaximumWait) {
  FakeServer server;
  server.reply("POST", "/v1/predictions", Reply::json(201, prediction("starting")));
  server.reply("GET", "/v1/predictions/p1", Reply::json(200, prediction("processing")));
  // `max_wait` keeps its default, so a clock that jumps 100 s per read passes the limit after a
  // few polls instead of five real minutes.
  auto provider = make(server, PollSettings{.interval = 1ms, .now = hundred_seconds_a_read});
  auto r = complete(*provider, CompletionRequest("o/m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Timeout);
  EXPECT_EQ(r.error().to_string(), "Request timed out");
  // Read at 0 (start), then 100, 200 and 300 s (not yet past 300): three polls; at 400 s it ends.
  EXPECT_EQ(paths(server), (std::vector<std::string>{"POST /v1/predictions", "GET /v1/predictions/p1",
                                                     "GET /v1/predictions/p1", "GET /v1/predictions/p1"}));
}

// The pause between polls is a timer of the runtime: when the runtime goes away under a waiting
// call, polling stops at once and the adapter is let go.
TEST(ReplicateProvider, ADroppedCallStopsPolling) {
  FakeServer server;
  server.reply("POST", "/v1/predictions", Reply::json(201, prediction("starting")));
  server.reply("GET", "/v1/predictions/p1", Reply::json(200, prediction("processing")));
  // A 300 ms interval, so the 100 ms sleep below lands inside the pause after the first poll.
  auto provider = make(server, PollSettings{.interval = 300ms});
  // The `weak_ptr` can only expire once the coroutine frame, the sole remaining owner after the
  // move, has been destroyed.
  std::weak_ptr<ReplicateProvider> watch = provider;
  io::spawn([](std::shared_ptr<ReplicateProvider> p) -> asio::awaitable<void> {
    (void)co_await p->complete(CompletionRequest("o/m", {}));
  }(std::move(provider)));
  ASSERT_EQ(server.wait_for_requests(2).size(), 2u);
  std::this_thread::sleep_for(100ms);  // now in the pause
  io::shutdown_runtime();
  const std::size_t seen = server.requests().size();
  // 700 ms spans more than two intervals, so any poll that survived the shutdown would show up as
  // a new request.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(server.requests().size(), seen);
  EXPECT_TRUE(watch.expired());
}

// A string output becomes one text block, and only the strings of an array are concatenated. An
// empty string, or an array without strings, gives no block. Token counts fill usage input and
// output, `predict_time` is ignored, and null counts leave usage at zero.
TEST(ReplicateProvider, ConvertsPredictions) {
  struct Case {
    const char* name;
    std::string rest;
    std::vector<ContentBlock> content;
    Usage usage;
  };
  const std::vector<Case> cases = {
      {"a string with metrics", R"(,"output":"hi","metrics":{"input_token_count":4,"output_token_count":2,"predict_time":1.5})",
       {ContentBlock::text("hi")}, {4, 2, 0, 0}},
      {"strings of an array joined, other elements skipped", R"(,"output":["a",1,null,"b",{"c":1}])",
       {ContentBlock::text("ab")}, {}},
      {"an empty string", R"(,"output":"")", {}, {}},
      {"an array without strings", R"(,"output":[1,2])", {}, {}},
      {"null", R"(,"output":null,"metrics":{"input_token_count":null})", {}, {}},
      {"a number", R"(,"output":5,"metrics":{})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = json::read<ReplicatePrediction>(prediction("succeeded", c.rest));
    ASSERT_TRUE(p) << p.error().to_string();
    CompletionResponse r = convert_replicate_prediction(std::move(*p));
    EXPECT_EQ(r.id, "p1");
    EXPECT_EQ(r.model, "meta/llama");
    EXPECT_EQ(r.content, c.content);
    EXPECT_EQ(r.usage, c.usage);
    EXPECT_EQ(r.stop_reason, StopReason::EndTurn);
  }
  // A prediction without a model converts with an empty model string.
  auto bare = json::read<ReplicatePrediction>(R"({"id":"p","status":"succeeded"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(convert_replicate_prediction(std::move(*bare)).model, "");
  // Decoding fails when `id` or `status` is missing, when a token count is negative, or when
  // `urls.stream` is not a string.
  for (const char* unreadable : {R"({"id":"p"})", R"({"status":"x"})", R"({"id":"p","status":"x","metrics":{"input_token_count":-1}})",
                                 R"({"id":"p","status":"x","urls":{"stream":5}})"}) {
    EXPECT_FALSE(json::read<ReplicatePrediction>(unreadable)) << unreadable;
  }
}

// A JSON body's `detail` becomes the message under the status's category. 402 has no category and
// yields the bare detail. A body that is not JSON, or that lacks `detail`, becomes a server error
// quoting the HTTP status line and the body.
TEST(ReplicateProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  const std::string detail = R"({"detail":"d","status":0,"title":"t"})";
  test::expect_errors(server, *provider, {"/v1/predictions", {}, std::nullopt, CompletionRequest("o/m", {})}, {
      {401, detail, "Authentication error: d"},
      {403, detail, "Authentication error: d"},
      {404, detail, "Model not found: d"},
      {422, detail, "Invalid request: d"},
      {429, detail, "Rate limit exceeded: d. Retry after: None"},
      {500, detail, "Server error (500): d"},
      {402, detail, "d"},
      {429, "slow down", "Server error (429): HTTP 429 Too Many Requests: slow down"},
      {401, R"({"title":"t"})", R"(Server error (401): HTTP 401 Unauthorized: {"title":"t"})"},
  });
  // A create reply that is no prediction.
  server.reply("POST", "/v1/predictions", Reply::json(201, R"({"detail":"?"})"));
  auto r = complete(*provider, CompletionRequest("o/m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Json);
  EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << r.error().message();
  // An id that would bend the status address is refused, not followed.
  server.reply("POST", "/v1/predictions", Reply::json(201, R"({"id":"..","status":"starting"})"));
  r = complete(*provider, CompletionRequest("o/m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid request: Invalid prediction id for a URL path: '..'");
  // The id is percent-encoded into a single path segment: "a/b?c" is polled at
  // "/v1/predictions/a%2Fb%3Fc".
  server.reply("POST", "/v1/predictions", Reply::json(201, R"({"id":"a/b?c","status":"starting"})"));
  server.reply("GET", "/v1/predictions/a%2Fb%3Fc", Reply::json(200, prediction("succeeded")));
  EXPECT_TRUE(complete(*provider, CompletionRequest("o/m", {})));
}

// Every way of cutting the input must yield the same items. Comment lines, events without a name,
// "logs" events and output events with empty data produce nothing, so numbering starts at 0 for
// the first non-empty output. Data lines are joined with line feeds, so ":", "" and "Why" give
// ":\n\nWhy". CRLF endings are accepted. "done" adds `MessageStop`, and "error" adds an error
// item; events after either are dropped.
TEST(ReplicateStream, EveryCutGivesTheSameItems) {
  test::expect_stream_items([] { return ReplicateStreamParser(); }, {
      {"outputs, other events and the done event",
       ": hi\n\n"
       "event: output\nid: 1:0\ndata: \n\n"
       "event: output\ndata: Sure\xE2\x82\xAC\n\n"
       "event: output\ndata: {\"json\": 1}\n\n"
       "data: no event name\n\n"
       "event: logs\ndata: loading\n\n"
       "event: output\r\ndata: :\r\ndata: \r\ndata: Why\r\n\r\n"
       "event: done\ndata: {}\n\n"
       "event: output\ndata: after\n\n",
       {"ContentBlockDelta 0 text:Sure\xE2\x82\xAC", "ContentBlockDelta 1 text:{\"json\": 1}",
        "ContentBlockDelta 2 text::\n\nWhy", "MessageStop"}},
      {"an error event ends the stream", "event: output\ndata: a\n\nevent: error\ndata: boom\n\nevent: output\ndata: b\n\n",
       {"ContentBlockDelta 0 text:a", "error:Stream error: Stream error: boom"}},
      {"no done event: no stop", "event: output\ndata: a\n\n", {"ContentBlockDelta 0 text:a"}},
  });
}

TEST(ReplicateStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  // Builds a create reply whose `urls.stream` names the given address.
  auto created = [&](std::string stream_url) {
    return prediction("starting", R"(,"urls":{"get":"x","stream":")" + stream_url + R"("})");
  };
  server.reply("POST", "/v1/predictions", Reply::json(201, created(server.url("/v1/streams/s1"))));
  const std::string body = "event: output\ndata: Hel\n\nevent: output\ndata: lo\n\nevent: done\ndata: {}\n\n";
  FakeServer::Reply events = Reply::streamed(test::pieces_of(body, 5));
  // The fake keeps the connection open, so the stream can only end through its "done" event.
  events.ending = FakeServer::Ending::Hang;  // "done" ends the stream, not the connection
  server.reply("GET", "/v1/streams/s1", events);
  auto items = test::stream_items(*provider, CompletionRequest("o/m", {}).with_max_tokens(3));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:Hel", "ContentBlockDelta 1 text:lo", "MessageStop"}));
  auto requests = server.requests();
  // Only the POST and the stream GET are sent: streaming never polls the status address.
  // `max_tokens` appears in the create body along with `stream` set to true.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"model":"o/m","input":{"max_tokens":3,"prompt":"Assistant: "},"stream":true})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer r8-key");

  // The GET waits for the first pull.
  auto opened = io::block_on(provider->complete_stream(CompletionRequest("o/m", {})));
  ASSERT_TRUE(opened);
  EXPECT_EQ(server.requests().size(), 3u);
  // Drops the opened stream without ever pulling it, so its GET is never made.
  opened->reset();

  // A create reply whose status is already "failed" still streams; the events tell.
  server.reply("POST", "/v1/predictions",
               Reply::json(201, prediction("failed", R"(,"urls":{"stream":")" + server.url("/v1/streams/s2") + R"("})")));
  server.reply("GET", "/v1/streams/s2", Reply::streamed({"event: error\ndata: out of memory\n\n"}));
  items = test::stream_items(*provider, CompletionRequest("o/m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, Items{"error:Stream error: Stream error: out of memory"});

  // A refused stream request is one item.
  server.reply("POST", "/v1/predictions", Reply::json(201, created(server.url("/v1/streams/gone"))));
  items = test::stream_items(*provider, CompletionRequest("o/m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, Items{"error:Server error (404): Stream request failed"});

  // A connection cut mid-stream.
  FakeServer::Reply cut = Reply::streamed({"event: output\ndata: a\n\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", "/v1/predictions", Reply::json(201, created(server.url("/v1/streams/s3"))));
  server.reply("GET", "/v1/streams/s3", cut);
  items = test::stream_items(*provider, CompletionRequest("o/m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:a",
                           "error:Stream error: Stream error: Transport error: request or response body error for url (" +
                               server.url("/v1/streams/s3") + ")"}));

  // No stream address.
  for (const std::string& reply : {prediction("starting"), prediction("starting", R"(,"urls":{"get":"x"})")}) {
    server.reply("POST", "/v1/predictions", Reply::json(201, reply));
    auto none = io::block_on(provider->complete_stream(CompletionRequest("o/m", {})));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Feature not supported: Streaming not available for this prediction");
  }
}

// The stream address comes from the reply: it may not take the key elsewhere or down to http.
TEST(ReplicateStream, FollowsOnlyTheServicesOwnAddresses) {
  // `https_api` uses the real https base. `http_api` points at the fake over plain http, which
  // changes which addresses count as acceptable.
  auto https_api = ReplicateProvider::create(ProviderConfig::with_key("k"));
  ASSERT_TRUE(https_api);
  FakeServer server;
  auto http_api = make(server);
  struct Case {
    const ReplicateProvider* provider;
    std::string url;
    bool followed;
  };
  // With the https base, only https on the service's own hosts is followed. Host matching ignores
  // case but must fall on a dot boundary, which refuses "evilreplicate.net" and
  // "replicate.net.evil.example". Userinfo tricks, other schemes and unparsable text are refused.
  // With the http base, the fake's own address is also accepted, but any other http host is not.
  const std::vector<Case> cases = {
      {https_api->get(), "https://streaming-api.svc.us.c.replicate.net/v1/streams/abc", true},
      {https_api->get(), "https://api.replicate.com/v1/streams/abc", true},
      {https_api->get(), "https://REPLICATE.com/x", true},
      {https_api->get(), "http://streaming-api.svc.us.c.replicate.net/v1/streams/abc", false},
      {https_api->get(), "https://evil.example/v1/streams/abc", false},
      {https_api->get(), "https://replicate.net.evil.example/x", false},
      {https_api->get(), "https://evilreplicate.net/x", false},
      {https_api->get(), "https://api.replicate.com@evil.example/x", false},
      {https_api->get(), "ftp://api.replicate.com/x", false},
      {https_api->get(), "not a url", false},
      {http_api.get(), server.url("/v1/streams/abc"), true},
      {http_api.get(), "https://streaming-api.svc.us.c.replicate.net/v1/streams/abc", true},
      {http_api.get(), "http://localhost:1/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Only the id, the status and `urls.stream` are filled in; the other fields are left empty.
    ReplicatePrediction p{"p", {}, "starting", {}, {}, {}, ReplicateUrls{c.url}};
    auto url = c.provider->stream_url(p);
    EXPECT_EQ(url.has_value(), c.followed) << (url ? *url : url.error().to_string());
    if (!url) {
      // Refusal messages never contain '?'. As the next case shows, a query string such as a token
      // is stripped before the address is quoted.
      EXPECT_EQ(url.error().message().find("?"), std::string::npos);
    }
  }
  ReplicatePrediction with_secret{"p", {}, "starting", {}, {}, {}, ReplicateUrls{"https://evil.example/s?token=secret"}};
  auto refused = https_api->get()->stream_url(with_secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Refused the prediction's stream address https://evil.example/s: not on the service's hosts");
}

// Recorded Replicate traffic: a prediction's event stream, created predictions and refusals.
TEST(ReplicateProvider, ReplaysRecordedTraffic) {
  // Each recorded file is used only if present. When neither is found, the test skips instead of
  // passing silently.
  std::size_t replayed = 0;
  FakeServer server;
  auto provider = make(server);
  if (auto path = test::recorded_traffic("replicate/openllmetry/test_replicate_llama_stream_legacy.yaml")) {
    auto exchanges = test::read_cassette(*test::read_file(*path));
    ASSERT_EQ(exchanges.size(), 2u);
    nlohmann::json created = nlohmann::json::parse(exchanges[0].response_body);
    // The recorded create reply is kept, but its stream address is rewritten to point at the fake,
    // since only then will it be followed.
    created["urls"]["stream"] = server.url("/v1/streams/recorded");
    server.reply("POST", "/v1/predictions", Reply::json(201, created.dump()));
    server.reply("GET", "/v1/streams/recorded", Reply::streamed(test::pieces_of(exchanges[1].response_body, 37)));
    auto items = test::stream_items(*provider, CompletionRequest("meta/llama-2-70b-chat", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    ASSERT_FALSE(items->empty());
    EXPECT_EQ(items->back(), "MessageStop");
    std::string text;
    // Every item before the final `MessageStop` must be a delta whose index equals its position.
    // The deltas are then joined to check where the text begins and ends.
    for (std::size_t i = 0; i + 1 < items->size(); ++i) {
      const std::string prefix = "ContentBlockDelta " + std::to_string(i) + " text:";
      ASSERT_TRUE((*items)[i].starts_with(prefix)) << (*items)[i];
      text += (*items)[i].substr(prefix.size());
    }
    EXPECT_TRUE(text.starts_with("Sure, here's a joke about OpenTelemetry:\n\nWhy")) << text;
    EXPECT_TRUE(text.ends_with("Is there anything else I can assist you with?")) << text;
    ++replayed;
  }
  if (auto path = test::recorded_traffic("replicate/huggingface.js/tapes.replicate.json")) {
    const auto tapes = nlohmann::json::parse(*test::read_file(*path));
    for (const auto& [hash, tape] : tapes.items()) {
      SCOPED_TRACE(hash);
      const int status = tape["response"]["status"];
      const std::string body = tape["response"]["body"];
      server.reply("POST", "/v1/predictions", Reply::json(status, body));
      // A recorded 422 must surface as an invalid request whose message is exactly the body's
      // `detail`.
      if (status == 422) {
        auto r = complete(*provider, CompletionRequest("o/m", {}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), Error::InvalidRequest) << r.error().to_string();
        EXPECT_EQ(r.error().message(), nlohmann::json::parse(body)["detail"].get<std::string>());
        continue;
      }
      // The created prediction, then the same record once it has succeeded.
      nlohmann::json done = nlohmann::json::parse(body);
      // The status is forced to "succeeded" so that the first poll ends the call and returns the
      // recorded output.
      done["status"] = "succeeded";
      server.reply("GET", "/v1/predictions/" + done["id"].get<std::string>(), Reply::json(200, done.dump()));
      auto r = complete(*provider, CompletionRequest("o/m", {}));
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->id, done["id"]);
      EXPECT_EQ(r->model, done["model"]);
      EXPECT_TRUE(r->text_content().starts_with("https://replicate.delivery/")) << r->text_content();
    }
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(ReplicateRegistration, WithKeyAndFromTheEnvironment) {
  // `with_replicate` registers the provider as the default, with a config equal to
  // `with_key("k")`. A key containing a carriage return fails the builder with a configuration
  // error.
  auto built = ClientBuilder().with_replicate("k");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->default_provider(), "replicate");
  auto* provider = dynamic_cast<ReplicateProvider*>(built->maps().chat.at("replicate").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  auto bad = ClientBuilder().with_replicate("k\r");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  // An empty variable gives an empty key, not a missing one. An unset variable gives no key, and
  // "\xff" also yields no key. In every case the provider is still registered.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"tok", "tok"}, {"", ""}, {std::nullopt, std::nullopt}, {"\xff", std::nullopt}};
  for (const auto& [value, key] : cases) {
    io::env_unset("REPLICATE_API_TOKEN");
    if (value) {
      ASSERT_TRUE(io::env_set("REPLICATE_API_TOKEN", *value));
    }
    ClientBuilder builder = ClientBuilder().with_replicate_from_env();
    // The variable is cleared straight after building, so the key checked below must have been
    // read when the builder ran.
    io::env_unset("REPLICATE_API_TOKEN");
    auto* from_env = dynamic_cast<ReplicateProvider*>(builder.maps().chat.at("replicate").get());
    ASSERT_NE(from_env, nullptr);
    EXPECT_EQ(from_env->config().api_key, key);
  }
  // A value containing a line feed leaves "replicate" unregistered, while the builder itself
  // remains usable.
  ASSERT_TRUE(io::env_set("REPLICATE_API_TOKEN", "bad\n"));
  EXPECT_FALSE(ClientBuilder().with_replicate_from_env().maps().chat.contains("replicate"));
  io::env_unset("REPLICATE_API_TOKEN");
}

}  // namespace
}  // namespace ombrix
