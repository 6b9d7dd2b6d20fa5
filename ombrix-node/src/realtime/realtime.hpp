// Realtime sessions from JavaScript: JsRealtimeProvider opens them, JsRealtimeSession sends text,
// audio and audio commits into them and keeps their configuration, JsVadConfig carries the
// voice-activity settings. The session configuration crosses as a plain object (JsSessionConfig).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/realtime/openai_realtime.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

struct VadRecord {
  std::uint32_t silence_duration_ms = 500;
  std::optional<double> threshold;
};

// The session configuration object (JsSessionConfig): read property by property in declaration
// order, only undefined counting as absent; failures are "Missing field `voice`" and the like, or
// the conversion's text with " on JsSessionConfig.<property>" appended. Numbers are narrowed to
// the core's 32-bit floats on reading and widened on writing; tools are never read or written.
ombrix::openai_realtime::SessionConfig read_session_config(napi_env env, napi_value object);
// A new plain object: the four required properties, then each optional one that is present.
napi_value session_config_to_js(napi_env env, const ombrix::openai_realtime::SessionConfig& config);

struct JsVadConfig : ValueClass<JsVadConfig, VadRecord> {
  static constexpr ClassInfo info = class_info("JsVadConfig", "ombrix_node::realtime::JsVadConfig");
  static void members(ClassBuilder<JsVadConfig>& c);
};

struct RealtimeProviderRecord {
  std::string api_key;  // never handed back to JavaScript
  std::string model;
};

struct JsRealtimeProvider : ValueClass<JsRealtimeProvider, RealtimeProviderRecord> {
  static constexpr ClassInfo info = class_info("JsRealtimeProvider", "ombrix_node::realtime::JsRealtimeProvider");
  static void members(ClassBuilder<JsRealtimeProvider>& c);
};

// One open session; the lock makes the calls on a session run one at a time. It is held only
// while an event is queued or the configuration copied, never while anything waits.
struct SessionState {
  explicit SessionState(ombrix::openai_realtime::RealtimeSession s) : session(std::move(s)) {}
  std::mutex lock;
  ombrix::openai_realtime::RealtimeSession session;
};

struct JsRealtimeSession : ValueClass<JsRealtimeSession, std::shared_ptr<SessionState>> {
  static constexpr ClassInfo info = class_info("JsRealtimeSession", "ombrix_node::realtime::JsRealtimeSession");
  static void members(ClassBuilder<JsRealtimeSession>& c);
};

}  // namespace ombrix_node
