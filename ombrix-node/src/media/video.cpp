/*
 * Exposes video generation to JavaScript through request, settings and response classes over plain
 * records. core_video_request turns a request record into the core request. video_response builds
 * a response record for a job id by visiting the job's status variant with StatusText. StatusText
 * writes the status text and, for a completed job, the URL and duration.
 */
#include "media/video.hpp"

#include "napi/fields.hpp"

namespace ombrix_node {

using ombrix::VideoJobStatus;

void JsVideoGenerationRequest::members(ClassBuilder<JsVideoGenerationRequest>& c) {
  using R = VideoRequestRecord;
  c.constructor([](CallContext& ctx) {
    R r;
    r.prompt = argument<std::string>(ctx, 0);
    return r;
  });
  field(c, "prompt", &R::prompt);
  field(c, "model", &R::model);
  field(c, "duration", &R::duration);
  field(c, "width", &R::width);
  field(c, "height", &R::height);
  with_field(c, "withDuration", &R::duration);
  with_field(c, "withHeight", &R::height);
  with_field(c, "withModel", &R::model);
  with_field(c, "withWidth", &R::width);
}

void JsVideoGenerationOptions::members(ClassBuilder<JsVideoGenerationOptions>& c) {
  using O = VideoOptionsRecord;
  c.constructor([](CallContext&) { return O{}; });
  field(c, "model", &O::model);
  field(c, "duration", &O::duration);
  field(c, "width", &O::width);
  field(c, "height", &O::height);
  field(c, "quality", &O::quality);
  with_field(c, "withDuration", &O::duration);
  with_field(c, "withHeight", &O::height);
  with_field(c, "withModel", &O::model);
  with_field(c, "withQuality", &O::quality);
  with_field(c, "withWidth", &O::width);
}

void JsVideoGenerationResponse::members(ClassBuilder<JsVideoGenerationResponse>& c) {
  using V = VideoResponseRecord;
  field(c, "videoBytes", &V::video_bytes);
  field(c, "videoUrl", &V::video_url);
  field(c, "format", &V::format);
  field(c, "duration", &V::duration);
  field(c, "width", &V::width);
  field(c, "height", &V::height);
  field(c, "taskId", &V::task_id);
  field(c, "status", &V::status);
  // Counts the video bytes, or gives 0 when there are none; records built by video_response never
  // set video_bytes, so they always read 0.
  c.getter("size", [](CallContext& ctx, const V& v) {
    return js_u32(ctx.env(), v.video_bytes ? static_cast<std::uint32_t>(v.video_bytes->size()) : 0);
  });
}

ombrix::VideoGenerationRequest core_video_request(const VideoRequestRecord& request) {
  ombrix::VideoGenerationRequest out(request.model.value_or("runwayml/gen-3"), request.prompt);
  // Duration is copied as an optional, so an absent duration stays absent in the core request.
  out.duration = request.duration;
  return out;
}

namespace {

// Holds a reference to the record being filled, so it must not outlive the std::visit call in
// video_response.
struct StatusText {
  VideoResponseRecord& out;
  void operator()(const VideoJobStatus::Queued&) const { out.status = "queued"; }
  void operator()(const VideoJobStatus::Processing& p) const {
    // A missing progress reads as 0: a progress of 42 gives "processing (42%)", and none gives
    // "processing (0%)".
    out.status = "processing (" + std::to_string(p.progress.value_or(0)) + "%)";
  }
  void operator()(const VideoJobStatus::Completed& c) const {
    out.status = "completed";
    out.video_url = c.video_url;
    if (c.duration) out.duration = static_cast<double>(*c.duration);
  }
  void operator()(const VideoJobStatus::Failed& f) const { out.status = "failed: " + f.message; }
  void operator()(const VideoJobStatus::Cancelled&) const { out.status = "cancelled"; }
};

}  // namespace

VideoResponseRecord video_response(std::string task_id, const VideoJobStatus& status) {
  VideoResponseRecord out;
  out.task_id = std::move(task_id);
  std::visit(StatusText{out}, status.value);
  return out;
}

OMBRIX_ENUM(VideoModel);
OMBRIX_CLASS(JsVideoGenerationRequest);
OMBRIX_CLASS(JsVideoGenerationOptions);
OMBRIX_CLASS(JsVideoGenerationResponse);

}  // namespace ombrix_node
