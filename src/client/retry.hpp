// Retry policy and the provider wrapper that retries completions, stream openings and token
// counts with capped, jittered exponential backoff or the service's retry-after.
//
//   auto wrapped = std::make_shared<DynamicRetryingProvider>(adapter, RetryConfig::conservative());
//   auto reply = co_await wrapped->complete(std::move(request));
//
// Retry events go to the structured log under the target "ombrix::client".
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/asio.hpp"

namespace ombrix {

struct RetryConfig {
  Duration initial_delay = Duration::from_secs(1);
  Duration max_delay = Duration::from_secs(300);
  double backoff_multiplier = 2.0;
  std::uint32_t max_retries = 10;
  bool jitter = true;

  // The named policies: "default" and "production" (10 retries, 1 s, 300 s, x2, jitter),
  // "conservative" (3 retries, max 30 s), "none" (0 retries).
  static RetryConfig defaults() { return {}; }
  static RetryConfig production() { return {}; }
  static RetryConfig conservative() { return {Duration::from_secs(1), Duration::from_secs(30), 2.0, 3, true}; }
  static RetryConfig none() { return {Duration::from_secs(1), Duration::from_secs(300), 2.0, 0, true}; }

  // Backoff after the failure of attempt `attempt` (0 for the first call), in whole milliseconds:
  // initial * multiplier^attempt, capped at max_delay, then jittered by 0.75..1.2495. NaN or a
  // negative product gives 0; a product too large for 64 bits saturates.
  Duration delay_for_attempt(std::uint32_t attempt) const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// Rate limits, network failures, time-outs and server errors of status 500 and above.
bool is_retryable(const Error& error);

// Suspends the calling coroutine for the delay. The default waits on the runtime's timer (a delay
// longer than the timer can hold is clamped); tests inject one that returns at once.
using RetrySleeper = std::function<asio::awaitable<void>(Duration)>;
asio::awaitable<void> sleep_on_timer(Duration delay);

class DynamicRetryingProvider final : public Provider {
 public:
  DynamicRetryingProvider(ProviderPtr inner, RetryConfig config, RetrySleeper sleeper = sleep_on_timer);

  const RetryConfig& config() const { return config_; }
  const ProviderPtr& inner() const { return inner_; }

  std::string_view name() const override;
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // Only the opening is retried; item errors of an opened stream reach the caller unchanged.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override;
  bool supports_vision() const override;
  bool supports_streaming() const override;
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override;
  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) override;
  bool supports_token_counting() const override;
  // The batch operations reach the inner provider once.
  asio::awaitable<Result<BatchJob>> create_batch(std::vector<BatchRequest> requests) override;
  asio::awaitable<Result<BatchJob>> get_batch(std::string batch_id) override;
  asio::awaitable<Result<std::vector<BatchResult>>> get_batch_results(std::string batch_id) override;
  asio::awaitable<Result<BatchJob>> cancel_batch(std::string batch_id) override;
  asio::awaitable<Result<std::vector<BatchJob>>> list_batches(std::optional<std::uint32_t> limit) override;
  bool supports_batch() const override;

 private:
  ProviderPtr inner_;
  RetryConfig config_;
  RetrySleeper sleeper_;
};

// Helpers of the delay rule, exposed for tests.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t message);
std::uint64_t jitter_random();
double jitter_factor(std::uint64_t r);
// Whole milliseconds of a float: NaN and negatives give 0, values beyond 64 bits saturate.
std::uint64_t saturating_millis(double ms);

}  // namespace ombrix
