/*
 * Tests the logging hub: with no receiver, log_enabled is false and events are dropped. A
 * ScopedLogReceiver installs a receiver for its scope, set_log_receiver returns the one it
 * replaced, and events logged from inside a receiver are not delivered. Field values become int64,
 * double, bool or string, with unsigned values above INT64_MAX clamped. A stress test swaps the
 * receiver while four threads emit.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace ombrix::io {
namespace {

TEST(Log, NothingIsDeliveredWithoutAReceiver) {
  // Relies on no receiver being left installed by another test.
  ASSERT_FALSE(log_enabled());
  log(LogLevel::Error, "ombrix::test", "dropped", {{"n", 1}});
}

TEST(Log, ReceiverGetsLevelTargetMessageAndFields) {
  std::vector<LogEvent> events;
  {
    ScopedLogReceiver scope([&events](const LogEvent& e) { events.push_back(e); });
    EXPECT_TRUE(log_enabled());
    const std::string provider = "openai";
    const std::uint64_t big = UINT64_MAX;
    log(LogLevel::Warn, "ombrix::client", "retrying",
        {{"provider", provider}, {"attempt", 2}, {"max_retries", 3u}, {"delay_ms", 250.5}, {"jitter", true},
         {"error", "rate limited"}, {"big", big}});
    log(LogLevel::Trace, "t", "no fields");
  }
  // Leaving the scope removed the receiver, so the Info event below is not delivered and exactly
  // two events were recorded.
  EXPECT_FALSE(log_enabled());
  log(LogLevel::Info, "t", "after the scope");
  ASSERT_EQ(events.size(), 2u);
  const LogEvent& e = events[0];
  EXPECT_EQ(e.level, LogLevel::Warn);
  EXPECT_EQ(to_string(e.level), "WARN");
  EXPECT_EQ(e.target, "ombrix::client");
  EXPECT_EQ(e.message, "retrying");
  // Strings and C strings become std::string, int and unsigned become int64, and UINT64_MAX is
  // clamped to INT64_MAX.
  const std::vector<LogField> expected = {
      {"provider", std::string("openai")}, {"attempt", std::int64_t{2}}, {"max_retries", std::int64_t{3}},
      {"delay_ms", 250.5},                 {"jitter", true},             {"error", std::string("rate limited")},
      {"big", INT64_MAX}};
  EXPECT_EQ(e.fields, expected);
  ASSERT_NE(e.field("attempt"), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*e.field("attempt")), 2);
  EXPECT_EQ(e.field("absent"), nullptr);
  EXPECT_EQ(events[1].level, LogLevel::Trace);
  EXPECT_TRUE(events[1].fields.empty());
}

TEST(Log, SetReturnsThePreviousReceiverAndDropsEventsFromInsideAReceiver) {
  int outer = 0, inner = 0;
  LogReceiver first = [&inner](const LogEvent&) { ++inner; };
  // Returns an empty receiver since none was installed before.
  EXPECT_FALSE(set_log_receiver(first));
  LogReceiver previous = set_log_receiver([&outer](const LogEvent&) {
    ++outer;
    log(LogLevel::Info, "t", "nested");  // would recurse forever if delivered
  });
  ASSERT_TRUE(previous);
  log(LogLevel::Info, "t", "m");
  set_log_receiver(std::move(previous));
  log(LogLevel::Info, "t", "m");
  set_log_receiver({});
  // The first log reached the outer receiver once and its nested log was dropped; after `first`
  // was restored, the second log reached it once.
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
}

TEST(Log, EmittingFromManyThreadsWhileReplacingTheReceiver) {
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    // Each emitter logs in a loop until stop, while the receiver is set and cleared 200 times.
    emitters.emplace_back([&stop] {
      while (!stop) log(LogLevel::Debug, "t", "m", {{"k", "v"}});
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The receiver uses an object that dies right after it is replaced: a call still running
    // after set_log_receiver returned would be a use after free.
    auto hits = std::make_unique<std::atomic<int>>(0);
    set_log_receiver([hits = hits.get(), &delivered](const LogEvent& e) {
      hits->fetch_add(1);
      delivered.fetch_add(1);
      EXPECT_EQ(e.message, "m");
    });
    set_log_receiver({});
    hits.reset();
  }
  stop = true;
  for (auto& t : emitters) t.join();
  // Any count, even zero, passes; failure shows as a crash or a wrong message.
  SUCCEED() << delivered.load() << " events delivered";
}

}  // namespace
}  // namespace ombrix::io
