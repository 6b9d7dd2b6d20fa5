/*
 * Defines the JavaScript client class: a constructor and fromEnv that build the core client
 * synchronously, and methods that turn core asynchronous operations into promises. Construction
 * reads the options and a retry policy, registers providers on a builder, then drives the
 * builder's coroutine on a private io_context until it finishes and wraps the client in a shared
 * pointer to const. Each call method gets that pointer through client_of, copies or borrows its
 * arguments on the JavaScript thread, and spawns a coroutine holding its own count on the client.
 * Streaming comes as an async iterator or as a callback fed in batches by CallbackSink, which
 * holds the reader back while too many items wait.
 */
#include "client/ombrix_client.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <vector>

#include "client/client_options.hpp"
#include "client/media_calls.hpp"
#include "client/retry_config.hpp"
#include "client/stream_bridge.hpp"
#include "io/channel.hpp"
#include "io/runtime.hpp"
#include "napi/async.hpp"
#include "types/embedding.hpp"
#include "types/request.hpp"
#include "types/response.hpp"
#include "types/stream.hpp"

namespace ombrix_node {
namespace {

using ombrix::Result;
using ombrix::asio::awaitable;
using ClientPtr = std::shared_ptr<const ombrix::OmbrixClient>;

// ---- Construction.

awaitable<void> build_into(ombrix::ClientBuilder builder, std::optional<Result<ombrix::OmbrixClient>>* out) {
  // The builder is consumed; the built client or the build's error is stored in the caller's
  // optional, while an exception goes to co_spawn's completion handler instead.
  out->emplace(co_await std::move(builder).build());
}

// Builds on a private single-thread runtime driven by the calling (JavaScript) thread, which is
// blocked until the build has finished.
ClientPtr build_blocking(ombrix::ClientBuilder builder) {
  std::optional<Result<ombrix::OmbrixClient>> built;
  std::exception_ptr failure;
  {
    // Concurrency hint 1; the runtime is local to this block, so it is destroyed before the result
    // is inspected.
    ombrix::asio::io_context runtime(1);
    // The guard keeps run() from returning while the build is suspended with nothing queued; the
    // completion handler resets it so run() returns once the build is done.
    auto work = ombrix::asio::make_work_guard(runtime);
    // The handler receives a null pointer when the coroutine finished normally and the exception
    // when it threw.
    ombrix::asio::co_spawn(runtime, build_into(std::move(builder), &built), [&](std::exception_ptr e) {
      failure = e;
      work.reset();
    });
    runtime.run();
  }
  // A thrown exception is reported before the stored result is looked at.
  if (failure) std::rethrow_exception(failure);
  // An empty optional means the coroutine never completed; a stored error becomes a GenericFailure
  // with the error's display text.
  if (!built || !*built)
    throw BindingError(napi_generic_failure, built ? built->error().to_string() : "the client build did not finish");
  // The client is moved out into a shared const object that every later call holds a count on.
  return std::make_shared<const ombrix::OmbrixClient>(std::move(**built));
}

// The retry policy argument; the default policy when it is left out.
ombrix::RetryConfig retry_argument(napi_env env, napi_value value) {
  // Undefined or null select the default policy; anything else must convert or throws.
  if (is_nullish(env, value)) return ombrix::RetryConfig::defaults();
  return JsRetryConfig::from_js(env, value);
}

// Options are read before the retry policy, so a bad options argument is reported first. Providers
// are added in the options' key order, the default provider after all of them and the retry policy
// last; any throw from add_provider_to_builder ends construction.
ClientPtr construct(napi_env env, napi_value options_value, napi_value retry_value) {
  OmbrixClientOptions options = read_client_options(env, options_value);
  ombrix::RetryConfig retry = retry_argument(env, retry_value);
  ombrix::ClientBuilder builder = ombrix::OmbrixClient::builder();
  if (options.providers)
    for (const auto& [key, settings] : *options.providers)
      builder = add_provider_to_builder(std::move(builder), key, settings);
  if (options.default_provider) builder = std::move(builder).with_default_provider(*options.default_provider);
  return build_blocking(std::move(builder).with_retry(retry));
}

// fromEnv reads only a retry policy; every provider comes from the environment registrations.
ClientPtr construct_from_env(napi_env env, napi_value retry_value) {
  ombrix::RetryConfig retry = retry_argument(env, retry_value);
  return build_blocking(add_providers_from_env(ombrix::OmbrixClient::builder()).with_retry(retry));
}

// ---- The asynchronous-call frame.

// Runs `op(client, args...)` on the runtime; the task holds its own count on the client. The
// arguments live in this frame until the operation has finished (the core takes provider names
// as views), and `op` receives them as lvalues. Borrowed request pointers are read (and copied)
// there, while the promise keeps their objects alive.
template <typename T, typename Op, typename... Args>
awaitable<Result<T>> on_client(ClientPtr client, Op op, Args... args) {
  co_return co_await op(*client, args...);
}

// T is the value type of the operation's Result; the arguments are moved into the coroutine frame,
// where on_client keeps them.
template <typename T, typename Op, typename ToJs, typename... Args>
napi_value client_call(CallContext& ctx, const ClientPtr& client, std::initializer_list<napi_value> keep_alive,
                       ToJs to_js, Op op, Args... args) {
  return spawn_promise(ctx.env(), on_client<T>(client, op, std::move(args)...), std::move(to_js), ErrorForm::Coded,
                       keep_alive);
}

// Converts each element with Class::to_js into a JavaScript array.
template <typename Class>
napi_value list_to_js(napi_env env, std::vector<typename Class::value_type> values) {
  return js_array(env, values, [](napi_env env, const typename Class::value_type& v) { return Class::to_js(env, v); });
}

// The names are views into the client; they are copied into JavaScript strings right away, so the
// views need only last for this call.
napi_value names_to_js(napi_env env, const std::vector<std::string_view>& names) {
  return js_array(env, names, [](napi_env env, std::string_view name) { return js_string(env, name); });
}

// ---- Streams.

awaitable<Result<StreamHandler>> open_stream(ClientPtr client, const ombrix::CompletionRequest* request) {
  // The borrowed request is read here, on the runtime; its JavaScript object is kept alive by the
  // promise. An opening error is passed on unchanged.
  auto stream = co_await client->complete_stream(*request);
  if (!stream) co_return std::unexpected(std::move(stream).error());
  co_return StreamHandler::start(std::move(*stream));  // forwarding starts before JavaScript wakes
}

// The callback form: the task appends the stream's items, and the JavaScript thread hands every
// item that has accumulated to the callback in one go, so a fast stream costs one wake-up per
// batch, not per chunk. The task waits while kCapacity items wait, so a slow callback holds the
// rest of the reply back at the connection. Each call is (null, [chunk, null]), then once
// (null, [null, text]) or (null, [null, null]), which is the last.
class CallbackSink : public std::enable_shared_from_this<CallbackSink> {
 public:
  // An item carries a chunk, an error text, or neither; `last` marks the final item, after which
  // the callback is released.
  struct Item {
    std::optional<ombrix::StreamChunk> chunk;
    std::optional<std::string> error;
    bool last = false;
  };

