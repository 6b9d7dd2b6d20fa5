/*
 * Exposes speech-to-text and text-to-speech to JavaScript through four value classes over plain
 * records. Each class has a constructor, per-member properties and with-methods, registered
 * through field and with_field. The client's calls pass a TranscriptionRecord or SynthesisRecord
 * to core_transcription_request or core_speech_request, which fill an absent model or voice with
 * fixed defaults. transcription_to_js and speech_to_js then turn the core responses into plain
 * objects. The two settings records only travel between JavaScript and these wrappers, and no
 * function here reads them.
 */
#include "media/audio.hpp"

#include "napi/fields.hpp"

namespace ombrix_node {

void JsTranscriptionRequest::members(ClassBuilder<JsTranscriptionRequest>& c) {
  using T = TranscriptionRecord;
  // Only the audio bytes are required, taken from argument 0; model and language start absent and
  // are set later through the properties or the with-methods.
  c.constructor([](CallContext& ctx) {
    T t;
    t.audio_bytes = argument<std::vector<std::uint8_t>>(ctx, 0);
    return t;
  });
  field(c, "audioBytes", &T::audio_bytes);
  field(c, "model", &T::model);
  field(c, "language", &T::language);
  with_field(c, "withLanguage", &T::language);
  with_field(c, "withModel", &T::model);
}

void JsTranscribeOptions::members(ClassBuilder<JsTranscribeOptions>& c) {
  using O = TranscribeOptionsRecord;
  // Takes no arguments: every flag starts false, and model and language start absent, per the
  // record's member initializers.
  c.constructor([](CallContext&) { return O{}; });
  field(c, "model", &O::model);
  field(c, "smartFormat", &O::smart_format);
  field(c, "diarize", &O::diarize);
  field(c, "language", &O::language);
  field(c, "punctuate", &O::punctuate);
  with_field(c, "withDiarize", &O::diarize);
  with_field(c, "withLanguage", &O::language);
  with_field(c, "withModel", &O::model);
  with_field(c, "withPunctuate", &O::punctuate);
  with_field(c, "withSmartFormat", &O::smart_format);
}

void JsTranscriptionConfig::members(ClassBuilder<JsTranscriptionConfig>& c) {
  using C = TranscriptionConfigRecord;
  c.constructor([](CallContext&) { return C{}; });
  field(c, "language", &C::language);
  field(c, "enableDiarization", &C::enable_diarization);
  field(c, "enableEntityDetection", &C::enable_entity_detection);
  field(c, "enableSentimentAnalysis", &C::enable_sentiment_analysis);
  with_field(c, "withDiarization", &C::enable_diarization);
  with_field(c, "withEntityDetection", &C::enable_entity_detection);
  with_field(c, "withLanguage", &C::language);
  with_field(c, "withSentimentAnalysis", &C::enable_sentiment_analysis);
}

void JsSynthesisRequest::members(ClassBuilder<JsSynthesisRequest>& c) {
  using S = SynthesisRecord;
  c.constructor([](CallContext& ctx) {
    S s;
    s.text = argument<std::string>(ctx, 0);
    return s;
  });
  field(c, "text", &S::text);
  field(c, "voiceId", &S::voice_id);
  field(c, "model", &S::model);
  with_field(c, "withModel", &S::model);
  with_field(c, "withVoice", &S::voice_id);
}

ombrix::TranscriptionRequest core_transcription_request(const TranscriptionRecord& request) {
  // The record's language is not forwarded. The bytes are always labelled with the same file name
  // and MPEG MIME type, whatever encoding they actually hold.
  return ombrix::TranscriptionRequest(request.model.value_or("deepgram/nova-2"),
                                      ombrix::AudioInput::bytes(request.audio_bytes, "audio.mp3", "audio/mpeg"));
}

ombrix::SpeechRequest core_speech_request(const SynthesisRecord& request) {
  return ombrix::SpeechRequest(request.text, request.model.value_or("elevenlabs/eleven_monolingual_v1"),
                               request.voice_id.value_or("default"));
}

napi_value transcription_to_js(napi_env env, ombrix::TranscriptionResponse response) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "transcript", js_string(env, response.text));
  // Builds one plain object per core word, in the order word_list gives, with start and end passed
  // through as numbers.
  js_set_property(env, out, "words", js_array(env, response.word_list(), [](napi_env env, const ombrix::TranscriptWord& w) {
                    napi_value word = js_new_object(env);
                    js_set_property(env, word, "word", js_string(env, w.word));
                    js_set_property(env, word, "start", js_number(env, w.start));
                    js_set_property(env, word, "end", js_number(env, w.end));
                    // The core word record carries no confidence.
                    js_set_property(env, word, "confidence", js_number(env, 1.0));
                    return word;
                  }));
  // The duration key is set only when the core reports one, so JavaScript reads undefined rather
  // than 0 when it is missing.
  if (response.duration) js_set_property(env, out, "duration", js_number(env, *response.duration));
  return out;
}

napi_value speech_to_js(napi_env env, ombrix::SpeechResponse response) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "audioBytes", JsConv<std::vector<std::uint8_t>>::to(env, response.audio));
  js_set_property(env, out, "format", js_string(env, ombrix::audio_format_name(response.format)));
  if (response.duration) js_set_property(env, out, "duration", js_number(env, *response.duration));
  return out;
}

// DeepgramVersion and LatencyMode are exported for callers but read nowhere in this file;
// AudioLanguage is the type of the transcription config's language property.
OMBRIX_ENUM(AudioLanguage);
OMBRIX_ENUM(DeepgramVersion);
OMBRIX_ENUM(LatencyMode);
OMBRIX_CLASS(JsTranscriptionRequest);
OMBRIX_CLASS(JsTranscribeOptions);
OMBRIX_CLASS(JsTranscriptionConfig);
OMBRIX_CLASS(JsSynthesisRequest);

}  // namespace ombrix_node
