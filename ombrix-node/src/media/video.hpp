// Video generation: the request, the settings class no call accepts yet, the response and the
// model enum.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/video.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// The JavaScript record: the model may be absent (the client then uses "runwayml/gen-3"); width
// and height stay on the object.
struct VideoRequestRecord {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

struct VideoOptionsRecord {
  std::optional<std::string> model;
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> quality;
};

struct VideoResponseRecord {
  std::optional<std::vector<std::uint8_t>> video_bytes;
  std::optional<std::string> video_url;
  std::string format = "mp4";
  std::optional<double> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> task_id;
  std::optional<std::string> status;
};

// Known to no call; exported for callers' own use.
enum class VideoModel { RunwayGen45, Kling20, Pika10, HailuoMini, LeonardoUltra };

template <>
struct JsEnum<VideoModel> {
  static constexpr const char* name = "JsVideoModel";
  static constexpr std::array<const char*, 5> members{"RunwayGen45", "Kling20", "Pika10", "HailuoMini",
                                                      "LeonardoUltra"};
};

struct JsVideoGenerationRequest : ValueClass<JsVideoGenerationRequest, VideoRequestRecord> {
  static constexpr ClassInfo info =
      class_info("JsVideoGenerationRequest", "ombrix_node::video::JsVideoGenerationRequest");
  static void members(ClassBuilder<JsVideoGenerationRequest>& c);
};

struct JsVideoGenerationOptions : ValueClass<JsVideoGenerationOptions, VideoOptionsRecord> {
  static constexpr ClassInfo info =
      class_info("JsVideoGenerationOptions", "ombrix_node::video::JsVideoGenerationOptions");
  static void members(ClassBuilder<JsVideoGenerationOptions>& c);
};

struct JsVideoGenerationResponse : ValueClass<JsVideoGenerationResponse, VideoResponseRecord> {
  static constexpr ClassInfo info =
      class_info("JsVideoGenerationResponse", "ombrix_node::video::JsVideoGenerationResponse");
  static void members(ClassBuilder<JsVideoGenerationResponse>& c);
};

// The core request of both generation calls: the model or "runwayml/gen-3", prompt, duration.
ombrix::VideoGenerationRequest core_video_request(const VideoRequestRecord& request);

// A response for a job: format "mp4", the task id, and the status text, URL and duration that
// the job's state gives.
VideoResponseRecord video_response(std::string task_id, const ombrix::VideoJobStatus& status);

}  // namespace ombrix_node