  // JavaScript thread. Throws when `fn` is not a function.
  static std::shared_ptr<CallbackSink> create(napi_env env, napi_value fn) {
    // The type is checked before any reference is made, so a non-function throws with nothing to
    // undo.
    napi_valuetype t = napi_undefined;
    if (napi_typeof(env, fn, &t) != napi_ok || t != napi_function)
      throw_status(env, napi_function_expected, "Failed to convert napi value into a function: expected a callback");
    auto sink = std::shared_ptr<CallbackSink>(new CallbackSink());
    // A strong reference (count 1) keeps the callback alive while the stream runs on another
    // thread.
    check(env, napi_create_reference(env, fn, 1, &sink->fn_), "failed to create napi ref");
    sink->dispatcher_ = env_data(env).dispatcher;
    // Paired with the release in deliver once the last item has been handed to the callback.
    sink->dispatcher_->hold();
    return sink;
  }

  // The number of waiting items at which room() suspends the task, and the largest batch
  // stream_to_callback builds.
  static constexpr std::size_t kCapacity = 32;

  // Any thread. False once the environment is gone: nothing will be delivered any more.
  bool push(Item item) {
    std::vector<Item> items;
    items.push_back(std::move(item));
    return push(std::move(items));
  }
  // Swapping into an empty queue avoids moving items one by one. scheduled_ allows one posted
  // delivery at a time: later pushes only append and return true, and the delivery picks them up.
  bool push(std::vector<Item> items) {
    std::unique_lock lock(mutex_);
    if (ready_.empty()) ready_.swap(items);
    else std::move(items.begin(), items.end(), std::back_inserter(ready_));
    if (scheduled_) return true;
    scheduled_ = true;
    lock.unlock();
    // The Delivery holds a count on the sink so it lives until the JavaScript thread runs it;
    // exchange clears the pointer so the destructor does not close room_ after a delivery that
    // ran.
    return dispatcher_->post([delivery = Delivery(shared_from_this())](napi_env env) mutable {
      std::exchange(delivery.sink, nullptr)->deliver(env);
    });
  }

