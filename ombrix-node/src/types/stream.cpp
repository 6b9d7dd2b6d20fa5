#include "types/stream.hpp"

#include "types/enums.hpp"
#include "types/response.hpp"

namespace ombrix_node {

using ombrix::ContentDelta;
using ombrix::StreamChunk;

void JsStreamChunk::members(ClassBuilder<JsStreamChunk>& c) {
  c.getter("eventType", [](CallContext& ctx, const StreamChunk& s) { return enum_to_js(ctx.env(), s.event_type); });
  c.getter("isDone", [](CallContext& ctx, const StreamChunk& s) {
    return js_bool(ctx.env(), s.event_type == ombrix::StreamEventType::MessageStop);
  });
  c.getter("text", [](CallContext& ctx, const StreamChunk& s) {
    const ContentDelta::Text* t = s.delta ? s.delta->get_if<ContentDelta::Text>() : nullptr;
    return t ? js_string(ctx.env(), t->text) : js_null(ctx.env());
  });
  c.getter("delta", [](CallContext& ctx, const StreamChunk& s) {
    return s.delta ? JsContentDelta::to_js(ctx.env(), *s.delta) : js_null(ctx.env());
  });
  c.getter("index", [](CallContext& ctx, const StreamChunk& s) {
    return s.index ? js_number(ctx.env(), static_cast<double>(*s.index)) : js_null(ctx.env());
  });
  c.getter("usage", [](CallContext& ctx, const StreamChunk& s) {
    return s.usage ? JsUsage::to_js(ctx.env(), *s.usage) : js_null(ctx.env());
  });
  c.getter("stopReason", [](CallContext& ctx, const StreamChunk& s) {
    return s.stop_reason ? enum_to_js(ctx.env(), *s.stop_reason) : js_null(ctx.env());
  });
}

void JsContentDelta::members(ClassBuilder<JsContentDelta>& c) {
  c.getter("isText", [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::Text>()); });
  c.getter("isThinking",
           [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::Thinking>()); });
  c.getter("isToolUse",
           [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::ToolUse>()); });
  c.getter("text", [](CallContext& ctx, const ContentDelta& d) {
    auto* t = d.get_if<ContentDelta::Text>();
    return t ? js_string(ctx.env(), t->text) : js_null(ctx.env());
  });
  c.getter("thinking", [](CallContext& ctx, const ContentDelta& d) {
    auto* t = d.get_if<ContentDelta::Thinking>();
    return t ? js_string(ctx.env(), t->thinking) : js_null(ctx.env());
  });
  c.method("asToolUseDelta", [](CallContext& ctx, const ContentDelta& d) {
    auto* t = d.get_if<ContentDelta::ToolUse>();
    if (!t) return js_null(ctx.env());
    napi_value object = js_new_object(ctx.env());
    if (t->id) js_set_property(ctx.env(), object, "id", js_string(ctx.env(), *t->id));
    if (t->name) js_set_property(ctx.env(), object, "name", js_string(ctx.env(), *t->name));
    if (t->input_json_delta) js_set_property(ctx.env(), object, "inputJsonDelta", js_string(ctx.env(), *t->input_json_delta));
    return object;
  });
}

