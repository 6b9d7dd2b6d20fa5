#include "core/audio.hpp"
#include "core/image.hpp"
#include "core/media_provider.hpp"
#include "core/specialized.hpp"
#include "core/video.hpp"

#include "io/runtime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace ombrix;

TEST(MediaRecords, ConstructorsKeepTheirArgumentsAndLeaveOptionsAbsent) {
  AudioInput empty = AudioInput::bytes({}, "audio.mp3", "audio/mpeg");
  const auto* bytes = empty.get_if<AudioInput::Bytes>();
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(bytes->data.empty());
  EXPECT_EQ(bytes->filename, "audio.mp3");
  EXPECT_EQ(bytes->media_type, "audio/mpeg");
  EXPECT_EQ(AudioInput::bytes({0, 255, 7}, "a.wav", "audio/wav").get_if<AudioInput::Bytes>()->data,
            (std::vector<std::uint8_t>{0, 255, 7}));

  RankingRequest ranking("cohere/rerank", "query", {});
  EXPECT_TRUE(ranking.documents.empty());
  EXPECT_FALSE(ranking.top_k);
  EXPECT_FALSE(ranking.max_chunks_per_doc);
  EXPECT_FALSE(ranking.return_documents);
  EXPECT_EQ(RankingRequest("m", "q", {"b", "a", "b"}).documents, (std::vector<std::string>{"b", "a", "b"}));

  ClassificationRequest classification("p/m", "text", {"spam", "ham"});
  EXPECT_EQ(classification.labels, (std::vector<std::string>{"spam", "ham"}));
  EXPECT_FALSE(classification.examples);
  EXPECT_FALSE(classification.multi_label);
}

TEST(MediaRecords, MissingOptionalResultPartsReadAsEmpty) {
  RankedDocument ranked;
  ranked.index = 3;
  EXPECT_EQ(ranked.document_text(), "");
  ranked.document = "doc";
  EXPECT_EQ(ranked.document_text(), "doc");

  TranscriptionResponse without_words;
  without_words.text = "hello";
  EXPECT_TRUE(without_words.word_list().empty());
  TranscriptionResponse with_words;
  with_words.words = std::vector<TranscriptWord>{{"hi", 0.f, 0.5f}};
  ASSERT_EQ(with_words.word_list().size(), 1u);
  EXPECT_EQ(with_words.word_list()[0].word, "hi");
}

TEST(MediaRecords, VideoJobStatusKeepsItsOrderAndOptionalDetails) {
  // The binding numbers and names the states by position.
  EXPECT_EQ(VideoJobStatus{VideoJobStatus::Queued{}}.index(), 0u);
  EXPECT_EQ(VideoJobStatus{VideoJobStatus::Processing{}}.index(), 1u);
  EXPECT_EQ(VideoJobStatus{VideoJobStatus::Completed{}}.index(), 2u);
  EXPECT_EQ(VideoJobStatus{VideoJobStatus::Failed{}}.index(), 3u);
  EXPECT_EQ(VideoJobStatus{VideoJobStatus::Cancelled{}}.index(), 4u);

  VideoJobStatus processing{VideoJobStatus::Processing{}};
  EXPECT_FALSE(processing.get_if<VideoJobStatus::Processing>()->progress);
  VideoJobStatus::Completed done;
  done.video_url = "https://v/1.mp4";
  VideoJobStatus completed{done};
  EXPECT_EQ(completed.get_if<VideoJobStatus::Completed>()->video_url, "https://v/1.mp4");
  EXPECT_FALSE(completed.get_if<VideoJobStatus::Completed>()->duration);
}

TEST(MediaRecords, AudioFormatNames) {
  const std::pair<AudioFormat, std::string_view> names[] = {
      {AudioFormat::Mp3, "mp3"}, {AudioFormat::Opus, "opus"}, {AudioFormat::Aac, "aac"},
      {AudioFormat::Flac, "flac"}, {AudioFormat::Wav, "wav"},   {AudioFormat::Pcm, "pcm"},
  };
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
    EXPECT_EQ(audio_format_name(names[i].first), names[i].second);
  }
}

namespace {

// A video service faked in memory: jobs start queued, a status query reports them completed,
// unknown ids fail.
class FakeVideo final : public VideoProvider {
 public:
  std::string_view name() const override { return "fake"; }

  asio::awaitable<Result<VideoGenerationResponse>> generate_video(VideoGenerationRequest request) override {
    if (request.prompt.empty()) co_return std::unexpected(Error::invalid_request("empty prompt"));
    std::lock_guard lock(mutex_);
    std::string id = "job-" + std::to_string(jobs_.size());
    jobs_[id] = request;
    co_return VideoGenerationResponse{id, VideoJobStatus{VideoJobStatus::Queued{}}};
  }

  asio::awaitable<Result<VideoJobStatus>> get_video_status(std::string task_id) override {
    std::lock_guard lock(mutex_);
    auto job = jobs_.find(task_id);
    if (job == jobs_.end()) co_return std::unexpected(Error::other("unknown task " + task_id));
    co_return VideoJobStatus{VideoJobStatus::Completed{"https://v/" + job->second.model, job->second.duration ?
        std::optional<float>(static_cast<float>(*job->second.duration)) : std::nullopt, std::nullopt}};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, VideoGenerationRequest> jobs_;
};

}  // namespace

TEST(MediaContracts, AVideoProviderAnswersThroughSharedPointerCoroutines) {
  VideoProviderPtr provider = std::make_shared<FakeVideo>();

  auto started = io::block_on(provider->generate_video(VideoGenerationRequest("gen-3", "a cat")));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->task_id, "job-0");
  EXPECT_TRUE(started->status.is<VideoJobStatus::Queued>());

  auto status = io::block_on(provider->get_video_status(started->task_id));
  ASSERT_TRUE(status);
  const auto* done = status->get_if<VideoJobStatus::Completed>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->video_url, "https://v/gen-3");
  EXPECT_FALSE(done->duration);

  auto refused = io::block_on(provider->generate_video(VideoGenerationRequest("gen-3", "")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::InvalidRequest);
  EXPECT_FALSE(io::block_on(provider->get_video_status("nope")));
}
