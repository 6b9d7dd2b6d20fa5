// Test-only hooks for the media and specialized calls (see test_hooks.cpp): a client whose
// providers of the seven kinds answer described values and record every core request they get.
#include <mutex>

#include "client/builder.hpp"
#include "client/ombrix_client.hpp"
#include "core/media_provider.hpp"
#include "io/runtime.hpp"
#include "napi/test_hooks.hpp"

namespace ombrix_node {
namespace {

using nlohmann::json;
using ombrix::Result;
using ombrix::asio::awaitable;

// Shared by every FakeMedia of every client that mediaClient makes. Recording and draining both
// take g_mutex, so requests from several clients land in one list, in the order their record calls
// got the lock.
std::mutex g_mutex;
json g_requests = json::array();  // under g_mutex

// Takes the request by value so that the brace-built object each fake passes in is moved into the
// list, not copied.
void record(json request) {
  std::lock_guard lock(g_mutex);
  g_requests.push_back(std::move(request));
}

// An absent optional becomes JSON null, so every recorded request keeps all its keys. For example,
// speed nullopt records "speed": null, and 1.5 records 1.5.
template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Enums are recorded as their integer value through static_cast<int>, so tests compare numbers,
// not names.
template <typename E>
json opt_enum(const std::optional<E>& v) {
  return v ? json(static_cast<int>(*v)) : json(nullptr);
}

// A missing key and an explicit null both give nullopt. Any other value goes through get<float>,
// which throws if it is not a number.
std::optional<float> opt_float(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<float>();
}

// Turns a described status such as {"kind": "processing", "progress": 40} into the core variant
// (Processing with progress 40). A missing or unrecognised kind, for example "done", falls through
// to Queued.
ombrix::VideoJobStatus status_of(const json& j) {
  using S = ombrix::VideoJobStatus;
  std::string kind = j.value("kind", "queued");
  if (kind == "processing") {
    S::Processing p;
    if (j.contains("progress")) p.progress = j["progress"].get<std::uint8_t>();
    return {p};
  }
  // Completed takes url (empty by default) and an optional duration. Its third member is always
  // nullopt, whatever the description holds.
  if (kind == "completed") return {S::Completed{j.value("url", ""), opt_float(j, "duration"), std::nullopt}};
  if (kind == "failed") return {S::Failed{j.value("message", ""), std::nullopt}};
  if (kind == "cancelled") return {S::Cancelled{}};
  return {S::Queued{}};
}

// One provider of every kind under one name; each answers from `answers` and records the call.
class FakeMedia final : public ombrix::SpeechProvider,
                        public ombrix::TranscriptionProvider,
                        public ombrix::ImageProvider,
                        public ombrix::VideoProvider,
                        public ombrix::RankingProvider,
                        public ombrix::ModerationProvider,
                        public ombrix::ClassificationProvider {
 public:
  // answers_ holds the whole description, keyed by call kind: "speech", "transcription", "image",
  // "video", "videoStatus", "ranking", "moderation" and "classification". A missing key makes that
  // call answer with defaults.
  FakeMedia(std::string name, json answers) : name_(std::move(name)), answers_(std::move(answers)) {}
  std::string_view name() const override { return name_; }

  // Each method records the request before it reads its answer, so the request is in the list by
  // the time the answer is built.
  awaitable<Result<ombrix::SpeechResponse>> speech(ombrix::SpeechRequest r) override {
    record({{"kind", "speech"}, {"text", r.text}, {"model", r.model}, {"voice", r.voice},
            {"format", opt_enum(r.response_format)}, {"speed", opt(r.speed)}});
    // value returns a copy. Binding it to a const reference keeps that temporary alive in the
    // coroutine frame for the rest of the body.
    const json& a = answers_.value("speech", json::object());
    ombrix::SpeechResponse out;
    out.audio = a.value("audio", std::vector<std::uint8_t>{});
    // The format is built from the described integer. With no "format" key it is the enum value 0.
    out.format = ombrix::AudioFormat(a.value("format", 0));
    out.duration = opt_float(a, "duration");
    co_return out;
  }

  awaitable<Result<ombrix::TranscriptionResponse>> transcribe(ombrix::TranscriptionRequest r) override {
    // Only the Bytes form of the audio input is recorded. For any other form, audio, filename and
    // mediaType are recorded as null.
    const auto* bytes = r.audio.get_if<ombrix::AudioInput::Bytes>();
    record({{"kind", "transcription"}, {"model", r.model}, {"audio", bytes ? json(bytes->data) : json(nullptr)},
            {"filename", bytes ? json(bytes->filename) : json(nullptr)},
            {"mediaType", bytes ? json(bytes->media_type) : json(nullptr)}, {"language", opt(r.language)},
            {"prompt", opt(r.prompt)}, {"responseFormat", opt(r.response_format)}});
    const json& a = answers_.value("transcription", json::object());
    ombrix::TranscriptionResponse out;
    out.text = a.value("text", "");
    // Any "words" key makes words engaged, even when the array is empty. Each word defaults to ""
    // and times of 0.
    if (a.contains("words")) {
      out.words.emplace();
      for (const auto& w : a["words"]) out.words->push_back({w.value("word", ""), w.value("start", 0.0f), w.value("end", 0.0f)});
    }
    out.duration = opt_float(a, "duration");
    // The language is always "en", whatever the description says.
    out.language = "en";
    co_return out;
  }

  awaitable<Result<ombrix::ImageGenerationResponse>> generate_image(ombrix::ImageGenerationRequest r) override {
    record({{"kind", "image"}, {"model", r.model}, {"prompt", r.prompt}, {"n", opt(r.n)}, {"size", opt_enum(r.size)},
            {"quality", opt_enum(r.quality)}, {"style", opt_enum(r.style)},
            {"responseFormat", opt_enum(r.response_format)}, {"negativePrompt", opt(r.negative_prompt)},
            {"seed", opt(r.seed)}});
    const json& a = answers_.value("image", json::object());
    ombrix::ImageGenerationResponse out;
    out.created = a.value("created", std::int64_t{0});
    // For each described image, url, b64 and revised are set only when their key is present and
    // are nullopt otherwise.
    for (const auto& i : a.value("images", json::array()))
      out.images.push_back({i.contains("url") ? std::optional(i["url"].get<std::string>()) : std::nullopt,
                            i.contains("b64") ? std::optional(i["b64"].get<std::string>()) : std::nullopt,
                            i.contains("revised") ? std::optional(i["revised"].get<std::string>()) : std::nullopt});
    co_return out;
  }

  awaitable<Result<ombrix::VideoGenerationResponse>> generate_video(ombrix::VideoGenerationRequest r) override {
    record({{"kind", "video"}, {"model", r.model}, {"prompt", r.prompt}, {"duration", opt(r.duration)},
            {"width", opt(r.width)}, {"height", opt(r.height)}});
    const json& a = answers_.value("video", json::object());
    // The task id defaults to "". The status object goes through status_of, so an absent "status"
    // gives Queued.
    co_return ombrix::VideoGenerationResponse{a.value("taskId", ""), status_of(a.value("status", json::object()))};
  }

  // Every task id gets the same described status. The recorded taskId lets a test check which task
  // was polled.
  awaitable<Result<ombrix::VideoJobStatus>> get_video_status(std::string task_id) override {
    record({{"kind", "videoStatus"}, {"taskId", task_id}});
    co_return status_of(answers_.value("videoStatus", json::object()));
  }

  awaitable<Result<ombrix::RankingResponse>> rank(ombrix::RankingRequest r) override {
    record({{"kind", "ranking"}, {"model", r.model}, {"query", r.query}, {"documents", r.documents},
            {"topK", opt(r.top_k)}, {"maxChunksPerDoc", opt(r.max_chunks_per_doc)},
            {"returnDocuments", opt(r.return_documents)}});
    ombrix::RankingResponse out;
    // Unlike the other kinds, "ranking" is an array of results, not an object. index defaults to
    // 0, and document is set only when its key is present.
    for (const auto& d : answers_.value("ranking", json::array())) {
      std::optional<std::string> text;
      if (d.contains("document")) text = d["document"].get<std::string>();
      out.results.push_back({d.value("index", std::size_t{0}), std::move(text), d.value("score", 0.0f)});
    }
    co_return out;
  }

  awaitable<Result<ombrix::ModerationResponse>> moderate(ombrix::ModerationRequest r) override {
    // For inputs, only whether it is present is recorded, not its contents. classify records
    // examples the same way.
    record({{"kind", "moderation"}, {"model", r.model}, {"input", r.input}, {"inputs", r.inputs.has_value()}});
    const json& a = answers_.value("moderation", json::object());
    const json& s = a.value("scores", json::object());
    ombrix::ModerationResponse out;
    out.flagged = a.value("flagged", false);
    // The scores follow the order hate, harassment, selfHarm, sexual, violence, and each missing
    // score is 0.
    out.scores = {s.value("hate", 0.0f), s.value("harassment", 0.0f), s.value("selfHarm", 0.0f), s.value("sexual", 0.0f),
                  s.value("violence", 0.0f)};
    co_return out;
  }

  awaitable<Result<ombrix::ClassificationResponse>> classify(ombrix::ClassificationRequest r) override {
    record({{"kind", "classification"}, {"model", r.model}, {"input", r.input}, {"labels", r.labels},
            {"examples", r.examples.has_value()}, {"multiLabel", opt(r.multi_label)}});
    ombrix::ClassificationResponse out;
    for (const auto& c : answers_.value("classification", json::array()))
      out.results.push_back({c.value("label", ""), c.value("confidence", 0.0f)});
    co_return out;
  }

 private:
  std::string name_;
  json answers_;
};

// A client needs a chat provider to be built.
class NoChat final : public ombrix::Provider {
 public:
  std::string_view name() const override { return "nochat"; }
  // Every chat call fails with not_supported. The provider exists only so that ClientBuilder can
  // build.
  awaitable<Result<ombrix::CompletionResponse>> complete(ombrix::CompletionRequest) override {
    co_return std::unexpected(ombrix::Error::not_supported("no chat"));
  }
  awaitable<Result<ombrix::StreamPtr>> complete_stream(ombrix::CompletionRequest) override {
    co_return std::unexpected(ombrix::Error::not_supported("no chat"));
  }
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return false; }
};

}  // namespace

