// Test-only exports, under `__test`, defined only when the environment variable
// OMBRIX_TEST_HOOKS is "1" at load. They make the values JavaScript cannot construct (responses,
// chunks, batch records, embeddings), show the parts of requests no getter reads, run fake
// asynchronous work and fake provider streams through the real promise and stream machinery, and
// make a client whose providers ("fake" unless named) stream described items and answer batch
// calls with a job whose id tells what they received.
// Not part of the public interface (index.d.ts does not declare them).
#include <malloc.h>

#include <atomic>

#include "client/builder.hpp"
#include "client/client_builder.hpp"
#include "client/ombrix_client.hpp"
#include "client/retry.hpp"
#include "client/retry_config.hpp"
#include "client/tools.hpp"
#include "io/runtime.hpp"
#include "napi/async.hpp"
#include "napi/classes.hpp"
#include "napi/test_hooks.hpp"
#include "types/embedding.hpp"
#include "types/message.hpp"
#include "types/request.hpp"
#include "types/response.hpp"
#include "types/stream.hpp"
#include "util/env.hpp"

namespace ombrix_node {
namespace {

using nlohmann::json;
using ombrix::asio::awaitable;

// Count FakeStream objects alive and items handed out by next or next_ready; streamStats reports
// both, so tests can see that streams are destroyed and how far they were read.
std::atomic<long> g_streams_alive{0};
std::atomic<long> g_items_pulled{0};

template <typename T>
std::optional<T> opt(const json& j, const char* key) {
  // An absent key, a null value or a j that is not an object all give nullopt; a present value of
  // the wrong type makes get throw.
  if (!j.is_object() || !j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

ombrix::Usage usage_of(const json& j) {
  // Missing counters default to 0, in the order input, output, cacheCreation, cacheRead:
  // {"output": 5} gives 0, 5, 0, 0.
  return {j.value("input", 0u), j.value("output", 0u), j.value("cacheCreation", 0u), j.value("cacheRead", 0u)};
}

ombrix::ContentBlock block_of(const json& j) {
  using ombrix::ContentBlock;
  // The first key found wins, tested in this order, so {"text": "a", "thinking": "b"} makes a text
  // block.
  if (j.contains("text")) return ContentBlock::text(j["text"]);
  if (j.contains("thinking")) return ContentBlock::thinking(j["thinking"]);
  // cache defaults to 0 here, while for documentUrl a missing cache leaves the cache control
  // absent.
  if (j.contains("textCached")) return ContentBlock::text_cached(j["textCached"], ombrix::CacheControl(j.value("cache", 0)));
  if (j.contains("imageUrl")) return ContentBlock::image_url(j["imageUrl"]);
  if (j.contains("toolUse")) return ContentBlock::tool_use(j["toolUse"]["id"], j["toolUse"]["name"], j["toolUse"]["input"]);
  if (j.contains("toolResult"))
    return ContentBlock::tool_result(j["toolResult"]["id"], j["toolResult"]["content"], j["toolResult"].value("isError", false));
  if (j.contains("documentUrl")) {
    std::optional<ombrix::CacheControl> cache;
    if (j.contains("cache")) cache = ombrix::CacheControl(j["cache"].get<int>());
    return ContentBlock::document(ombrix::DocumentSource::url(j["documentUrl"]), cache);
  }
  // A description with none of the keys is refused with InvalidArg and its JSON text.
  throw BindingError(napi_invalid_arg, "unknown block description " + j.dump());
}

ombrix::CompletionResponse response_of(const json& j) {
  ombrix::CompletionResponse r;
  // Missing id and model become empty strings, stopReason is taken as a raw integer of the
  // enumeration (0 when absent), and usage is set only when described.
  r.id = j.value("id", "");
  r.model = j.value("model", "");
  for (const auto& b : j.value("content", json::array())) r.content.push_back(block_of(b));
  r.stop_reason = ombrix::StopReason(j.value("stopReason", 0));
  if (j.contains("usage")) r.usage = usage_of(j["usage"]);
  return r;
}

ombrix::StreamChunk chunk_of(const json& j) {
  // event is a raw integer of the event enumeration, 2 when absent.
  ombrix::StreamChunk c = ombrix::StreamChunk::of(ombrix::StreamEventType(j.value("event", 2)));
  if (auto i = opt<std::size_t>(j, "index")) c.index = i;
  if (j.contains("delta")) {
    const json& d = j["delta"];
    // Text or thinking picks that delta kind; any other delta, even {}, becomes a tool-use delta
    // whose id, name and input fragment are each optional.
    if (d.contains("text")) c.delta = ombrix::ContentDelta::text(d["text"]);
    else if (d.contains("thinking")) c.delta = ombrix::ContentDelta::thinking(d["thinking"]);
    else {
      const json& t = d.value("toolUse", json::object());
      c.delta = ombrix::ContentDelta::tool_use(opt<std::string>(t, "id"), opt<std::string>(t, "name"),
                                               opt<std::string>(t, "inputJsonDelta"));
    }
  }
  if (auto s = opt<int>(j, "stopReason")) c.stop_reason = ombrix::StopReason(*s);
  if (j.contains("usage")) c.usage = usage_of(j["usage"]);
  return c;
}

ombrix::Error error_of(const json& j) {
  // A missing kind is looked up under the name "Other"; each kind's name is compared in order, and
  // a name matching no kind is refused.
  std::string name = j.value("kind", "Other");
  for (int k = 0; k < ombrix::Error::kind_count; ++k) {
    auto kind = static_cast<ombrix::Error::Kind>(k);
    if (ombrix::Error::kind_name(kind) != name) continue;
    std::optional<ombrix::Duration> after;
    // A retryAfter of 1.5 becomes a Duration of 1.5 s; status defaults to 0 and message to empty.
    if (auto s = opt<double>(j, "retryAfter")) after = ombrix::Duration::from_secs_f64(*s);
    return ombrix::Error::make(kind, j.value("message", ""), j.value("status", 0), after);
  }
  throw BindingError(napi_invalid_arg, "unknown error kind " + name);
}

// Thrown by a fake stream at an item described as {"abort": true}: not a std::exception, so it
// ends the forwarding task abnormally, as a faulty stream would.
struct StreamAbort {};

// A provider stream replaying described items; `endless` keeps producing text chunks. Each pull
// of next() takes a hop through the runtime, as a network read would; the described items after
// it are then at hand (next_ready), as the items parsed from one read are. An empty item (no
// value, no error) stands for an abort.
class FakeStream final : public ombrix::ChunkStream {
 public:
  using Item = std::optional<ombrix::Result<ombrix::StreamChunk>>;
  FakeStream(std::vector<Item> items, bool endless) : items_(std::move(items)), endless_(endless) {
    ++g_streams_alive;
  }
  ~FakeStream() override { --g_streams_alive; }

  awaitable<std::optional<ombrix::Result<ombrix::StreamChunk>>> next() override {
    // Posting to its own executor and resuming makes every pull yield to the runtime once, even
    // when the item is already at hand.
    co_await ombrix::asio::post(co_await ombrix::asio::this_coro::executor, ombrix::asio::use_awaitable);
    if (position_ < items_.size()) {
      ++g_items_pulled;
      Item item = std::move(items_[position_++]);
      // The abort slot is consumed before the throw, so a later pull would go on with the item
      // after it.
      if (!item) throw StreamAbort{};
      co_return std::move(*item);
    }
    // Past the described items, a finite stream ends with nullopt; an endless one yields a text
    // delta "x" at index 0 on every pull.
    if (!endless_) co_return std::nullopt;
    ++g_items_pulled;
    co_return ombrix::StreamChunk::text_delta("x", 0);
  }

  std::optional<ombrix::Result<ombrix::StreamChunk>> next_ready() override {
    // Ready items never include the endless tail, which only next() produces.
    if (position_ >= items_.size() || !items_[position_]) return std::nullopt;  // an abort throws in next()
    ++g_items_pulled;
    return std::move(*items_[position_++]);
  }

 private:
  std::vector<Item> items_;
  std::size_t position_ = 0;
  bool endless_;
};

awaitable<ombrix::Result<ombrix::StreamPtr>> open_fake(json items, bool endless) {
  std::vector<FakeStream::Item> out;
  // Each item becomes one slot: "abort": true wins over "error", and anything else is read as a
  // chunk.
  for (const auto& item : items) {
    if (item.value("abort", false)) out.emplace_back(std::nullopt);
    else if (item.contains("error")) out.emplace_back(std::unexpected(error_of(item["error"])));
    else out.emplace_back(chunk_of(item));
  }
  // The new FakeStream is owned by the StreamPtr from here on.
  co_return ombrix::StreamPtr(new FakeStream(std::move(out), endless));
}

// A chat provider whose every stream replays the described items. Its batch operations answer
// with jobs whose ids describe the call: "<name>:create:<customId>=<model>,...",
// "<name>:get:<id>", "<name>:cancel:<id>", "<name>:list:<limit or none>".
class FakeProvider final : public ombrix::Provider {
 public:
  FakeProvider(std::string name, json items) : name_(std::move(name)), items_(std::move(items)) {}
  std::string_view name() const override { return name_; }
  awaitable<ombrix::Result<ombrix::CompletionResponse>> complete(ombrix::CompletionRequest) override {
    co_return std::unexpected(ombrix::Error::not_supported("the fake provider only streams"));
  }
  awaitable<ombrix::Result<ombrix::StreamPtr>> complete_stream(ombrix::CompletionRequest) override {
    // open_fake takes the items by value, so each stream gets its own copy and replays the whole
    // list from the start.
    return open_fake(items_, false);
  }
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

  awaitable<ombrix::Result<ombrix::BatchJob>> create_batch(std::vector<ombrix::BatchRequest> requests) override {
    // Requests with custom ids a and b on models m1 and m2, under the name "fake", give
    // "fake:create:a=m1,b=m2".
    std::string id = name_ + ":create:";
    for (std::size_t i = 0; i < requests.size(); ++i)
      id += (i ? "," : "") + requests[i].custom_id + "=" + requests[i].request.model;
    co_return job(std::move(id));
  }
  awaitable<ombrix::Result<ombrix::BatchJob>> get_batch(std::string batch_id) override {
    co_return job(name_ + ":get:" + batch_id);
  }
  awaitable<ombrix::Result<ombrix::BatchJob>> cancel_batch(std::string batch_id) override {
    co_return job(name_ + ":cancel:" + batch_id);
  }
  awaitable<ombrix::Result<std::vector<ombrix::BatchJob>>> list_batches(std::optional<std::uint32_t> limit) override {
    // A limit of 10 gives the single job "fake:list:10"; no limit gives "fake:list:none".
    co_return std::vector<ombrix::BatchJob>{job(name_ + ":list:" + (limit ? std::to_string(*limit) : "none"))};
  }

 private:
  // Only the id is set; every other field keeps its default.
  static ombrix::BatchJob job(std::string id) {
    ombrix::BatchJob j;
    j.id = std::move(id);
    return j;
  }
  std::string name_;
  json items_;
};

// A chat provider "flaky" whose first `failures` completions fail as rate-limited with a zero
// retry-after, so that a retrying wrapper repeats at once; each outcome names its attempt.
class FlakyProvider final : public ombrix::Provider {
 public:
  explicit FlakyProvider(std::uint32_t failures) : failures_(failures) {}
  std::string_view name() const override { return "flaky"; }
  awaitable<ombrix::Result<ombrix::CompletionResponse>> complete(ombrix::CompletionRequest) override {
    // The counter is atomic, so attempts running at once still get distinct numbers: with failures
    // 2, attempts 1 and 2 fail as "busy at attempt 1" and "busy at attempt 2", and attempt 3
    // returns the id "attempt 3".
    std::uint32_t attempt = ++attempts_;
    if (attempt <= failures_)
      co_return std::unexpected(ombrix::Error::rate_limited("busy at attempt " + std::to_string(attempt), ombrix::Duration{}));
    ombrix::CompletionResponse response;
    response.id = "attempt " + std::to_string(attempt);
    co_return response;
  }
  awaitable<ombrix::Result<ombrix::StreamPtr>> complete_stream(ombrix::CompletionRequest) override {
    co_return std::unexpected(ombrix::Error::not_supported("the flaky provider does not stream"));
  }
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return false; }

 private:
  std::uint32_t failures_;
  std::atomic<std::uint32_t> attempts_{0};
};

awaitable<ombrix::Result<std::string>> delayed(std::uint32_t ms, std::string value) {
  // The sleep runs on the shared runtime, so the promise settles only after ms milliseconds have
  // passed there.
  co_await ombrix::io::sleep_for(std::chrono::milliseconds(ms));
  co_return value;
}

// Always ends with the error read by error_of, which drives the promise's rejection path.
awaitable<ombrix::Result<std::string>> failing(json error) { co_return std::unexpected(error_of(error)); }

json describe_thinking(const std::optional<ombrix::ThinkingConfig>& t) {
  // An absent config reads as null, as does each absent optional part; enumerations are shown as
  // their integers.
  if (!t) return nullptr;
  return {{"budget", t->budget_tokens ? json(*t->budget_tokens) : json(nullptr)},
          {"type", static_cast<int>(t->thinking_type)},
          {"exclude", t->exclude_from_response},
          {"effort", t->effort ? json(static_cast<int>(*t->effort)) : json(nullptr)}};
}

json describe_tools(const std::optional<std::vector<ombrix::ToolDefinition>>& tools) {
  if (!tools) return nullptr;
  json out = json::array();
  for (const auto& t : *tools) out.push_back({{"name", t.name}, {"description", t.description}, {"schema", t.input_schema}});
  return out;
}

// messages appears only as a count; a custom beta feature appears as its string and any other as
// the integer of its kind.
json describe_request(const ombrix::CompletionRequest& r) {
  json beta = nullptr;
  if (r.beta_features) {
    beta = json::array();
    for (const auto& f : *r.beta_features) beta.push_back(f.kind == ombrix::BetaFeature::Kind::Custom ? json(f.custom) : json(static_cast<int>(f.kind)));
  }
  json format = nullptr;
  if (r.response_format) {
    format = {{"type", static_cast<int>(r.response_format->format_type)}, {"schema", nullptr}};
    if (const auto& s = r.response_format->json_schema)
      format["schema"] = {{"name", s->name}, {"description", s->description ? json(*s->description) : json(nullptr)},
                          {"schema", s->schema}, {"strict", s->strict}};
  }
  return {{"model", r.model},
          {"messages", r.messages.size()},
          {"system", r.system ? json(*r.system) : json(nullptr)},
          {"tools", describe_tools(r.tools)},
          {"maxTokens", r.max_tokens ? json(*r.max_tokens) : json(nullptr)},
          {"temperature", r.temperature ? json(*r.temperature) : json(nullptr)},
          {"topP", r.top_p ? json(*r.top_p) : json(nullptr)},
          {"stopSequences", r.stop_sequences ? json(*r.stop_sequences) : json(nullptr)},
          {"thinking", describe_thinking(r.thinking)},
          {"stream", r.stream},
          {"responseFormat", format},
          {"prediction", r.prediction ? json(*r.prediction) : json(nullptr)},
          {"systemCacheControl", r.system_cache_control ? json(static_cast<int>(*r.system_cache_control)) : json(nullptr)},
          {"betaFeatures", beta},
          {"hasExtra", r.extra.has_value()},
          {"extra", r.extra ? *r.extra : json(nullptr)}};
}

void define_test_hooks(Napi::Env env, Napi::Object exports) {
  // Only the exact text "1" enables the hooks; "true" or "01" leave __test undefined.
  if (ombrix::io::env_get("OMBRIX_TEST_HOOKS") != "1") return;
  Napi::Object hooks = Napi::Object::New(env);
  // Captures by reference are sound because every call to fn happens before this function returns.
  auto fn = [&](const char* name, FunctionBody body) { hooks.Set(name, Napi::Value(env, js_function(env, name, body))); };
  // Values JavaScript cannot build.
  fn("response", [](CallContext& c) { return JsCompletionResponse::to_js(c.env(), response_of(c.json(0))); });
  fn("usage", [](CallContext& c) { return JsUsage::to_js(c.env(), usage_of(c.json(0))); });
  fn("chunk", [](CallContext& c) { return JsStreamChunk::to_js(c.env(), chunk_of(c.json(0))); });
  fn("tokenCountResult",
     [](CallContext& c) { return JsTokenCountResult::to_js(c.env(), ombrix::TokenCountResult{c.u32(0)}); });
  fn("toolDefinition", [](CallContext& c) {
    auto name = c.string(0);
    auto description = c.string(1);
    return JsToolDefinition::to_js(c.env(), ombrix::ToolDefinition{std::move(name), std::move(description), c.json(2)});
  });
  fn("batchJob", [](CallContext& c) {
    json j = c.json(0);
    ombrix::BatchJob job;
    job.id = j.value("id", "");
    // status is a raw integer of the enumeration, 0 when absent; missing counts default to 0.
    job.status = ombrix::BatchStatus(j.value("status", 0));
    job.created_at = opt<std::string>(j, "createdAt");
    job.started_at = opt<std::string>(j, "startedAt");
    job.ended_at = opt<std::string>(j, "endedAt");
    job.expires_at = opt<std::string>(j, "expiresAt");
    job.error = opt<std::string>(j, "error");
    const json& n = j.value("counts", json::object());
    job.request_counts = {n.value("total", 0u), n.value("succeeded", 0u), n.value("failed", 0u), n.value("pending", 0u)};
    return JsBatchJob::to_js(c.env(), std::move(job));
  });
  fn("batchResult", [](CallContext& c) {
    json j = c.json(0);
    ombrix::BatchResult r;
    r.custom_id = j.value("customId", "");
    // response and error are read separately, so a result can have either, both or neither.
    if (j.contains("response")) r.response = response_of(j["response"]);
    if (j.contains("error")) r.error = ombrix::BatchError{j["error"].value("type", ""), j["error"].value("message", "")};
    return JsBatchResult::to_js(c.env(), std::move(r));
  });
  fn("embeddingResponse", [](CallContext& c) {
    json j = c.json(0);
    ombrix::EmbeddingResponse r;
    r.model = j.value("model", "");
    for (const auto& e : j.value("embeddings", json::array()))
      r.embeddings.push_back({e.value("index", std::size_t{0}), e.value("values", std::vector<float>{})});
    r.usage = {j.value("promptTokens", 0u), j.value("totalTokens", 0u)};
    return JsEmbeddingResponse::to_js(c.env(), std::move(r));
  });
  fn("embedding", [](CallContext& c) {
    json j = c.json(0);
    return JsEmbedding::to_js(c.env(), {j.value("index", std::size_t{0}), j.value("values", std::vector<float>{})});
  });
  // Parts of requests no getter shows.
  fn("inspectRequest", [](CallContext& c) {
    // The JavaScript request goes through the same from_js conversion the client uses, then is
    // summarised as JSON.
    return json_to_js(c.env(), describe_request(JsCompletionRequest::from_js(c.env(), c.arg(0))));
  });
  fn("inspectTokenCountRequest", [](CallContext& c) {
    const auto& r = JsTokenCountRequest::from_js(c.env(), c.arg(0));
    return json_to_js(c.env(), {{"model", r.model}, {"messages", r.messages.size()},
                                {"system", r.system ? json(*r.system) : json(nullptr)}, {"tools", describe_tools(r.tools)}});
  });
  fn("inspectEmbeddingRequest", [](CallContext& c) {
    const auto& r = JsEmbeddingRequest::from_js(c.env(), c.arg(0));
    return json_to_js(c.env(), {{"inputType", r.input_type ? json(static_cast<int>(*r.input_type)) : json(nullptr)},
                                {"encodingFormat", r.encoding_format ? json(static_cast<int>(*r.encoding_format)) : json(nullptr)},
                                {"single", r.input.is_single()}});
  });
  fn("inspectBatchRequest", [](CallContext& c) {
    const auto& b = JsBatchRequest::from_js(c.env(), c.arg(0));
    return json_to_js(c.env(), {{"customId", b.custom_id}, {"request", describe_request(b.request)}});
  });
  // Generic JSON conversions.
  fn("jsonText", [](CallContext& c) { return js_string(c.env(), c.json(0).dump()); });
  fn("jsonRoundTrip", [](CallContext& c) { return json_to_js(c.env(), c.json(0)); });
  fn("deepJson", [](CallContext& c) {
    json j = json::array();
    // Wraps an empty array n-1 times: n 3 gives [[[]]], while n 0 or 1 gives [].
    for (std::uint32_t i = 1, n = c.u32(0); i < n; ++i) j = json::array({std::move(j)});
    return json_to_js(c.env(), j);
  });
  // Asynchronous work through the dispatcher.
  fn("delay", [](CallContext& c) {
    // The delay is read before the string, so an error about the first argument comes first.
    auto ms = c.u32(0);
    return spawn_promise(c.env(), delayed(ms, c.string(1)),
                         [](napi_env env, std::string v) { return js_string(env, v); });
  });
  fn("fail", [](CallContext& c) {
    // A true second argument picks the display form; absent or false picks the coded "[CODE]
    // payload" form.
    auto form = c.optional_boolean(1).value_or(false) ? ErrorForm::Display : ErrorForm::Coded;
    return spawn_promise(c.env(), failing(c.json(0)), [](napi_env env, std::string v) { return js_string(env, v); }, form);
  });
  fn("stream", [](CallContext& c) {
    // The promise resolves with an async iterator over the fake stream; with endless set it never
    // ends.
    bool endless = c.optional_boolean(1).value_or(false);
    return spawn_promise(c.env(), open_fake(c.json(0), endless), [](napi_env env, ombrix::StreamPtr s) {
      return JsAsyncStreamIterator::from_stream(env, std::move(s));
    });
  });
  // fakeClient(items, names = ["fake"]): one fake provider per name, the first the default.
  fn("fakeClient", [](CallContext& c) {
    json items = c.json(0);
    // Null or undefined names give one provider named "fake"; every provider gets its own copy of
    // the same items.
    std::vector<std::string> names = is_nullish(c.env(), c.arg(1)) ? std::vector<std::string>{"fake"} : c.strings(1);
    ombrix::ClientBuilder builder;
    for (std::string& name : names)
      builder = std::move(builder).with_provider(name, std::make_shared<FakeProvider>(name, items));
    // The build is awaited on the JavaScript thread; a build error is thrown as GenericFailure
    // with its display text.
    auto built = ombrix::io::block_on(std::move(builder).build());
    if (!built) throw BindingError(napi_generic_failure, built.error().to_string());
    return JsOmbrixClient::wrap(c.env(), std::move(*built));
  });
  // Fails inside a client builder's lock, as an unplanned failure would.
  fn("poisonClientBuilder", [](CallContext& c) {
    ClientBuilderSlot& slot = *JsClientBuilder::from_js(c.env(), c.arg(0));
    try {
      // The lock's destructor runs while the throw unwinds, and the exception is swallowed, so the
      // call itself returns null.
      ClientBuilderSlot::Lock lock(slot);
      throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
    return js_null(c.env());
  });
  // Registers a FlakyProvider failing `failures` times into a JsClientBuilder, as a with-member would.
  fn("withFlakyProvider", [](CallContext& c) {
    ClientBuilderSlot& slot = *JsClientBuilder::from_js(c.env(), c.arg(0));
    // The count is read before the lock is taken, so a bad argument throws without touching the
    // slot.
    auto provider = std::make_shared<FlakyProvider>(c.u32(1));
    ClientBuilderSlot::Lock lock(slot);
    // When the slot holds no builder, nothing is registered and the same object is still returned.
    if (slot.builder) {
      // with_provider takes the builder by rvalue, so the result goes to a local and is put back
      // into the slot.
      ombrix::ClientBuilder next = std::move(*slot.builder).with_provider("flaky", std::move(provider));
      slot.builder.emplace(std::move(next));
    }
    return c.arg(0);
  });
  // clientRetry(client, provider): the retry policy wrapped around a chat provider of a client, as
  // a JsRetryConfig; null when it is not wrapped.
  fn("clientRetry", [](CallContext& c) {
    const auto& client = JsOmbrixClient::from_js(c.env(), c.arg(0));
    // The name becomes the model string "<name>/m" for resolve_provider; a failure is thrown as
    // GenericFailure with its display text.
    auto resolved = client->resolve_provider(c.string(1) + "/m");
    if (!resolved) throw BindingError(napi_generic_failure, resolved.error().to_string());
    // The cast gives null for a provider not wrapped in DynamicRetryingProvider, and that null
    // becomes the JavaScript null.
    auto retrying = std::dynamic_pointer_cast<const ombrix::DynamicRetryingProvider>(resolved->provider);
    return retrying ? JsRetryConfig::to_js(c.env(), retrying->config()) : js_null(c.env());
  });
  fn("streamStats", [](CallContext& c) {
    // The two counters are loaded one after the other, so they are not one snapshot.
    return json_to_js(c.env(), {{"alive", g_streams_alive.load()}, {"pulled", g_items_pulled.load()}});
  });
  // The C allocator's bytes: handed out and not taken back (`inUse`), and freed but kept in its
  // arenas (`free`); glibc only, zeros elsewhere. The soak's measure of the native heap, which RSS
  // hides behind what glibc keeps.
  fn("nativeHeap", [](CallContext& c) {
    double in_use = 0, kept = 0;
#ifdef __GLIBC__
    struct mallinfo2 m = mallinfo2();
    // uordblks counts bytes in use from the arenas and hblkhd bytes in mmapped blocks; their sum
    // is inUse.
    in_use = static_cast<double>(m.uordblks + m.hblkhd);
    kept = static_cast<double>(m.fordblks);
#endif
    return json_to_js(c.env(), {{"inUse", in_use}, {"free", kept}});
  });
  // The media hooks go into the same object before it is set on exports.
  define_media_test_hooks(env, hooks);
  exports.Set("__test", hooks);
}
// Registered at static initialisation; define_exports calls it in registration order.
OMBRIX_EXPORT("__test", &define_test_hooks);

}  // namespace
}  // namespace ombrix_node
