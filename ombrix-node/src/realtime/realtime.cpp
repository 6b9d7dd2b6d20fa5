/*
 * Binds the realtime session core to JavaScript. createSession reads a plain configuration object
 * through read_session_config and runs open_session on the runtime; its promise resolves to a
 * JsRealtimeSession wrapping a shared SessionState. Each session method builds a coroutine that
 * locks the state's mutex around one core call, then hands it to spawn_promise together with the
 * calling JavaScript object and a converter for the result. Property reads go through on_property,
 * so a conversion failure names the JsSessionConfig property it came from.
 */
#include "realtime/realtime.hpp"

#include "napi/async.hpp"
#include "napi/fields.hpp"
#include "util/env.hpp"

namespace ombrix_node {
namespace {

namespace rt = ombrix::openai_realtime;
using ombrix::Result;
using ombrix::asio::awaitable;
using SessionPtr = std::shared_ptr<SessionState>;

// The owner name that rethrow_on_field puts into the " on JsSessionConfig.<name>" suffix.
constexpr const char* kOwner = "JsSessionConfig";

// Runs `read`; a failure gets " on JsSessionConfig.<name>" appended.
template <typename Read>
auto on_property(const char* name, Read read) -> decltype(read()) {
  // A PendingJsException is rethrown untouched, because a JavaScript exception is already pending.
  // Only a BindingError gets the property suffix, and other exception types pass through
  // unchanged.
  try {
    return read();
  } catch (const PendingJsException&) {
    throw;
  } catch (const BindingError& e) {
    rethrow_on_field(e, kOwner, name);
  }
}

// The property of an object; nullptr when undefined. Node-API would read a property of any
// primitive but undefined and null, so anything but an object is refused here.
napi_value property_of(napi_env env, napi_value object, const char* name) {
  napi_valuetype t = napi_undefined;
  check(env, napi_typeof(env, object, &t), "Failed to read the type of a value");
  // Functions count as objects here. Every other type, null included, is refused before any
  // property is read.
  if (t != napi_object && t != napi_function)
    throw BindingError(napi_object_expected,
                       "Failed to read a property of napi value " + std::string(js_type_name(env, object)) +
                           ": not an object");
  return read_property(env, object, name);
}

template <typename T>
std::optional<T> optional_property(napi_env env, napi_value object, const char* name) {
  // The whole read, including the object-type check, runs inside on_property, so both the "not an
  // object" refusal and a conversion failure carry the property suffix.
  return on_property(name, [&]() -> std::optional<T> {
    napi_value value = property_of(env, object, name);
    if (!value) return std::nullopt;
    return JsConv<T>::from(env, value);
  });
}

template <typename T>
T required_property(napi_env env, napi_value object, const char* name) {
  std::optional<T> value = optional_property<T>(env, object, name);
  // Thrown outside on_property, so the message stays "Missing field `voice`" with no suffix.
  if (!value) throw BindingError(napi_invalid_arg, std::string("Missing field `") + name + "`");
  return std::move(*value);
}

// To the nearest 32-bit value, as the core keeps it.
float narrow(double d) { return static_cast<float>(d); }

// A JsVadConfig or any object with its properties.
rt::VadConfig read_vad(napi_env env, napi_value object) {
  // Absent properties keep the defaults of rt::VadConfig. When read_vad is called from
  // read_session_config, a read_u32 or read_f64 failure here carries the voiceActivityDetection
  // suffix.
  rt::VadConfig out;
  if (napi_value silence = property_of(env, object, "silenceDurationMs")) out.silence_duration_ms = read_u32(env, silence);
  if (napi_value threshold = property_of(env, object, "threshold")) out.threshold = narrow(read_f64(env, threshold));
  return out;
}

// Widening is exact but keeps the earlier narrowing. For example, a threshold of 0.1 is stored as
// a float and comes back as 0.100000001490116.
std::optional<double> widen(std::optional<float> f) {
  if (!f) return std::nullopt;
  return static_cast<double>(*f);
}

// ---- session tasks (on the runtime)

awaitable<Result<SessionPtr>> open_session(RealtimeProviderRecord provider, rt::SessionConfig config) {
  // A core provider is built for each session from this by-value copy of the record, so the
  // JavaScript provider's own record is left as it was.
  rt::RealtimeProvider core(std::move(provider.api_key), std::move(provider.model));
  auto session = co_await core.create_session(std::move(config));
  if (!session) co_return std::unexpected(std::move(session).error());
  co_return std::make_shared<SessionState>(std::move(*session));
}

awaitable<Result<void>> send_text(SessionPtr s, std::string text) {
  // The guard covers only a synchronous call, and no co_await happens while it is held.
  std::lock_guard lock(s->lock);
  co_return s->session.send_text(std::move(text));
}

awaitable<Result<void>> send_audio(SessionPtr s, std::vector<std::uint8_t> audio) {
  std::lock_guard lock(s->lock);
  co_return s->session.send_audio(audio);
}

awaitable<Result<void>> commit_audio(SessionPtr s) {
  std::lock_guard lock(s->lock);
  co_return s->session.commit_audio();
}

awaitable<Result<void>> update_config(SessionPtr s, rt::SessionConfig config) {
  std::lock_guard lock(s->lock);
  // update_config gives no result here, so success is built explicitly.
  s->session.update_config(std::move(config));
  co_return Result<void>();
}

awaitable<Result<rt::SessionConfig>> get_config(SessionPtr s) {
  std::lock_guard lock(s->lock);
  // Returns a copy of the configuration, made while the lock is held.
  co_return s->session.get_config();
}

napi_value undefined_value(napi_env env) {
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

// The bytes of a Buffer, copied.
std::vector<std::uint8_t> read_buffer(napi_env env, napi_value value) {
  bool is_buffer = false;
  // A failed type query and a value that is not a Buffer both end in the same conversion error.
  if (napi_is_buffer(env, value, &is_buffer) != napi_ok || !is_buffer)
    throw_status(env, napi_invalid_arg, "Failed to convert napi value " + std::string(js_type_name(env, value)) +
                                            " into type `Buffer`");
  void* data = nullptr;
  std::size_t length = 0;
  check(env, napi_get_buffer_info(env, value, &data, &length), "Failed to read a Buffer");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Copied so that the task owns its bytes and no longer depends on the JavaScript Buffer after
  // the call returns.
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

// A session member: its task gets the session; the promise holds the session object.
template <typename Task, typename ToJs>
napi_value session_call(CallContext& ctx, Task task, ToJs to_js) {
  // Passing ctx.self() keeps the session's JavaScript object with the promise while the task runs.
  // Failures are reported in ErrorForm::Display.
  return spawn_promise(ctx.env(), std::move(task), std::move(to_js), ErrorForm::Display, {ctx.self()});
}

}  // namespace

// Properties are read in the order listed, and the first failure throws, so later properties are
// not read.
rt::SessionConfig read_session_config(napi_env env, napi_value object) {
  rt::SessionConfig c;
  c.model = optional_property<std::string>(env, object, "model");
  c.modalities = required_property<std::vector<std::string>>(env, object, "modalities");
  c.instructions = optional_property<std::string>(env, object, "instructions");
  c.voice = required_property<std::string>(env, object, "voice");
  c.input_audio_format = required_property<std::string>(env, object, "inputAudioFormat");
  c.output_audio_format = required_property<std::string>(env, object, "outputAudioFormat");
  c.voice_activity_detection = on_property("voiceActivityDetection", [&]() -> std::optional<rt::VadConfig> {
    napi_value value = property_of(env, object, "voiceActivityDetection");
    if (!value) return std::nullopt;
    return read_vad(env, value);
  });
  c.max_response_output_tokens = optional_property<std::uint32_t>(env, object, "maxResponseOutputTokens");
  c.tool_choice = optional_property<std::string>(env, object, "toolChoice");
  // Read as a double, then narrowed. For example, 0.7 is stored as 0.699999988079071.
  if (auto temperature = optional_property<double>(env, object, "temperature")) c.temperature = narrow(*temperature);
  return c;
}

napi_value session_config_to_js(napi_env env, const rt::SessionConfig& c) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "modalities", JsConv<std::vector<std::string>>::to(env, c.modalities));
  js_set_property(env, out, "voice", js_string(env, c.voice));
  js_set_property(env, out, "inputAudioFormat", js_string(env, c.input_audio_format));
  js_set_property(env, out, "outputAudioFormat", js_string(env, c.output_audio_format));
  if (c.model) js_set_property(env, out, "model", js_string(env, *c.model));
  if (c.instructions) js_set_property(env, out, "instructions", js_string(env, *c.instructions));
  // The threshold is widened back to double for JsVadConfig. The silence duration passes through
  // unchanged.
  if (const auto& vad = c.voice_activity_detection)
    js_set_property(env, out, "voiceActivityDetection",
                    JsVadConfig::to_js(env, VadRecord{vad->silence_duration_ms, widen(vad->threshold)}));
  if (c.max_response_output_tokens)
    js_set_property(env, out, "maxResponseOutputTokens", js_u32(env, *c.max_response_output_tokens));
  if (c.tool_choice) js_set_property(env, out, "toolChoice", js_string(env, *c.tool_choice));
  if (c.temperature) js_set_property(env, out, "temperature", js_number(env, *c.temperature));
  return out;
}

void JsVadConfig::members(ClassBuilder<JsVadConfig>& c) {
  c.constructor([](CallContext& ctx) {
    // An absent silence duration becomes 500, and the threshold stays optional. The default
    // method's VadRecord{} gives the same 500 with no threshold.
    auto silence = optional_argument<std::uint32_t>(ctx, 0);
    return VadRecord{silence.value_or(500), optional_argument<double>(ctx, 1)};
  });
  c.static_method("default", [](CallContext& ctx) { return make(ctx, VadRecord{}); });
  field(c, "silenceDurationMs", &VadRecord::silence_duration_ms);
  field(c, "threshold", &VadRecord::threshold);
}

void JsRealtimeProvider::members(ClassBuilder<JsRealtimeProvider>& c) {
  using P = RealtimeProviderRecord;
  c.constructor([](CallContext& ctx) {
    auto key = argument<std::string>(ctx, 0);
    auto model = optional_argument<std::string>(ctx, 1);
    // With no model argument, the core's kDefaultModel is used.
    return P{std::move(key), model.value_or(std::string(rt::RealtimeProvider::kDefaultModel))};
  });
  c.static_method("fromEnv", [](CallContext& ctx) {
    auto key = ombrix::io::env_get("OPENAI_API_KEY");
    // An unset OPENAI_API_KEY throws at once, and no object is made.
    if (!key) throw BindingError(napi_generic_failure, "OPENAI_API_KEY environment variable not set");
    return make(ctx, P{std::move(*key), std::string(rt::RealtimeProvider::kDefaultModel)});
  });
  c.method("createSession", [](CallContext& ctx, const P& provider) {
    // The configuration is read synchronously, before spawn_promise, so a bad configuration throws
    // from createSession itself and no session is opened.
    rt::SessionConfig config = read_session_config(ctx.env(), ctx.arg(0));
    return spawn_promise(ctx.env(), open_session(provider, std::move(config)),
                         [](napi_env env, SessionPtr session) { return JsRealtimeSession::to_js(env, std::move(session)); },
                         ErrorForm::Display, {ctx.self()});
  });
  // Only the model is exposed, read-only; api_key has no accessor.
  read_only_field(c, "model", &P::model);
}

void JsRealtimeSession::members(ClassBuilder<JsRealtimeSession>& c) {
  c.method("commitAudio", [](CallContext& ctx, const SessionPtr& s) {
    return session_call(ctx, commit_audio(s), &undefined_value);
  });
  c.method("getConfig", [](CallContext& ctx, const SessionPtr& s) {
    return session_call(ctx, get_config(s), &session_config_to_js);
  });
  c.method("sendAudio", [](CallContext& ctx, const SessionPtr& s) {
    // The Buffer is read and copied before the task is built, so a non-Buffer argument fails
    // before any session call is started.
    return session_call(ctx, send_audio(s, read_buffer(ctx.env(), ctx.arg(0))), &undefined_value);
  });
  c.method("sendText", [](CallContext& ctx, const SessionPtr& s) {
    return session_call(ctx, send_text(s, ctx.string(0)), &undefined_value);
  });
  c.method("updateConfig", [](CallContext& ctx, const SessionPtr& s) {
    return session_call(ctx, update_config(s, read_session_config(ctx.env(), ctx.arg(0))), &undefined_value);
  });
}

OMBRIX_CLASS(JsVadConfig);
OMBRIX_CLASS(JsRealtimeProvider);
OMBRIX_CLASS(JsRealtimeSession);

}  // namespace ombrix_node