  // The task, after a push: waits while kCapacity items or more wait. False once nothing will
  // be delivered any more.
  awaitable<bool> room() {
    // Loops because a signal can arrive while the queue has refilled past kCapacity; receive gives
    // false once room_ is closed.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (ready_.size() < kCapacity) co_return true;
      }
      if (!co_await room_->receive()) co_return false;
    }
  }

 private:
  CallbackSink() = default;

  // A posted delivery; one dropped without running (the environment went away) ends the wait
  // for room.
  struct Delivery {
    explicit Delivery(std::shared_ptr<CallbackSink> s) : sink(std::move(s)) {}
    Delivery(Delivery&&) noexcept = default;
    // Only a delivery that never ran still has its sink, and closing room_ then wakes a waiting
    // task with false.
    ~Delivery() {
      if (sink) sink->room_->close();
    }
    std::shared_ptr<CallbackSink> sink;
  };

  // The batch is taken and scheduled_ cleared under the lock, so a push made while the callback
  // runs posts a new delivery. room_ holds at most one signal, so a send that finds one already
  // waiting changes nothing.
  void deliver(napi_env env) {
    {
      std::lock_guard lock(mutex_);
      delivering_.swap(ready_);
      scheduled_ = false;
    }
    room_->try_send(true);
    for (Item& item : delivering_) {
      // After the last item the reference is gone, so anything left in the batch is dropped.
      if (!fn_) break;
      call(env, item);
      if (item.last) {
        // Dropping the reference and the dispatcher hold here lets both go once the stream has
        // ended.
        napi_delete_reference(env, std::exchange(fn_, nullptr));
        dispatcher_->release();
      }
    }
    delivering_.clear();  // keeps its capacity for the next batch
  }

  // Calls fn(null, [chunk or null, error or null]) with undefined as `this`, inside a handle scope
  // so each item's values are freed after its call.
  void call(napi_env env, Item& item) {
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(env, &scope);
    try {
      napi_value pair = js_new_array(env, 2);
      js_set_element(env, pair, 0, item.chunk ? JsStreamChunk::to_js(env, std::move(*item.chunk)) : js_null(env));
      js_set_element(env, pair, 1, item.error ? js_string(env, *item.error) : js_null(env));
      napi_value fn = nullptr, receiver = nullptr, ignored = nullptr;
      napi_value args[2] = {js_null(env), pair};
      napi_get_undefined(env, &receiver);
      if (napi_get_reference_value(env, fn_, &fn) == napi_ok && fn)
        napi_call_function(env, receiver, fn, 2, args, &ignored);
    } catch (...) {
      // The arguments could not be made (only when the environment is failing): this call is skipped.
    }
    bool pending = false;
    // An exception the callback threw is not left pending on the environment but raised as an
    // uncaught exception.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value error = nullptr;
      napi_get_and_clear_last_exception(env, &error);
      napi_fatal_exception(env, error);  // the callback threw: an uncaught exception; the stream goes on
    }
    napi_close_handle_scope(env, scope);
  }

  std::mutex mutex_;
  std::vector<Item> ready_;
  bool scheduled_ = false;
  // Signalled at each delivery; closed when deliveries have stopped.
  std::shared_ptr<ombrix::io::Channel<bool>> room_ = ombrix::io::Channel<bool>::create(1);
  std::vector<Item> delivering_;  // JavaScript thread only
  napi_ref fn_ = nullptr;         // JavaScript thread only
  std::shared_ptr<Dispatcher> dispatcher_;
};

