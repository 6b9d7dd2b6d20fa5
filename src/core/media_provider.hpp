// The contracts of the media and specialized kinds: speech synthesis, transcription, image and
// video generation, ranking, moderation and classification.
//
// Like Provider, each is shared by std::shared_ptr and called concurrently from the runtime's
// threads; the operation owns the request it is given and answers its result or an Error. The
// library registers no implementation: the client's maps for these kinds start empty.
//
//   class MyRanker final : public RankingProvider {
//    public:
//     std::string_view name() const override { return "mine"; }
//     asio::awaitable<Result<RankingResponse>> rank(RankingRequest request) override;
//   };
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/audio.hpp"
#include "core/error.hpp"
#include "core/image.hpp"
#include "core/specialized.hpp"
#include "core/video.hpp"
#include "io/asio.hpp"

namespace ombrix {

class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<SpeechResponse>> speech(SpeechRequest request) = 0;
};

class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<TranscriptionResponse>> transcribe(TranscriptionRequest request) = 0;
};

class ImageProvider {
 public:
  virtual ~ImageProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<ImageGenerationResponse>> generate_image(ImageGenerationRequest request) = 0;
};

class VideoProvider {
 public:
  virtual ~VideoProvider() = default;
  virtual std::string_view name() const = 0;
  // Starts a job; the answer carries the task id to ask get_video_status with.
  virtual asio::awaitable<Result<VideoGenerationResponse>> generate_video(VideoGenerationRequest request) = 0;
  virtual asio::awaitable<Result<VideoJobStatus>> get_video_status(std::string task_id) = 0;
};

// Serves ranking and reranking alike.
class RankingProvider {
 public:
  virtual ~RankingProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<RankingResponse>> rank(RankingRequest request) = 0;
};

class ModerationProvider {
 public:
  virtual ~ModerationProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<ModerationResponse>> moderate(ModerationRequest request) = 0;
};

class ClassificationProvider {
 public:
  virtual ~ClassificationProvider() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<ClassificationResponse>> classify(ClassificationRequest request) = 0;
};

using SpeechProviderPtr = std::shared_ptr<SpeechProvider>;
using TranscriptionProviderPtr = std::shared_ptr<TranscriptionProvider>;
using ImageProviderPtr = std::shared_ptr<ImageProvider>;
using VideoProviderPtr = std::shared_ptr<VideoProvider>;
using RankingProviderPtr = std::shared_ptr<RankingProvider>;
using ModerationProviderPtr = std::shared_ptr<ModerationProvider>;
using ClassificationProviderPtr = std::shared_ptr<ClassificationProvider>;

}  // namespace ombrix
