// Speech to text and text to speech: the request classes, the two settings classes no call
// accepts yet, and the language, Deepgram-version and latency enums.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/audio.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

enum class AudioLanguage { English, Spanish, French, German, ChineseSimplified, ChineseTraditional, Japanese };
enum class DeepgramVersion { V1, V3 };
enum class LatencyMode { LowestLatency, LowLatency, Balanced, HighQuality, HighestQuality };

template <>
struct JsEnum<AudioLanguage> {
  static constexpr const char* name = "JsAudioLanguage";
  static constexpr std::array<const char*, 7> members{"English",           "Spanish",
                                                      "French",            "German",
                                                      "ChineseSimplified", "ChineseTraditional",
                                                      "Japanese"};
};
template <>
struct JsEnum<DeepgramVersion> {
  static constexpr const char* name = "JsDeepgramVersion";
  static constexpr std::array<const char*, 2> members{"V1", "V3"};
};
template <>
struct JsEnum<LatencyMode> {
  static constexpr const char* name = "JsLatencyMode";
  static constexpr std::array<const char*, 5> members{"LowestLatency", "LowLatency", "Balanced", "HighQuality",
                                                      "HighestQuality"};
};

// The model may be absent (the client then uses "deepgram/nova-2"); the language stays on the
// object.
struct TranscriptionRecord {
  std::vector<std::uint8_t> audio_bytes;
  std::optional<std::string> model;
  std::optional<std::string> language;
};

struct TranscribeOptionsRecord {
  std::optional<std::string> model;
  bool smart_format = false;
  bool diarize = false;
  std::optional<std::string> language;
  bool punctuate = false;
};

struct TranscriptionConfigRecord {
  std::optional<AudioLanguage> language;
  bool enable_diarization = false;
  bool enable_entity_detection = false;
  bool enable_sentiment_analysis = false;
};

// Absent voice and model become "default" and "elevenlabs/eleven_monolingual_v1" at the client.
struct SynthesisRecord {
  std::string text;
  std::optional<std::string> voice_id;
  std::optional<std::string> model;
};

struct JsTranscriptionRequest : ValueClass<JsTranscriptionRequest, TranscriptionRecord> {
  static constexpr ClassInfo info = class_info("JsTranscriptionRequest", "ombrix_node::audio::JsTranscriptionRequest");
  static void members(ClassBuilder<JsTranscriptionRequest>& c);
};

struct JsTranscribeOptions : ValueClass<JsTranscribeOptions, TranscribeOptionsRecord> {
  static constexpr ClassInfo info = class_info("JsTranscribeOptions", "ombrix_node::audio::JsTranscribeOptions");
  static void members(ClassBuilder<JsTranscribeOptions>& c);
};

struct JsTranscriptionConfig : ValueClass<JsTranscriptionConfig, TranscriptionConfigRecord> {
  static constexpr ClassInfo info = class_info("JsTranscriptionConfig", "ombrix_node::audio::JsTranscriptionConfig");
  static void members(ClassBuilder<JsTranscriptionConfig>& c);
};

struct JsSynthesisRequest : ValueClass<JsSynthesisRequest, SynthesisRecord> {
  static constexpr ClassInfo info = class_info("JsSynthesisRequest", "ombrix_node::audio::JsSynthesisRequest");
  static void members(ClassBuilder<JsSynthesisRequest>& c);
};

// The core requests of the client's calls.
ombrix::TranscriptionRequest core_transcription_request(const TranscriptionRecord& request);
ombrix::SpeechRequest core_speech_request(const SynthesisRecord& request);

// The plain result objects: { transcript, words: [{ word, start, end, confidence }], duration? }
// and { audioBytes, format, duration? }.
napi_value transcription_to_js(napi_env env, ombrix::TranscriptionResponse response);
napi_value speech_to_js(napi_env env, ombrix::SpeechResponse response);

}  // namespace ombrix_node
