/*
 * Turns a StreamHandler's queued results into JavaScript. Chunks are instances of a JavaScript
 * class, compiled once per environment, and an async iterator settles next() promises from the
 * queue. make_chunk passes the plain fields to that class's make function. It keeps the native
 * chunk in an external only for usage or a non-text delta, which the part callback converts when
 * read. The iterator holds a batch, ready, with a cursor, head: next() serves from it at once when
 * nobody waits, else pump settles the queued promises in order. An empty batch asks the handler
 * for more, and on_wake, a dispatcher job, refills and pumps again.
 */
#include "types/stream.hpp"

#include "types/enums.hpp"
#include "types/response.hpp"

namespace ombrix_node {

using ombrix::ContentDelta;
using ombrix::StreamChunk;

namespace {

// The class, made once per environment. `fail(0)` throws the refusal of `new`, `fail(1)` that
// of a foreign receiver; `part(rest, 0 | 1)` makes the delta or usage of a kept native value,
// `textDelta(text)` the delta of a text chunk. Returns [constructor, make].
constexpr const char* kChunkClass = R"js(
'use strict';
(function (fail, part, textDelta, done) {
  const key = Symbol('JsStreamChunk');
  class Chunk {
    #type; #text; #index; #stop; #rest;
    constructor(k, type, text, index, stop, rest) {
      if (k !== key) fail(0);
      this.#type = type;
      this.#text = text;
      this.#index = index;
      this.#stop = stop;
      this.#rest = rest;
    }
    static #own(self) {
      if (typeof self !== 'object' || self === null || !(#type in self)) fail(1);
      return self;
    }
    get eventType() { return Chunk.#own(this).#type; }
    get isDone() { return Chunk.#own(this).#type === done; }
    get text() { return Chunk.#own(this).#text; }
    get delta() {
      const c = Chunk.#own(this);
      return c.#rest !== null ? part(c.#rest, 0) : c.#text !== null ? textDelta(c.#text) : null;
    }
    get index() { return Chunk.#own(this).#index; }
    get usage() {
      const c = Chunk.#own(this);
      return c.#rest !== null ? part(c.#rest, 1) : null;
    }
    get stopReason() { return Chunk.#own(this).#stop; }
  }
  function JsStreamChunk() { fail(0); }
  const proto = Chunk.prototype;
  for (const name of Object.getOwnPropertyNames(proto)) {
    if (name !== 'constructor') Object.defineProperty(proto, name, { enumerable: true });
  }
  Object.defineProperty(proto, 'constructor', { value: JsStreamChunk });
  Object.defineProperty(JsStreamChunk, 'prototype', { value: proto, writable: false });
  // `settled`: a promise resolved with the chunk, made in the same call (next() of a buffered
  // chunk); an async function's promise is the engine's own, whatever the global Promise is.
  const resolved = async (chunk) => chunk;
  const make = (type, text, index, stop, rest, settled) => {
    const chunk = new Chunk(key, type, text, index, stop, rest);
    return settled ? resolved(chunk) : chunk;
  };
  return [JsStreamChunk, make];
})
)js";

// Code 0 comes from new or from calling the exported constructor and goes to no_constructor; any
// other code, sent by the class for a receiver without its private fields, throws the unwrap
// error.
napi_value chunk_fail(CallContext& ctx) {
  if (ctx.u32(0) == 0) detail::no_constructor(ctx.env());
  throw BindingError(napi_invalid_arg, "Failed to unwrap exclusive reference of `JsStreamChunk` type from napi value");
}

// Argument 1 selects the field: 0 gives the delta, anything else the usage; each is null when the
// kept chunk lacks it.
napi_value chunk_part(CallContext& ctx) {
  napi_env env = ctx.env();
  // Only the class's own code reaches this, with an external that to_js made.
  void* data = nullptr;
  // The pointer is the StreamChunk that make_chunk allocated. Its finalizer deletes it, so it
  // lives as long as some chunk object holds the external in its private field.
  if (napi_get_value_external(env, ctx.arg(0), &data) != napi_ok || !data)
    throw BindingError(napi_invalid_arg, "not a stream chunk's value");
  const auto& chunk = *static_cast<const StreamChunk*>(data);
  if (ctx.u32(1) == 0) return chunk.delta ? JsContentDelta::to_js(env, *chunk.delta) : js_null(env);
  return chunk.usage ? JsUsage::to_js(env, *chunk.usage) : js_null(env);
}

napi_value chunk_text_delta(CallContext& ctx) {
  // A text-only chunk keeps just its string, so the delta getter rebuilds a Text delta from it on
  // every read.
  return JsContentDelta::to_js(ctx.env(), ContentDelta(ContentDelta::Text{ctx.string(0)}));
}

// Compiles the script and calls the function it yields with the three callbacks and the
// MessageStop number. It exports the constructor and keeps make in the environment data, which
// make_chunk needs before any chunk can be built.
void define_stream_chunk(Napi::Env env, Napi::Object exports) {
  napi_value source = nullptr, factory = nullptr, made = nullptr, ctor = nullptr, make = nullptr, global = nullptr;
  check(env, napi_create_string_utf8(env, kChunkClass, NAPI_AUTO_LENGTH, &source), "Failed to define JsStreamChunk");
  // The script's value is the parenthesised function expression itself, not a call of it.
  check(env, napi_run_script(env, source, &factory), "Failed to define JsStreamChunk");
  napi_value args[] = {
      js_function(env, "fail", &chunk_fail),
      js_function(env, "part", &chunk_part),
      js_function(env, "textDelta", &chunk_text_delta),
      js_u32(env, static_cast<std::uint32_t>(ombrix::StreamEventType::MessageStop)),
  };
  check(env, napi_get_global(env, &global), "Failed to define JsStreamChunk");
  check(env, napi_call_function(env, global, factory, 4, args, &made), "Failed to define JsStreamChunk");
  check(env, napi_get_element(env, made, 0, &ctor), "Failed to define JsStreamChunk");
  check(env, napi_get_element(env, made, 1, &make), "Failed to define JsStreamChunk");
  EnvData& data = env_data(env);
  // A reference count of 1 makes the reference strong, so make stays alive although JavaScript
  // holds no reference to it.
  check(env, napi_create_reference(env, make, 1, &data.make_stream_chunk), "Failed to define JsStreamChunk");
  exports.Set("JsStreamChunk", Napi::Value(env, ctor));
}

napi_value js_optional_number(napi_env env, const std::optional<std::size_t>& value) {
  // An index above 2^53 would round when converted to double.
  return value ? js_number(env, static_cast<double>(*value)) : js_null(env);
}

}  // namespace

namespace {

// With settled true the script returns a promise already resolved with the chunk instead of the
// chunk itself. The six arguments follow make's order (type, text, index, stop, rest, settled).
napi_value make_chunk(napi_env env, StreamChunk chunk, bool settled) {
  napi_value make = nullptr, global = nullptr, result = nullptr;
  napi_ref ref = env_data(env).make_stream_chunk;
  // The reference exists only after define_stream_chunk has run for this environment; before that
  // every conversion fails here.
  if (!ref || napi_get_reference_value(env, ref, &make) != napi_ok || !make)
    throw BindingError(napi_invalid_arg, "Failed to get constructor of class `JsStreamChunk` for the conversion");
  // Only a Text delta fills the text field; thinking and tool-use deltas leave it null and travel
  // in the external instead.
  const ContentDelta::Text* text = chunk.delta ? chunk.delta->get_if<ContentDelta::Text>() : nullptr;
  napi_value args[6] = {
      enum_to_js(env, chunk.event_type),
      text ? js_string(env, text->text) : js_null(env),
      js_optional_number(env, chunk.index),
      chunk.stop_reason ? enum_to_js(env, *chunk.stop_reason) : js_null(env),
      nullptr,
      js_bool(env, settled),
  };
  // The native copy is kept only when a getter needs more than the plain fields: a chunk with
  // usage, or with a non-text delta. A text delta without usage gets a null rest, and its delta
  // getter rebuilds the delta from the text.
  if (chunk.usage || (chunk.delta && !text)) {
    // The external takes ownership of this heap copy. If creating the external fails, no finalizer
    // is attached, so the copy is deleted here before throwing.
    auto* rest = new StreamChunk(std::move(chunk));
    napi_status s = napi_create_external(
        env, rest, [](napi_env, void* data, void*) { delete static_cast<StreamChunk*>(data); }, nullptr, &args[4]);
    if (s != napi_ok) {
      delete rest;
      throw_status(env, s, "Failed to construct class `ombrix_node::types::stream::JsStreamChunk`");
    }
  } else {
    args[4] = js_null(env);
  }
  check(env, napi_get_global(env, &global), "Failed to construct class `ombrix_node::types::stream::JsStreamChunk`");
  napi_status s = napi_call_function(env, global, make, 6, args, &result);
  if (s != napi_ok) throw_status(env, s, "Failed to construct class `ombrix_node::types::stream::JsStreamChunk`");
  return result;
}

}  // namespace

// Plain conversions never use the settled form, so callers get the chunk object itself.
napi_value JsStreamChunk::to_js(napi_env env, StreamChunk chunk) { return make_chunk(env, std::move(chunk), false); }

void JsContentDelta::members(ClassBuilder<JsContentDelta>& c) {
  // Exactly one of the three is flags is true for a given delta.
  c.getter("isText", [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::Text>()); });
  c.getter("isThinking",
           [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::Thinking>()); });
  c.getter("isToolUse",
           [](CallContext& ctx, const ContentDelta& d) { return js_bool(ctx.env(), d.is<ContentDelta::ToolUse>()); });
  // Null for thinking and tool-use deltas, not an empty string.
  c.getter("text", [](CallContext& ctx, const ContentDelta& d) {
    auto* t = d.get_if<ContentDelta::Text>();
    return t ? js_string(ctx.env(), t->text) : js_null(ctx.env());
  });
  c.getter("thinking", [](CallContext& ctx, const ContentDelta& d) {
    auto* t = d.get_if<ContentDelta::Thinking>();
    return t ? js_string(ctx.env(), t->thinking) : js_null(ctx.env());
  });
  // Null unless the delta is a tool use. Only the fields present in the piece are set on the plain
  // object; absent ones are left out rather than set to null.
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

// Can be called again safely: a second call only clears the batch, because handler is already
// null. The handler is closed before it moves to spent, so the destructor can still cancel it.
void finish(State& s) {
  s.finished = true;
  s.ready = StreamBatch();
  s.head = 0;
  if (!s.handler) return;
  s.handler->close();  // nothing will be read any more: let the forwarding task stop
  s.spent = std::move(s.handler);
}

// Takes everything queued once `ready` is used up. Taking all at once wakes a forwarding task
// that waits on a full queue once per batch instead of once per item.
void refill(State& s) {
  // Does nothing while handed-out items remain or after finish has dropped the handler. The spent
  // batch is passed to take, which returns the next one.
  if (!s.handler || s.head < s.ready.size()) return;
  s.ready = s.handler->take(std::move(s.ready));
  s.head = 0;
}

std::optional<StreamResult> take(State& s) {
  // Once the last item is taken the batch is cleared and head reset. For example, with 3 items and
  // head at 2, this call returns item 2, head reaches 3, and the batch is emptied so that size and
  // head are both 0.
  if (s.head >= s.ready.size()) return std::nullopt;
  std::optional<StreamResult> item(std::move(s.ready[s.head++]));
  if (s.head == s.ready.size()) {
    s.ready.clear();
    s.head = 0;
  }
  return item;
}

// Settles `p` with `item` (none: the queue closed and drained).
void serve(napi_env env, State& s, PendingPromise& p, std::optional<StreamResult> item) {
  // A closed and drained queue resolves the call with null and finishes the iterator.
  if (!item) {
    finish(s);
    return p.resolve(env, js_null(env));
  }
  if (auto* chunk = std::get_if<StreamResult::Chunk>(&item->value)) {
    // A MessageStop chunk finishes the iterator before it is delivered, so later next() calls
    // resolve with null.
    if (chunk->chunk.event_type == ombrix::StreamEventType::MessageStop) finish(s);
    return p.settle_with(env, [&] { return JsStreamChunk::to_js(env, std::move(chunk->chunk)); });
  }
  // Error and Done items both end the iteration.
  finish(s);
  if (auto* error = std::get_if<StreamResult::Error>(&item->value)) return p.reject(env, JsError::generic(error->text));
  p.resolve(env, js_null(env));  // Done
}

// Declared here because pump calls it before its definition.
void wait_for_items(const std::shared_ptr<State>& state);

// Serves waiting calls from `ready`; when it runs dry they wait for the next refill.
void pump(napi_env env, const std::shared_ptr<State>& state) {
  State& s = *state;
  while (!s.waiters.empty() && !s.receiving) {
    // Once finished, each remaining waiter resolves with null in turn.
    if (s.finished) {
      PendingPromise p = std::move(s.waiters.front());
      s.waiters.pop_front();
      p.resolve(env, js_null(env));
      continue;
    }
    auto item = take(s);
    // An empty batch starts a refill and leaves the current waiter at the front of the line.
    if (!item) return wait_for_items(state);
    PendingPromise p = std::move(s.waiters.front());
    s.waiters.pop_front();
    serve(env, s, p, std::move(item));
  }
}

// `ready` is refilled by a job of the dispatcher: at once when the queue holds items already,
// else at the forwarding task's next item. Going through the event loop between batches lets
// timers, I/O and finalizers run while a fast stream keeps its queue full; refilling from here
// would chain every item of such a stream into one run of microtasks.
void wait_for_items(const std::shared_ptr<State>& state) {
  // Set before want, so a wake-up that arrives at once still finds a pending request in on_wake.
  state->receiving = true;
  state->ready = state->handler->want(std::move(state->ready));
  state->head = 0;
  // Even when want already returned items, they are served from the dispatcher's job, not from
  // here.
  if (!state->ready.empty()) state->wake();
}

// The dispatcher's job for a refill.
void on_wake(napi_env env, const std::shared_ptr<State>& state) {
  if (!state->receiving) return;  // a wake-up nobody waits for any more
  state->receiving = false;
  // When want already filled ready, head is 0 and below its size, so refill leaves it; otherwise
  // it takes whatever was queued since.
  refill(*state);
  pump(env, state);
}

const std::shared_ptr<State>& iterator_receiver(CallContext& ctx) {
  napi_valuetype t = napi_undefined;
  // Rejects a missing, undefined or null this before trying to unwrap it.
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
    // The fast path is used only when not finished, no refill is pending and nobody waits.
    // Otherwise an item taken here would overtake promises already in line.
    if (!s.finished && !s.receiving && s.waiters.empty()) {
      if (auto item = take(s)) {  // already buffered: no hand-over
        if (auto* chunk = std::get_if<StreamResult::Chunk>(&item->value)) {
          // The chunk and its settled promise in one call into JavaScript.
          bool last = chunk->chunk.event_type == ombrix::StreamEventType::MessageStop;
          StreamChunk value = std::move(chunk->chunk);
          // Finished before conversion, so a conversion error still leaves the iterator ended.
          if (last) finish(s);
          try {
            return make_chunk(env, std::move(value), true);
          } catch (...) {
            PendingPromise p(env, PendingPromise::Immediate{});
            p.reject(env, PendingPromise::current_exception_as_js(env));
            return p.promise();
          }
        }
        // Error and Done items go through serve, which finishes the iterator and settles this
        // promise at once.
        PendingPromise p(env, PendingPromise::Immediate{});
        napi_value promise = p.promise();
        serve(env, s, p, std::move(item));
        return promise;
      }
    }
    // Otherwise the call joins the line; pump serves it at once when the batch has items and no
    // refill is pending.
    s.waiters.emplace_back(env, std::initializer_list<napi_value>{ctx.self()});
    napi_value promise = s.waiters.back().promise();
    pump(env, state);
    return promise;
  });
  c.raw_getter("isFinished", [](CallContext& ctx) -> napi_value {
    const auto& state = iterator_receiver(ctx);
    // Returns a promise resolved at once with the flag as it is now.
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
  // The handler calls wake whenever items are ready, possibly from another thread; wake only posts
  // a job for the JavaScript thread.
  state->handler->on_ready(state->wake);
  return to_js(env, std::move(state));
}

napi_value JsAsyncStreamIterator::from_stream(napi_env env, ombrix::StreamPtr stream) {
  return from_handler(env, StreamHandler::start(std::move(stream)));
}

OMBRIX_EXPORT("JsStreamChunk", &define_stream_chunk);
OMBRIX_CLASS(JsContentDelta);
OMBRIX_CLASS(JsAsyncStreamIterator);

}  // namespace ombrix_node