namespace {

using State = StreamIteratorState;

void finish(State& s) {
  s.finished = true;
  s.ready.clear();
  s.handler.reset();  // nothing will be read any more: let the forwarding task stop
}

// Moves what the channel holds (at most its capacity) into `ready`. Emptying it in one go wakes
// a forwarding task that waits on a full channel once per batch instead of once per item.
void refill(State& s) {
  while (s.handler && s.ready.size() < StreamHandler::kCapacity) {
    auto item = s.handler->try_receive();
    if (!item) break;
    s.ready.push_back(std::move(*item));
  }
}

std::optional<StreamResult> take(State& s) {
  if (s.ready.empty()) return std::nullopt;
  std::optional<StreamResult> item(std::move(s.ready.front()));
  s.ready.pop_front();
  return item;
}

// Settles `p` with `item` (none: the channel closed and drained).
void serve(napi_env env, State& s, PendingPromise& p, std::optional<StreamResult> item) {
  if (!item) {
    finish(s);
    return p.resolve(env, js_null(env));
  }
  if (auto* chunk = std::get_if<StreamResult::Chunk>(&item->value)) {
    if (chunk->chunk.event_type == ombrix::StreamEventType::MessageStop) finish(s);
    return p.settle_with(env, [&] { return JsStreamChunk::to_js(env, std::move(chunk->chunk)); });
  }
  finish(s);
  if (auto* error = std::get_if<StreamResult::Error>(&item->value)) return p.reject(env, JsError::generic(error->text));
  p.resolve(env, js_null(env));  // Done
}

void wait_for_items(const std::shared_ptr<State>& state);

// Serves waiting calls from `ready`; when it runs dry they wait for the next refill.
void pump(napi_env env, const std::shared_ptr<State>& state) {
  State& s = *state;
  while (!s.waiters.empty() && !s.receiving) {
    if (s.finished) {
      PendingPromise p = std::move(s.waiters.front());
      s.waiters.pop_front();
      p.resolve(env, js_null(env));
      continue;
    }
    auto item = take(s);
    if (!item) return wait_for_items(state);
    PendingPromise p = std::move(s.waiters.front());
    s.waiters.pop_front();
    serve(env, s, p, std::move(item));
  }
}

// `ready` is refilled by a job of the dispatcher: at once when the channel holds items already,
// else at the forwarding task's next item. Going through the event loop between batches lets
// timers, I/O and finalizers run while a fast stream keeps its channel full; refilling from here
// would chain every item of such a stream into one run of microtasks.
void wait_for_items(const std::shared_ptr<State>& state) {
  state->receiving = true;
  if (auto item = state->handler->want()) {
    state->ready.push_back(std::move(*item));
    state->wake();
  }
}

// The dispatcher's job for a refill.
void on_wake(napi_env env, const std::shared_ptr<State>& state) {
  if (!state->receiving) return;  // a wake-up nobody waits for any more
  state->receiving = false;
  refill(*state);
  pump(env, state);
}

const std::shared_ptr<State>& iterator_receiver(CallContext& ctx) {
  napi_valuetype t = napi_undefined;
  if (!ctx.self() || napi_typeof(ctx.env(), ctx.self(), &t) != napi_ok || t == napi_undefined || t == napi_null)
    throw BindingError(napi_invalid_arg, "referenced ptr is null");
  return JsAsyncStreamIterator::receiver(ctx.env(), ctx.self());
}

}  // namespace

void JsAsyncStreamIterator::members(ClassBuilder<JsAsyncStreamIterator>& c) {
  c.raw_method("next", [](CallContext& ctx) -> napi_value {
    const auto& state = iterator_receiver(ctx);
    napi_env env = ctx.env();
    State& s = *state;
    if (!s.finished && !s.receiving && s.waiters.empty()) {
      if (auto item = take(s)) {  // already buffered: no hand-over
        PendingPromise p(env, PendingPromise::Immediate{});
        napi_value promise = p.promise();
        serve(env, s, p, std::move(item));
        return promise;
      }
    }
    s.waiters.emplace_back(env, std::initializer_list<napi_value>{ctx.self()});
    napi_value promise = s.waiters.back().promise();
    pump(env, state);
    return promise;
  });
  c.raw_getter("isFinished", [](CallContext& ctx) -> napi_value {
    const auto& state = iterator_receiver(ctx);
    PendingPromise p(ctx.env(), PendingPromise::Immediate{});
    napi_value promise = p.promise();
    p.resolve(ctx.env(), js_bool(ctx.env(), state->finished));
    return promise;
  });
}

napi_value JsAsyncStreamIterator::from_handler(napi_env env, StreamHandler handler) {
  auto state = std::make_shared<State>();
  state->handler = std::make_shared<StreamHandler>(std::move(handler));
  // Wake-ups of many streams share the dispatcher's hand-overs to this thread.
  state->wake = [weak = std::weak_ptr<State>(state), dispatcher = env_data(env).dispatcher] {
    dispatcher->post([weak](napi_env env) {
      if (auto state = weak.lock()) on_wake(env, state);
    });
  };
  state->handler->on_ready(state->wake);
  return to_js(env, std::move(state));
}

napi_value JsAsyncStreamIterator::from_stream(napi_env env, ombrix::StreamPtr stream) {
  return from_handler(env, StreamHandler::start(std::move(stream)));
}

OMBRIX_CLASS(JsStreamChunk);
OMBRIX_CLASS(JsContentDelta);
OMBRIX_CLASS(JsAsyncStreamIterator);

}  // namespace ombrix_node
