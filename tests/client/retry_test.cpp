/*
 * Tests DynamicRetryingProvider wrapped around a ScriptedProvider. Errors are pulled from
 * per-operation queues, and once a queue is empty the inner provider falls back to its default
 * answer. RecordingSleeper replaces the real wait, so each delay is recorded and returned at once.
 * Wrapped ties the inner provider, the sleeper and the wrapper together for one call. LogCapture
 * checks the wrapper's log events. The last tests use the wrapper's own timer sleep on a
 * test-owned io_context, covering cancellation and clamping of huge delays.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "client/retry.hpp"
#include "client/test_providers.hpp"
#include "io/runtime.hpp"
#include "util/log.hpp"

namespace ombrix {
namespace {

using testing::hello;
using testing::ScriptedProvider;

// Records every requested delay and returns at once.
struct RecordingSleeper {
  // The vector is held by shared_ptr so the sleeper copy handed to the wrapper and the test both
  // see the same recorded delays.
  std::shared_ptr<std::vector<Duration>> delays = std::make_shared<std::vector<Duration>>();
  RetrySleeper sleeper() const {
    return [delays = delays](Duration d) -> asio::awaitable<void> {
      delays->push_back(d);
      co_return;
    };
  }
};

// Collects the events of the "ombrix::client" target.
struct LogCapture {
  std::mutex mutex;
  std::vector<io::LogEvent> events;
  // Events of other targets are dropped before taking the lock. The mutex covers appends that may
  // come from any thread that logs.
  io::ScopedLogReceiver receiver{[this](const io::LogEvent& e) {
    if (e.target != "ombrix::client") return;
    std::lock_guard lock(mutex);
    events.push_back(e);
  }};
};

// With the defaults, the delays at attempts 0, 1, 2 are 1000, 2000 and 4000 ms, and reach the
// 300000 ms cap only after many retries.
RetryConfig fixed(std::uint32_t retries, std::uint64_t initial_ms = 1000, std::uint64_t max_ms = 300000) {
  return RetryConfig{Duration::from_millis(initial_ms), Duration::from_millis(max_ms), 2.0, retries, false};
}

struct Wrapped {
  std::shared_ptr<ScriptedProvider> inner = std::make_shared<ScriptedProvider>("inner");
  RecordingSleeper sleep;
  std::shared_ptr<DynamicRetryingProvider> wrapper;
  // Members are initialised in declaration order, so inner and sleep already exist when the
  // wrapper is built from them.
  explicit Wrapped(RetryConfig config)
      : wrapper(std::make_shared<DynamicRetryingProvider>(inner, config, sleep.sleeper())) {}

  Result<CompletionResponse> complete() { return io::block_on(wrapper->complete(CompletionRequest("m", hello()))); }
  std::vector<std::uint64_t> delays_ms() const {
    std::vector<std::uint64_t> out;
    for (auto d : *sleep.delays) out.push_back(d.as_millis());
    return out;
  }
};

// With two retries, a retried kind takes three inner calls and two sleeps; any other kind takes
// one call and no sleep. Five queued failures keep the script from running dry. Among server
// errors, only 500 and 503 in the table retry, while 499 and 404 do not.
TEST(RetryingProvider, WhichKindsRetry) {
  struct Case {
    Error error;
    std::size_t attempts;
  };
  const Case cases[] = {
      {Error::rate_limited("slow"), 3},
      {Error::network("error sending request"), 3},
      {Error::timeout(), 3},
      {Error::server(500, "x"), 3},
      {Error::server(503, "x"), 3},
      {Error::server(499, "x"), 1},
      {Error::server(404, "x"), 1},
      {Error::authentication("x"), 1},
      {Error::invalid_request("x"), 1},
      {Error::model_not_found("x"), 1},
      {Error::content_filtered("x"), 1},
      {Error::context_length_exceeded("x"), 1},
      {Error::json("x"), 1},
      {Error::stream("x"), 1},
      {Error::not_supported("x"), 1},
      {Error::configuration("x"), 1},
      {Error::provider_not_found("x"), 1},
      {Error::other("x"), 1},
  };
  for (const auto& c : cases) {
    Wrapped s(fixed(2));
    for (int i = 0; i < 5; ++i) s.inner->completions.push_back(std::unexpected(c.error));
    auto reply = s.complete();
    ASSERT_FALSE(reply);
    // The caller gets back exactly the error the inner provider produced. It is not wrapped or
    // rewritten.
    EXPECT_EQ(reply.error(), c.error) << c.error.to_string();
    EXPECT_EQ(s.inner->call_count(), c.attempts) << c.error.to_string();
    EXPECT_EQ(s.sleep.delays->size(), c.attempts - 1) << c.error.to_string();
  }
}

// With four retries, five attempts consume all five scripted errors. The backoff is 1000·2^n
// capped at 3000, giving 1000, 2000, 3000 and 3000. The returned status 504 comes from the fifth
// script entry.
TEST(RetryingProvider, BackoffGrowsAndCapsAndLastErrorWins) {
  Wrapped s(fixed(4, 1000, 3000));
  for (int i = 0; i < 5; ++i) s.inner->completions.push_back(std::unexpected(Error::server(500 + i, "try")));
  auto reply = s.complete();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().status(), 504);  // the error of the last attempt
  EXPECT_EQ(s.delays_ms(), (std::vector<std::uint64_t>{1000, 2000, 3000, 3000}));
}

// A Retry-After hint is used as given, so 30 s is slept even though the cap is 10 s, and 0 s means
// no wait. Without a hint, the third retry falls back to backoff by attempt number: 1000·2² =
// 4000. The fourth call finds the queue empty and succeeds.
TEST(RetryingProvider, RetryAfterIsHonouredWithoutCap) {
  Wrapped s(fixed(3, 1000, 10000));
  s.inner->completions.push_back(std::unexpected(Error::rate_limited("a", Duration::from_secs(30))));
  s.inner->completions.push_back(std::unexpected(Error::rate_limited("b", Duration::from_secs(0))));
  s.inner->completions.push_back(std::unexpected(Error::rate_limited("c")));  // no hint: backoff
  auto reply = s.complete();
  ASSERT_TRUE(reply);
  EXPECT_EQ(s.delays_ms(), (std::vector<std::uint64_t>{30000, 0, 4000}));
  EXPECT_EQ(s.inner->call_count(), 4u);
}

// The caps per attempt are 1000, 2000, then 4000. The bounds apply the jitter factor range to each
// cap, less one for truncation. For example, a 4000 ms cap allows 2999 to 4998 ms, above
// max_delay.
TEST(RetryingProvider, JitteredBackoffStaysInBounds) {
  RetryConfig config = fixed(6, 1000, 4000);
  config.jitter = true;
  Wrapped s(config);
  for (int i = 0; i < 6; ++i) s.inner->completions.push_back(std::unexpected(Error::timeout()));
  ASSERT_TRUE(s.complete());
  const std::uint64_t capped[] = {1000, 2000, 4000, 4000, 4000, 4000};
  auto delays = s.delays_ms();
  ASSERT_EQ(delays.size(), 6u);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    EXPECT_GE(delays[i], capped[i] * 3 / 4 - 1) << i;
    EXPECT_LE(delays[i], capped[i] * 12495 / 10000) << i;
  }
}

// RetryConfig::none() still makes one attempt. Its failure is logged as exhausted at Error level,
// even though no retry took place.
TEST(RetryingProvider, ZeroRetriesMeansOneAttempt) {
  LogCapture log;
  Wrapped s(RetryConfig::none());
  s.inner->completions.push_back(std::unexpected(Error::timeout()));
  auto reply = s.complete();
  EXPECT_EQ(reply.error().kind(), Error::Timeout);
  EXPECT_EQ(s.inner->call_count(), 1u);
  EXPECT_TRUE(s.sleep.delays->empty());
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].level, io::LogLevel::Error);
  EXPECT_EQ(log.events[0].message, "All retry attempts exhausted");
}

// Three calls produce five events in this order. The first failure logs a warning, then the
// success logs info. The authentication error logs at debug with no retry. The two timeouts log a
// warning and then the exhausted error. attempt counts from 1 at the failing call. The logged
// delay of 250 ms is the initial delay at attempt 0.
TEST(RetryingProvider, LogEventsCarryTheirFieldsInOrder) {
  LogCapture log;
  Wrapped s(fixed(1, 250));
  s.inner->completions.push_back(std::unexpected(Error::server(502, "bad gateway")));
  ASSERT_TRUE(s.complete());  // fails once, succeeds on the retry
  s.inner->completions.push_back(std::unexpected(Error::authentication("no")));
  ASSERT_FALSE(s.complete());
  s.inner->completions.push_back(std::unexpected(Error::timeout()));
  s.inner->completions.push_back(std::unexpected(Error::timeout()));
  ASSERT_FALSE(s.complete());

  using F = io::LogField;
  const std::vector<std::tuple<io::LogLevel, std::string, std::vector<F>>> expected = {
      {io::LogLevel::Warn,
       "Retryable error, will retry after delay",
       {{"provider", "inner"}, {"operation", "complete"}, {"attempt", std::int64_t{1}},
        {"max_retries", std::int64_t{1}}, {"delay_ms", std::int64_t{250}},
        {"error", "Server error (502): bad gateway"}}},
      {io::LogLevel::Info,
       "Operation succeeded after retry",
       {{"provider", "inner"}, {"operation", "complete"}, {"attempt", std::int64_t{2}}}},
      {io::LogLevel::Debug,
       "Non-retryable error, failing immediately",
       {{"provider", "inner"}, {"operation", "complete"}, {"error", "Authentication error: no"}}},
      {io::LogLevel::Warn,
       "Retryable error, will retry after delay",
       {{"provider", "inner"}, {"operation", "complete"}, {"attempt", std::int64_t{1}},
        {"max_retries", std::int64_t{1}}, {"delay_ms", std::int64_t{250}}, {"error", "Request timed out"}}},
      {io::LogLevel::Error,
       "All retry attempts exhausted",
       {{"provider", "inner"}, {"operation", "complete"}, {"max_retries", std::int64_t{1}}}},
  };
  ASSERT_EQ(log.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.events[i].level, std::get<0>(expected[i])) << i;
    EXPECT_EQ(log.events[i].message, std::get<1>(expected[i])) << i;
    EXPECT_EQ(log.events[i].fields, std::get<2>(expected[i])) << i;
  }
}

// The sleeper receives the full Duration unchanged. Only the logged delay_ms saturates, at the
// int64 maximum, because the millisecond count does not fit.
TEST(RetryingProvider, HugeRetryAfterIsLoggedSaturatedAndPassedOn) {
  LogCapture log;
  Wrapped s(fixed(1));
  const Duration forever{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  s.inner->completions.push_back(std::unexpected(Error::rate_limited("wait", forever)));
  ASSERT_TRUE(s.complete());
  ASSERT_EQ(s.sleep.delays->size(), 1u);
  EXPECT_EQ(s.sleep.delays->front(), forever);
  EXPECT_EQ(*log.events[0].field("delay_ms"), io::LogValue(std::numeric_limits<std::int64_t>::max()));
}

// Network errors while opening the stream are retried, and the third opening succeeds. The log
// names the operation "complete_stream". An error item inside the opened stream is handed to the
// reader as it comes, and the stream continues to "b" without another inner call.
TEST(RetryingProvider, StreamOpeningIsRetriedItemErrorsAreNot) {
  LogCapture log;
  Wrapped s(fixed(3, 1));
  s.inner->streams.push_back(std::unexpected(Error::network("error sending request")));
  s.inner->streams.push_back(std::unexpected(Error::network("error sending request")));
  s.inner->streams.push_back(make_stream({StreamChunk::text_delta("a"), std::unexpected(Error::timeout()),
                                          StreamChunk::text_delta("b")}));
  auto stream = io::block_on(s.wrapper->complete_stream(CompletionRequest("m", hello())));
  ASSERT_TRUE(stream);
  EXPECT_EQ(s.inner->call_count(), 3u);
  ASSERT_EQ(log.events.back().message, "Operation succeeded after retry");
  EXPECT_EQ(*log.events.back().field("attempt"), io::LogValue(std::int64_t{3}));
  EXPECT_EQ(*log.events.back().field("operation"), io::LogValue(std::string("complete_stream")));

  std::vector<std::string> seen;
  while (auto item = io::block_on((*stream)->next())) {
    seen.push_back(*item ? std::get<ContentDelta::Text>((*item)->delta->value).text : (*item).error().to_string());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "Request timed out", "b"}));
  EXPECT_EQ(s.inner->call_count(), 3u);
}

// The first count fails with a timeout, is retried once and returns 42. The second count finds the
// queue empty and gets the inner provider's default refusal, which is not retried. That makes
// three inner calls and one sleep in all.
TEST(RetryingProvider, TokenCountsRetryAndDefaultsComeBackAtOnce) {
  Wrapped s(fixed(2, 1));
  s.inner->token_counts.push_back(std::unexpected(Error::timeout()));
  s.inner->token_counts.push_back(TokenCountResult{42});
  auto counted = io::block_on(s.wrapper->count_tokens(TokenCountRequest("m", hello())));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->input_tokens, 42u);

  auto unsupported = io::block_on(s.wrapper->count_tokens(TokenCountRequest("m", hello())));
  EXPECT_EQ(unsupported.error().to_string(), "Token counting not supported by inner provider");
  EXPECT_EQ(s.inner->call_count(), 3u);
  EXPECT_EQ(s.sleep.delays->size(), 1u);
}

TEST(RetryingProvider, BatchOperationsReachInnerOnceAndQueriesForward) {
  Wrapped s(fixed(5, 1));
  // Batch creation and lookup each reach the inner provider once and return its 503 unretried.
  // This happens even with five retries allowed and 503 retried for completions.
  EXPECT_EQ(io::block_on(s.wrapper->create_batch({{"a", CompletionRequest("m", hello())}})).error().status(), 503);
  EXPECT_EQ(io::block_on(s.wrapper->get_batch("b1")).error().status(), 503);
  EXPECT_EQ(s.inner->call_count(), 2u);
  // Defaults of the inner provider, named after it.
  EXPECT_EQ(io::block_on(s.wrapper->list_batches(std::nullopt)).error().to_string(),
            "Batch processing not supported by inner provider");
  EXPECT_EQ(io::block_on(s.wrapper->cancel_batch("x")).error().kind(), Error::Other);
  EXPECT_EQ(io::block_on(s.wrapper->get_batch_results("x")).error().kind(), Error::Other);
  EXPECT_TRUE(s.sleep.delays->empty());

  // The name and every capability flag come from the inner provider. The wrapper adds no
  // capabilities of its own.
  EXPECT_EQ(s.wrapper->name(), "inner");
  EXPECT_TRUE(s.wrapper->supports_tools());
  EXPECT_FALSE(s.wrapper->supports_vision());
  EXPECT_TRUE(s.wrapper->supports_streaming());
  EXPECT_FALSE(s.wrapper->supports_batch());
  EXPECT_FALSE(s.wrapper->supports_token_counting());
}

// A sleeper on the test's own context: the call stays parked until the context goes away.
TEST(RetryingProvider, DiscardingThePendingCallDuringASleepEndsIt) {
  auto inner = std::make_shared<ScriptedProvider>("inner");
  inner->completions.push_back(std::unexpected(Error::timeout()));
  LogCapture log;
  {
    asio::io_context context;
    // No sleeper is passed, so the wrapper waits on a real timer. The first delay is 3,600,000 ms,
    // which cannot pass within the test.
    auto wrapper = std::make_shared<DynamicRetryingProvider>(inner, fixed(3, 3'600'000));
    bool finished = false;
    asio::co_spawn(
        context,
        [](std::shared_ptr<DynamicRetryingProvider> w, bool& done) -> asio::awaitable<void> {
          (void)co_await w->complete(CompletionRequest("m", hello()));
          done = true;
        }(wrapper, finished),
        asio::detached);
    // poll() runs only ready work. The coroutine makes its first attempt, logs the warning and
    // parks on the timer.
    context.poll();
    EXPECT_FALSE(finished);
    EXPECT_EQ(inner->call_count(), 1u);
  }  // the context and the parked call are destroyed here
  // Destroying the context destroys the parked coroutine. No second attempt is made and nothing
  // more is logged.
  EXPECT_EQ(inner->call_count(), 1u);
  ASSERT_EQ(log.events.size(), 1u);  // the warning before the sleep, nothing after
  EXPECT_EQ(log.events[0].level, io::LogLevel::Warn);
}

// Both delays are far beyond any real wait. The timer must clamp the expiry; if it wrapped around
// into the past, poll() would run the wake-up at once.
TEST(RetryingProvider, TimerSleepClampsHugeDelays) {
  for (Duration delay : {Duration{std::numeric_limits<std::uint64_t>::max(), 999'999'999},
                         Duration::from_secs(std::uint64_t{1} << 40)}) {
    asio::io_context context;
    bool woke = false;
    asio::co_spawn(
        context,
        [](Duration d, bool& w) -> asio::awaitable<void> {
          co_await sleep_on_timer(d);
          w = true;
        }(delay, woke),
        asio::detached);
    context.poll();
    EXPECT_FALSE(woke) << "a wrapped-around expiry would fire at once";
  }
}

TEST(RetryingProvider, TimerSleepWaitsForShortDelays) {
  asio::io_context context;
  bool woke = false;
  asio::co_spawn(
      context,
      [](bool& w) -> asio::awaitable<void> {
        co_await sleep_on_timer(Duration::from_millis(1));
        w = true;
      }(woke),
      asio::detached);
  // run() blocks until the 1 ms timer fires and the coroutine finishes. woke is therefore set
  // before the check.
  context.run();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace ombrix
