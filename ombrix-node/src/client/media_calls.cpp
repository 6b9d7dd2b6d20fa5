/*
 * Registers the client's media and specialized-service methods on the JavaScript class by
 * instantiating two templates, plain_call and named_call, each with a request class, a conversion
 * to the core request, a core member pointer and a result converter. Each call finds the client
 * and converts its request on the JavaScript thread, then spawns a coroutine that holds its own
 * count on the client and awaits the core operation, and the result converter settles the promise.
 * getVideoStatus is written out by hand because it pairs the reply's status with the task id it
 * was asked about.
 */
#include "client/media_calls.hpp"

#include "media/audio.hpp"
#include "media/image.hpp"
#include "media/specialized.hpp"
#include "media/video.hpp"
#include "napi/async.hpp"

namespace ombrix_node {
namespace {

using ombrix::OmbrixClient;
using ombrix::Result;
using ombrix::asio::awaitable;
using ClientPtr = std::shared_ptr<const OmbrixClient>;

// A pointer to a const member of the core client that takes the request by value and yields an
// awaitable Result; NamedOp adds a leading provider name passed as a view.
template <typename T, typename Request>
using PlainOp = awaitable<Result<T>> (OmbrixClient::*)(Request) const;
template <typename T, typename Request>
using NamedOp = awaitable<Result<T>> (OmbrixClient::*)(std::string_view, Request) const;

// The task holds its own count on the client; the provider name lives in its frame while the
// core reads it as a view.
template <typename T, typename Request>
awaitable<Result<T>> run_plain(ClientPtr client, PlainOp<T, Request> op, Request request) {
  // ((*client).*op) calls the member through the pointer; the request is moved in because the core
  // takes it by value and this frame no longer needs it.
  co_return co_await ((*client).*op)(std::move(request));
}

template <typename T, typename Request>
awaitable<Result<T>> run_named(ClientPtr client, NamedOp<T, Request> op, std::string provider, Request request) {
  // `provider` is passed as an lvalue, so the view the core receives points into this frame, which
  // lasts until the co_await has finished.
  co_return co_await ((*client).*op)(provider, std::move(request));
}

// The plain form: (request).
template <typename Class, auto Build, auto Op, auto ToJs>
napi_value plain_call(CallContext& ctx) {
  // client_of throws for a missing or nullish receiver before the request is converted, so no
  // promise is created in that case.
  const ClientPtr& client = client_of(ctx);
  // Class::from_js converts the JavaScript object and Build turns it into the core request, so the
  // request is fully copied before the promise exists.
  auto request = Build(Class::from_js(ctx.env(), ctx.arg(0)));
  // The receiver and the request object are kept alive until the promise settles.
  return spawn_promise(ctx.env(), run_plain(client, Op, std::move(request)), ToJs, ErrorForm::Coded,
                       {ctx.self(), ctx.arg(0)});
}

// The provider-named form: (provider, request).
template <typename Class, auto Build, auto Op, auto ToJs>
napi_value named_call(CallContext& ctx) {
  const ClientPtr& client = client_of(ctx);
  // The provider name is copied first, so a bad first argument throws before the request argument
  // is read.
  std::string provider = ctx.string(0);
  auto request = Build(Class::from_js(ctx.env(), ctx.arg(1)));
  return spawn_promise(ctx.env(), run_named(client, Op, std::move(provider), std::move(request)), ToJs,
                       ErrorForm::Coded, {ctx.self(), ctx.arg(1)});
}

// Builds a fresh request from model and prompt and copies n, size and quality; any other field
// keeps the value the constructor gives it.
ombrix::ImageGenerationRequest core_image_request(const ombrix::ImageGenerationRequest& request) {
  ombrix::ImageGenerationRequest out(request.model, request.prompt);
  out.n = request.n;
  out.size = request.size;
  out.quality = request.quality;
  return out;
}

// The job's task id and status go through video_response, the same record getVideoStatus produces,
// so both methods resolve to the same JavaScript shape.
napi_value video_job_to_js(napi_env env, ombrix::VideoGenerationResponse job) {
  return JsVideoGenerationResponse::to_js(env, video_response(std::move(job.task_id), job.status));
}

napi_value video_record_to_js(napi_env env, VideoResponseRecord record) {
  return JsVideoGenerationResponse::to_js(env, std::move(record));
}

// A core error is passed on unchanged; on success the caller's task id, not one from the reply, is
// paired with the status. task_id is read by the core as an lvalue and only moved once the await
// has finished.
awaitable<Result<VideoResponseRecord>> video_status(ClientPtr client, std::string provider, std::string task_id) {
  auto status = co_await client->get_video_status(provider, task_id);
  if (!status) co_return std::unexpected(std::move(status).error());
  co_return video_response(std::move(task_id), *status);
}

}  // namespace

// Each operation is registered in a plain form and a WithProvider form.
void media_members(ClassBuilder<JsOmbrixClient>& c) {
  c.raw_method("transcribeAudio", &plain_call<JsTranscriptionRequest, &core_transcription_request,
                                              &OmbrixClient::transcribe, &transcription_to_js>);
  c.raw_method("transcribeAudioWithProvider",
               &named_call<JsTranscriptionRequest, &core_transcription_request,
                           &OmbrixClient::transcribe_with_provider, &transcription_to_js>);
  c.raw_method("synthesizeSpeech",
               &plain_call<JsSynthesisRequest, &core_speech_request, &OmbrixClient::speech, &speech_to_js>);
  c.raw_method("synthesizeSpeechWithProvider", &named_call<JsSynthesisRequest, &core_speech_request,
                                                           &OmbrixClient::speech_with_provider, &speech_to_js>);
  c.raw_method("generateImage", &plain_call<JsImageGenerationRequest, &core_image_request,
                                            &OmbrixClient::generate_image, &image_response_to_js>);
  c.raw_method("generateImageWithProvider",
               &named_call<JsImageGenerationRequest, &core_image_request,
                           &OmbrixClient::generate_image_with_provider, &image_response_to_js>);
  c.raw_method("generateVideo", &plain_call<JsVideoGenerationRequest, &core_video_request,
                                            &OmbrixClient::generate_video, &video_job_to_js>);
  c.raw_method("generateVideoWithProvider",
               &named_call<JsVideoGenerationRequest, &core_video_request,
                           &OmbrixClient::generate_video_with_provider, &video_job_to_js>);
  // Only the receiver is kept alive, as both arguments are copied into strings here.
  c.raw_method("getVideoStatus", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    std::string task_id = ctx.string(1);
    return spawn_promise(ctx.env(), video_status(client, std::move(provider), std::move(task_id)),
                         &video_record_to_js, ErrorForm::Coded, {ctx.self()});
  });
}