// The request is owned by this frame, copied on the JavaScript thread when the task is created, so
// no JavaScript object needs keeping alive.
awaitable<void> stream_to_callback(ClientPtr client, ombrix::CompletionRequest request,
                                   std::shared_ptr<CallbackSink> sink) {
  std::optional<std::string> failure;
  try {
    auto opened = co_await client->complete_stream(std::move(request));
    if (!opened) {
      // A failed open is one last item with the error text, giving a single (null, [null, text])
      // call.
      sink->push({std::nullopt, opened.error().to_string(), true});
      co_return;
    }
    ombrix::StreamPtr stream = std::move(*opened);
    for (;;) {
      // The awaited item and those at hand with it (parsed from the same piece) go as one push.
      auto item = co_await stream->next();
      std::vector<CallbackSink::Item> items;
      bool last = false;
      for (;;) {
        // An empty item means the stream ended, giving a last item with no error; an item holding
        // an error gives a last item with its text.
        if (!item || !*item) {
          stream.reset();  // release the response before the last call
          items.push_back({std::nullopt, item ? std::optional(item->error().to_string()) : std::nullopt, true});
          last = true;
          break;
        }
        items.push_back({std::move(**item), std::nullopt, false});
        // Caps the batch at kCapacity so one push never exceeds what room() allows to wait.
        if (items.size() == CallbackSink::kCapacity) break;
        // next_ready returns only items already at hand without waiting; empty when none are.
        auto more = stream->next_ready();
        if (!more) break;
        item = std::move(more);
      }
      // Stops once the environment is gone or the last item has been pushed.
      if (!sink->push(std::move(items)) || last) co_return;
      // Waiting for room before reading the next item is what holds a slow callback's stream back.
      bool room = co_await sink->room();
      if (!room) co_return;
    }
  } catch (const std::exception& e) {
    failure = ombrix::Error::stream(e.what()).to_string();
  }
  sink->push({std::nullopt, std::move(failure), true});
}

// ---- Members.

using ombrix::OmbrixClient;

void chat_members(ClassBuilder<JsOmbrixClient>& c) {
  c.getter("defaultProvider", [](CallContext& ctx, const ClientPtr& client) -> napi_value {
    // Resolves synchronously to the default provider's name, or null when none is set.
    ombrix::ProviderPtr provider = client->default_provider();
    return provider ? js_string(ctx.env(), provider->name()) : js_null(ctx.env());
  });
  c.raw_method("complete", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    // The request is borrowed, not copied: the pointer is read on the runtime, and ctx.arg(0) is
    // in the keep-alive list so its object outlives that read.
    const auto* request = &JsCompletionRequest::from_js(ctx.env(), ctx.arg(0));
    return client_call<ombrix::CompletionResponse>(
        ctx, client, {ctx.self(), ctx.arg(0)}, &JsCompletionResponse::to_js,
        [](const OmbrixClient& c, const ombrix::CompletionRequest* r) { return c.complete(*r); }, request);
  });
  c.raw_method("completeWithProvider", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    // The name is copied into a string that lives in on_client's frame; the lambda passes it on by
    // reference for the core to read as a view.
    std::string provider = ctx.string(0);
    const auto* request = &JsCompletionRequest::from_js(ctx.env(), ctx.arg(1));
    return client_call<ombrix::CompletionResponse>(
        ctx, client, {ctx.self(), ctx.arg(1)}, &JsCompletionResponse::to_js,
        [](const OmbrixClient& c, const std::string& p, const ombrix::CompletionRequest* r) {
          return c.complete_with_provider(p, *r);
        },
        std::move(provider), request);
  });
  c.raw_method("countTokens", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    const auto* request = &JsTokenCountRequest::from_js(ctx.env(), ctx.arg(0));
    return client_call<ombrix::TokenCountResult>(
        ctx, client, {ctx.self(), ctx.arg(0)}, &JsTokenCountResult::to_js,
        [](const OmbrixClient& c, const ombrix::TokenCountRequest* r) { return c.count_tokens(*r); }, request);
  });
  c.raw_method("countTokensWithProvider", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    const auto* request = &JsTokenCountRequest::from_js(ctx.env(), ctx.arg(1));
    return client_call<ombrix::TokenCountResult>(
        ctx, client, {ctx.self(), ctx.arg(1)}, &JsTokenCountResult::to_js,
        [](const OmbrixClient& c, const std::string& p, const ombrix::TokenCountRequest* r) {
          return c.count_tokens_with_provider(p, *r);
        },
        std::move(provider), request);
  });
}

