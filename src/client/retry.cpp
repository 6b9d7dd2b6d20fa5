/*
 * Wraps a provider so that completions, stream openings and token counts pass through one retry
 * loop, while batch calls and capability queries go straight to the inner provider. Each retried
 * call moves its request into a shared const holder, and every attempt runs on a fresh copy of it.
 * is_retryable sorts failures into those retried and those returned at once. The wait between
 * attempts is the service's retry-after for rate limits that carry one, otherwise
 * RetryConfig::delay_for_attempt. The wait goes through an injectable sleeper that defaults to the
 * runtime timer.
 */
#include "client/retry.hpp"

#include <memory>

#include "client/held_call.hpp"
#include "io/runtime.hpp"
#include "util/log.hpp"

namespace ombrix {
namespace {

// Every log call in this file uses this target, so all retry events can be filtered together.
constexpr std::string_view kTarget = "ombrix::client";

// A pointer to a Provider member coroutine that takes its request by value; it lets the one loop
// below serve complete, complete_stream and count_tokens.
template <class T, class Request>
using Operation = asio::awaitable<Result<T>> (Provider::*)(Request);

// Tries `operation` on `inner` up to max_retries + 1 times. Each attempt gets a fresh copy of the
// request from the shared holder, since the inner provider consumes what it is given.
template <class T, class Request>
asio::awaitable<Result<T>> execute_with_retry(ProviderPtr inner, RetryConfig config, RetrySleeper sleeper,
                                              std::string_view operation_name,
                                              std::shared_ptr<const Request> request,
                                              Operation<T, Request> operation) {
  // Read once for all log fields; `inner` is a by-value parameter, so the provider stays held by
  // the coroutine frame for the whole loop.
  const std::string_view provider = inner->name();
  std::optional<Error> last_error;
  // attempt counts from 0, so with max_retries 3 the calls are attempts 0 to 3, four in all; the
  // loop ends only through a co_return or the break below.
  for (std::uint32_t attempt = 0;; ++attempt) {
    ProviderPtr holder = inner;
    // The inner call takes its request by value, so each attempt gets its own copy and the
    // holder's original stays intact for the next try.
    Result<T> result = co_await (holder.get()->*operation)(Request(*request));
    const std::uint32_t number = attempt + 1;
    if (result) {
      // A first-try success logs nothing; only recoveries are reported.
      if (attempt > 0) {
        io::log(io::LogLevel::Info, kTarget, "Operation succeeded after retry",
                {{"provider", provider}, {"operation", operation_name}, {"attempt", number}});
      }
      co_return result;
    }
    Error error = std::move(result).error();
    // Errors outside is_retryable, such as a Server error with status 400, return on the first
    // attempt without any sleep.
    if (!is_retryable(error)) {
      if (io::log_enabled()) {
        io::log(io::LogLevel::Debug, kTarget, "Non-retryable error, failing immediately",
                {{"provider", provider}, {"operation", operation_name}, {"error", error.to_string()}});
      }
      co_return std::unexpected(std::move(error));
    }
    // Under RetryConfig::none (max_retries 0), the first retryable failure already lands here, so
    // nothing sleeps.
    if (attempt >= config.max_retries) {
      last_error = std::move(error);
      break;
    }
    // A service's retry-after is honoured exactly: no cap, no jitter.
    Duration delay = error.kind() == Error::RateLimited && error.retry_after() ? *error.retry_after()
                                                                                : config.delay_for_attempt(attempt);
    // The guard avoids building error.to_string() and the field list when logging is off.
    if (io::log_enabled()) {
      io::log(io::LogLevel::Warn, kTarget, "Retryable error, will retry after delay",
              {{"provider", provider},
               {"operation", operation_name},
               {"attempt", number},
               {"max_retries", config.max_retries},
               {"delay_ms", delay.as_millis()},
               {"error", error.to_string()}});
    }
    // Tests inject a sleeper that returns at once, so the loop runs without real waits.
    co_await sleeper(delay);
    last_error = std::move(error);
  }
  // Reached only through the break, which sets last_error just before, so the dereference below
  // always has a value.
  io::log(io::LogLevel::Error, kTarget, "All retry attempts exhausted",
          {{"provider", provider}, {"operation", operation_name}, {"max_retries", config.max_retries}});
  co_return std::unexpected(std::move(*last_error));
}

}  // namespace

// Server errors are retried by status: 503 is retried, 404 is returned at once.
bool is_retryable(const Error& error) {
  switch (error.kind()) {
    case Error::RateLimited:
    case Error::Network:
    case Error::Timeout:
      return true;
    case Error::Server:
      return error.status() >= 500;
    default:
      return false;
  }
}

asio::awaitable<void> sleep_on_timer(Duration delay) {
  // Duration::to_chrono saturates, and the timer saturates when adding it to the clock.
  co_await io::sleep_for(delay.to_chrono());
}

// A null sleeper is replaced by sleep_on_timer, so execute_with_retry can call sleeper_ with no
// check.
DynamicRetryingProvider::DynamicRetryingProvider(ProviderPtr inner, RetryConfig config, RetrySleeper sleeper)
    : inner_(std::move(inner)), config_(config), sleeper_(sleeper ? std::move(sleeper) : RetrySleeper(sleep_on_timer)) {}

std::string_view DynamicRetryingProvider::name() const { return inner_->name(); }

asio::awaitable<Result<CompletionResponse>> DynamicRetryingProvider::complete(CompletionRequest request) {
  // The request moves into a shared holder passed by value, which keeps it alive inside the
  // returned awaitable until the last attempt finishes.
  return execute_with_retry<CompletionResponse, CompletionRequest>(
      inner_, config_, sleeper_, "complete", std::make_shared<const CompletionRequest>(std::move(request)),
      &Provider::complete);
}

// The loop covers only getting the StreamPtr; once it succeeds, the stream goes to the caller as
// it is.
asio::awaitable<Result<StreamPtr>> DynamicRetryingProvider::complete_stream(CompletionRequest request) {
  return execute_with_retry<StreamPtr, CompletionRequest>(
      inner_, config_, sleeper_, "complete_stream",
      std::make_shared<const CompletionRequest>(std::move(request)), &Provider::complete_stream);
}

// Capability and model queries answer exactly as the inner provider does; wrapping changes none of
// them.
bool DynamicRetryingProvider::supports_tools() const { return inner_->supports_tools(); }
bool DynamicRetryingProvider::supports_vision() const { return inner_->supports_vision(); }
bool DynamicRetryingProvider::supports_streaming() const { return inner_->supports_streaming(); }

std::optional<std::vector<std::string>> DynamicRetryingProvider::supported_models() const {
  return inner_->supported_models();
}

std::optional<std::string> DynamicRetryingProvider::default_model() const { return inner_->default_model(); }

asio::awaitable<Result<TokenCountResult>> DynamicRetryingProvider::count_tokens(TokenCountRequest request) {
  return execute_with_retry<TokenCountResult, TokenCountRequest>(
      inner_, config_, sleeper_, "count_tokens", std::make_shared<const TokenCountRequest>(std::move(request)),
      &Provider::count_tokens);
}

bool DynamicRetryingProvider::supports_token_counting() const { return inner_->supports_token_counting(); }

asio::awaitable<Result<BatchJob>> DynamicRetryingProvider::create_batch(std::vector<BatchRequest> requests) {
  // Batch calls run once through call_holding, outside execute_with_retry, so a failure is
  // returned unchanged.
  return detail::call_holding(inner_, &Provider::create_batch, std::move(requests));
}

asio::awaitable<Result<BatchJob>> DynamicRetryingProvider::get_batch(std::string batch_id) {
  return detail::call_holding(inner_, &Provider::get_batch, std::move(batch_id));
}

asio::awaitable<Result<std::vector<BatchResult>>> DynamicRetryingProvider::get_batch_results(std::string batch_id) {
  return detail::call_holding(inner_, &Provider::get_batch_results, std::move(batch_id));
}

asio::awaitable<Result<BatchJob>> DynamicRetryingProvider::cancel_batch(std::string batch_id) {
  return detail::call_holding(inner_, &Provider::cancel_batch, std::move(batch_id));
}

asio::awaitable<Result<std::vector<BatchJob>>> DynamicRetryingProvider::list_batches(
    std::optional<std::uint32_t> limit) {
  return detail::call_holding(inner_, &Provider::list_batches, std::move(limit));
}

bool DynamicRetryingProvider::supports_batch() const { return inner_->supports_batch(); }

}  // namespace ombrix
