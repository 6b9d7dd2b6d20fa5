// Records of the video-generation operation (VideoProvider): the request, the job record the
// generation answers with, and the job status a later status query returns. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ombrix {

// A reference image for the video's first or last frame.
struct VideoInput {
  struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
  };
  struct Base64 {
    std::string media_type;
    std::string data;
    friend bool operator==(const Base64&, const Base64&) = default;
  };
  using Variant = std::variant<Url, Base64>;
  Variant value;

  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  friend bool operator==(const VideoInput&, const VideoInput&) = default;
};

enum class VideoQuality : std::uint8_t { Standard = 0, High = 1 };
enum class VideoFormat : std::uint8_t { Mp4 = 0, Webm = 1 };

struct VideoGenerationRequest {
  std::string model;
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::optional<std::string> aspect_ratio;  // e.g. "16:9"
  std::optional<VideoInput> first_frame;
  std::optional<VideoInput> last_frame;
  std::optional<std::uint32_t> duration;  // seconds
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<VideoQuality> quality;
  std::optional<VideoFormat> format;
  std::optional<std::int64_t> seed;

  VideoGenerationRequest() = default;
  VideoGenerationRequest(std::string model, std::string prompt)
      : model(std::move(model)), prompt(std::move(prompt)) {}
  friend bool operator==(const VideoGenerationRequest&, const VideoGenerationRequest&) = default;
};

// State of a video job. The variant order is fixed (Queued is 0).
struct VideoJobStatus {
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Processing {
    std::optional<std::uint8_t> progress;  // percent
    std::optional<std::string> message;
    friend bool operator==(const Processing&, const Processing&) = default;
  };
  struct Completed {
    std::string video_url;
    std::optional<float> duration;  // seconds
    std::optional<std::string> thumbnail_url;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Failed {
    std::string message;
    std::optional<std::string> code;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Variant = std::variant<Queued, Processing, Completed, Failed, Cancelled>;
  Variant value;

  std::size_t index() const { return value.index(); }
  template <class A>
  bool is() const { return std::holds_alternative<A>(value); }
  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  friend bool operator==(const VideoJobStatus&, const VideoJobStatus&) = default;
};

// What a generation call answers: the service's job id, for later status queries, and the
// job's state at the time of the answer.
struct VideoGenerationResponse {
  std::string task_id;
  VideoJobStatus status;
  friend bool operator==(const VideoGenerationResponse&, const VideoGenerationResponse&) = default;
};

}  // namespace ombrix