void stream_members(ClassBuilder<JsOmbrixClient>& c) {
  c.raw_method("stream", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    // Resolves to an async iterator once the stream has opened; an opening error rejects the
    // promise.
    const auto* request = &JsCompletionRequest::from_js(ctx.env(), ctx.arg(0));
    return spawn_promise(ctx.env(), open_stream(client, request), &JsAsyncStreamIterator::from_handler,
                         ErrorForm::Coded, {ctx.self(), ctx.arg(0)});
  });
  c.raw_method("completeStream", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    // The request is converted before the callback is checked, so a bad request throws first;
    // stream_to_callback's by-value parameter copies it here.
    const ombrix::CompletionRequest& request = JsCompletionRequest::from_js(ctx.env(), ctx.arg(0));
    auto sink = CallbackSink::create(ctx.env(), ctx.arg(1));
    // The task is detached: results and errors reach only the callback, and the method itself
    // returns undefined at once.
    ombrix::io::spawn(stream_to_callback(client, request, std::move(sink)));
    napi_value undefined = nullptr;
    napi_get_undefined(ctx.env(), &undefined);
    return undefined;
  });
}

void embedding_members(ClassBuilder<JsOmbrixClient>& c) {
  c.raw_method("embed", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    const auto* request = &JsEmbeddingRequest::from_js(ctx.env(), ctx.arg(0));
    return client_call<ombrix::EmbeddingResponse>(
        ctx, client, {ctx.self(), ctx.arg(0)}, &JsEmbeddingResponse::to_js,
        [](const OmbrixClient& c, const ombrix::EmbeddingRequest* r) { return c.embed(*r); }, request);
  });
  c.raw_method("embedWithProvider", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    const auto* request = &JsEmbeddingRequest::from_js(ctx.env(), ctx.arg(1));
    return client_call<ombrix::EmbeddingResponse>(
        ctx, client, {ctx.self(), ctx.arg(1)}, &JsEmbeddingResponse::to_js,
        [](const OmbrixClient& c, const std::string& p, const ombrix::EmbeddingRequest* r) {
          return c.embed_with_provider(p, *r);
        },
        std::move(provider), request);
  });
  // Answers synchronously from the client for the named provider.
  c.method("supportsEmbeddings", [](CallContext& ctx, const ClientPtr& client) {
    return js_bool(ctx.env(), client->supports_embeddings(ctx.string(0)));
  });
  using Names = std::vector<std::string_view> (OmbrixClient::*)() const;
  // Each entry becomes a synchronous method returning the client's matching list of provider names
  // as an array.
  static constexpr std::pair<const char*, Names> kLists[] = {
      {"providers", &OmbrixClient::providers},
      {"embeddingProviders", &OmbrixClient::embedding_providers},
      {"speechProviders", &OmbrixClient::speech_providers},
      {"transcriptionProviders", &OmbrixClient::transcription_providers},
      {"imageProviders", &OmbrixClient::image_providers},
      {"videoProviders", &OmbrixClient::video_providers},
      {"rankingProviders", &OmbrixClient::ranking_providers},
      {"moderationProviders", &OmbrixClient::moderation_providers},
      {"classificationProviders", &OmbrixClient::classification_providers},
  };
  for (const auto& [name, list] : kLists) {
    // The member pointer is captured by value, as the loop variable ends with each iteration.
    c.method(name, [list](CallContext& ctx, const ClientPtr& client) {
      return names_to_js(ctx.env(), ((*client).*list)());
    });
  }
}