void specialized_members(ClassBuilder<JsOmbrixClient>& c) {
  c.raw_method("rankDocuments",
               &plain_call<JsRankingRequest, &core_ranking_request, &OmbrixClient::rank, &ranking_to_js>);
  c.raw_method("rankDocumentsWithProvider", &named_call<JsRankingRequest, &core_ranking_request,
                                                        &OmbrixClient::rank_with_provider, &ranking_to_js>);
  // rerankResults uses the same core conversion and OmbrixClient::rank as rankDocuments, differing
  // only in the request class and the result converter, and has no WithProvider form.
  c.raw_method("rerankResults",
               &plain_call<JsRerankingRequest, &core_ranking_request, &OmbrixClient::rank, &reranking_to_js>);
  c.raw_method("moderateText", &plain_call<JsModerationRequest, &core_moderation_request, &OmbrixClient::moderate,
                                           &moderation_to_js>);
  c.raw_method("moderateTextWithProvider",
               &named_call<JsModerationRequest, &core_moderation_request, &OmbrixClient::moderate_with_provider,
                           &moderation_to_js>);
  c.raw_method("classifyText", &plain_call<JsClassificationRequest, &core_classification_request,
                                           &OmbrixClient::classify, &classification_to_js>);
  c.raw_method("classifyTextWithProvider",
               &named_call<JsClassificationRequest, &core_classification_request,
                           &OmbrixClient::classify_with_provider, &classification_to_js>);
}

}  // namespace ombrix_node