void define_media_test_hooks(napi_env env, napi_value hooks) {
  // Captures env and hooks by reference. That holds because fn is called only while this function
  // runs.
  auto fn = [&](const char* name, FunctionBody body) {
    check(env, napi_set_named_property(env, hooks, name, js_function(env, name, body)), "Failed to define a hook");
  };
  // mediaClient(name, answers): a client with a FakeMedia provider of every kind under `name`.
  fn("mediaClient", [](CallContext& c) {
    // One FakeMedia instance is registered under `name` for all seven kinds, so the kinds share
    // one answer set and one record list. Chat always goes to "nochat".
    std::string name = c.string(0);
    auto fake = std::make_shared<FakeMedia>(name, c.json(1));
    // block_on waits on the calling thread until build's awaitable finishes.
    auto built = ombrix::io::block_on(ombrix::ClientBuilder()
                                          .with_provider("nochat", std::make_shared<NoChat>())
                                          .with_speech_provider(name, fake)
                                          .with_transcription_provider(name, fake)
                                          .with_image_provider(name, fake)
                                          .with_video_provider(name, fake)
                                          .with_ranking_provider(name, fake)
                                          .with_moderation_provider(name, fake)
                                          .with_classification_provider(name, fake)
                                          .build());
    // A build failure reaches JavaScript as a BindingError carrying the core error's text.
    if (!built) throw BindingError(napi_generic_failure, built.error().to_string());
    return JsOmbrixClient::wrap(c.env(), std::move(*built));
  });
  // The core requests the fakes received since the last call, in order.
  fn("mediaRequests", [](CallContext& c) {
    json requests = json::array();
    {
      std::lock_guard lock(g_mutex);
      // The swap hands the whole list to the caller and leaves g_requests empty, so each request
      // is returned once. The lock covers only the swap, and the conversion to JavaScript runs
      // outside it.
      requests.swap(g_requests);
    }
    return json_to_js(c.env(), requests);
  });
}

}  // namespace ombrix_node