void batch_members(ClassBuilder<JsOmbrixClient>& c) {
  c.raw_method("createBatch", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    // Every request is copied now, so only the receiver is kept alive; the lambda moves the
    // frame's vector into create_batch.
    std::vector<ombrix::BatchRequest> requests = JsBatchRequest::copy_array(ctx.env(), ctx.arg(0));
    return client_call<ombrix::BatchJob>(
        ctx, client, {ctx.self()}, &JsBatchJob::to_js,
        [](const OmbrixClient& c, std::vector<ombrix::BatchRequest>& r) { return c.create_batch(std::move(r)); },
        std::move(requests));
  });
  c.raw_method("getBatch", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    std::string id = ctx.string(1);
    return client_call<ombrix::BatchJob>(
        ctx, client, {ctx.self()}, &JsBatchJob::to_js,
        [](const OmbrixClient& c, const std::string& p, std::string id) { return c.get_batch(p, std::move(id)); },
        std::move(provider), std::move(id));
  });
  c.raw_method("getBatchResults", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    std::string id = ctx.string(1);
    return client_call<std::vector<ombrix::BatchResult>>(
        ctx, client, {ctx.self()}, &list_to_js<JsBatchResult>,
        [](const OmbrixClient& c, const std::string& p, std::string id) { return c.get_batch_results(p, std::move(id)); },
        std::move(provider), std::move(id));
  });
  c.raw_method("cancelBatch", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    std::string id = ctx.string(1);
    return client_call<ombrix::BatchJob>(
        ctx, client, {ctx.self()}, &JsBatchJob::to_js,
        [](const OmbrixClient& c, const std::string& p, std::string id) { return c.cancel_batch(p, std::move(id)); },
        std::move(provider), std::move(id));
  });
  c.raw_method("listBatches", [](CallContext& ctx) {
    const ClientPtr& client = client_of(ctx);
    std::string provider = ctx.string(0);
    std::optional<std::uint32_t> limit;
    // An undefined or null limit stays empty; any other value must convert to an unsigned 32-bit
    // number or throws.
    if (!is_nullish(ctx.env(), ctx.arg(1))) limit = ctx.u32(1);
    return client_call<std::vector<ombrix::BatchJob>>(
        ctx, client, {ctx.self()}, &list_to_js<JsBatchJob>,
        [](const OmbrixClient& c, const std::string& p, std::optional<std::uint32_t> l) { return c.list_batches(p, l); },
        std::move(provider), limit);
  });
}

}  // namespace

const ClientPtr& client_of(CallContext& ctx) {
  // A missing or nullish receiver throws invalid_arg before the native client is looked up.
  if (!ctx.self() || is_nullish(ctx.env(), ctx.self())) throw BindingError(napi_invalid_arg, "referenced ptr is null");
  return JsOmbrixClient::receiver(ctx.env(), ctx.self());
}

void JsOmbrixClient::members(ClassBuilder<JsOmbrixClient>& c) {
  // The constructor's arguments are the options object and the retry policy.
  c.constructor([](CallContext& ctx) { return construct(ctx.env(), ctx.arg(0), ctx.arg(1)); });
  // Argument 0 of fromEnv is the retry policy; the built client is wrapped in a new JavaScript
  // object.
  c.static_method("fromEnv", [](CallContext& ctx) { return to_js(ctx.env(), construct_from_env(ctx.env(), ctx.arg(0))); });
  chat_members(c);
  stream_members(c);
  embedding_members(c);
  batch_members(c);
  media_members(c);
  specialized_members(c);
}

OMBRIX_CLASS(JsOmbrixClient);

}  // namespace ombrix_node
