// Records of the speech-synthesis and transcription operations (SpeechProvider,
// TranscriptionProvider). Plain values; no service format is attached to them here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix {

// Format of synthesized audio; the order is fixed (mp3 is 0).
enum class AudioFormat : std::uint8_t { Mp3 = 0, Opus = 1, Aac = 2, Flac = 3, Wav = 4, Pcm = 5 };

// "mp3", "opus", "aac", "flac", "wav", "pcm".
constexpr std::string_view audio_format_name(AudioFormat format) {
  // Each enumerator has its own case, so adding a format means adding a case here or it falls
  // through to the default below.
  switch (format) {
    case AudioFormat::Mp3: return "mp3";
    case AudioFormat::Opus: return "opus";
    case AudioFormat::Aac: return "aac";
    case AudioFormat::Flac: return "flac";
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Pcm: return "pcm";
  }
  // Reached only for a value outside the enumerators, such as a byte of 6 cast to AudioFormat; it
  // then reads as "mp3", the same name as Mp3 = 0.
  return "mp3";
}

// The audio to transcribe: the file's bytes, or a reference to audio held elsewhere.
struct AudioInput {
  // Audio carried inline: the bytes plus the file name and MIME type a provider may need to label
  // them.
  struct Bytes {
    std::vector<std::uint8_t> data;
    std::string filename;
    std::string media_type;  // MIME type, e.g. "audio/mpeg"
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
  };
  using Variant = std::variant<Bytes, Url>;
  // Holds exactly one alternative; a default-constructed AudioInput holds an empty Bytes, the
  // variant's first alternative.
  Variant value;

  // Moves the byte vector in and copies the two views into owned strings, so the caller's buffers
  // need not outlive the input.
  static AudioInput bytes(std::vector<std::uint8_t> data, std::string_view filename,
                          std::string_view media_type) {
    return {Bytes{std::move(data), std::string(filename), std::string(media_type)}};
  }
  static AudioInput url(std::string url) { return {Url{std::move(url)}}; }

  // is<A> and get_if<A> read the same variant; get_if returns null for the other alternative, and
  // its pointer points into value and stays valid while this input is alive and unchanged.
  template <class A>
  bool is() const { return std::holds_alternative<A>(value); }
  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  // Equal only when both hold the same alternative with equal fields.
  friend bool operator==(const AudioInput&, const AudioInput&) = default;
};

struct SpeechRequest {
  std::string text;
  std::string model;
  std::string voice;
  // Unset means the request names no speed, as distinct from any value set here.
  std::optional<float> speed;
  std::optional<AudioFormat> response_format;

  // Leaves text, model and voice empty and every option unset.
  SpeechRequest() = default;
  SpeechRequest(std::string text, std::string model, std::string voice)
      : text(std::move(text)), model(std::move(model)), voice(std::move(voice)) {}
  friend bool operator==(const SpeechRequest&, const SpeechRequest&) = default;
};

struct SpeechResponse {
  std::vector<std::uint8_t> audio;
  std::optional<float> duration;  // seconds
  // Defaults to Mp3, the format whose value is 0.
  AudioFormat format = AudioFormat::Mp3;
  friend bool operator==(const SpeechResponse&, const SpeechResponse&) = default;
};

enum class TimestampGranularity : std::uint8_t { Word = 0, Segment = 1 };

struct TranscriptionRequest {
  std::string model;
  AudioInput audio;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::string> response_format;
  std::optional<TimestampGranularity> timestamp_granularity;

  TranscriptionRequest() = default;
  TranscriptionRequest(std::string model, AudioInput audio)
      : model(std::move(model)), audio(std::move(audio)) {}
  friend bool operator==(const TranscriptionRequest&, const TranscriptionRequest&) = default;
};

struct TranscriptWord {
  std::string word;
  float start = 0;  // seconds
  float end = 0;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

struct TranscriptSegment {
  std::string text;
  float start = 0;
  float end = 0;
  friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct TranscriptionResponse {
  std::string text;
  // nullopt (no list given) and an empty list both read as an empty span through word_list.
  std::optional<std::vector<TranscriptWord>> words;
  std::optional<float> duration;  // seconds
  std::optional<std::string> language;
  std::optional<std::vector<TranscriptSegment>> segments;

  // The words, or none when the provider gave no word list.
  std::span<const TranscriptWord> word_list() const {
    // A view into words: it is invalidated when words is reassigned or the response is destroyed.
    return words ? std::span<const TranscriptWord>(*words) : std::span<const TranscriptWord>();
  }
  friend bool operator==(const TranscriptionResponse&, const TranscriptionResponse&) = default;
};

}  // namespace ombrix
