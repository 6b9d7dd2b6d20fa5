/*
 * Tests RetryConfig's named policies and its delay rule. The initial delay is cut to whole
 * milliseconds, multiplied by the multiplier to the power of the zero-based attempt, and capped at
 * max_delay. A NaN or infinite product takes the cap, a negative one gives zero, and a value past
 * 64 bits saturates. Jitter then scales the capped delay by a factor from 0.75 to 1.2495 in steps
 * of 0.0005. The helpers saturating_millis, jitter_factor, jitter_random and siphash13 are also
 * checked directly.
 */
#include "client/retry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace ombrix {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

Duration ms(std::uint64_t n) { return Duration::from_millis(n); }
// Duration is built from nanoseconds here, giving a delay with a sub-millisecond part.
Duration us(std::uint64_t n) { return Duration::from_nanos(n * 1000); }

RetryConfig no_jitter(Duration initial, Duration max, double multiplier) {
  return RetryConfig{initial, max, multiplier, 10, false};
}

// defaults() and production() are the same policy: ten retries, 1 s doubling, capped at 300 s,
// with jitter. none() keeps the 300 s cap but allows zero retries.
TEST(RetryConfig, NamedPolicies) {
  for (RetryConfig c : {RetryConfig::defaults(), RetryConfig::production()}) {
    EXPECT_EQ(c.max_retries, 10u);
    EXPECT_EQ(c.initial_delay, Duration::from_secs(1));
    EXPECT_EQ(c.max_delay, Duration::from_secs(300));
    EXPECT_EQ(c.backoff_multiplier, 2.0);
    EXPECT_TRUE(c.jitter);
  }
  EXPECT_EQ(RetryConfig::conservative().max_retries, 3u);
  EXPECT_EQ(RetryConfig::conservative().max_delay, Duration::from_secs(30));
  EXPECT_EQ(RetryConfig::none().max_retries, 0u);
  EXPECT_EQ(RetryConfig::none().max_delay, Duration::from_secs(300));
}

TEST(RetryConfig, DefaultScheduleGrowsAndCaps) {
  RetryConfig c = RetryConfig::defaults();
  c.jitter = false;
  // The delay doubles from 1 s per zero-based attempt. Attempt 8 gives 256 s; attempt 9 would give
  // 512 s, but the cap holds it to 300.
  const std::uint64_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (std::uint32_t n = 0; n < std::size(expected); ++n)
    EXPECT_EQ(c.delay_for_attempt(n), Duration::from_secs(expected[n])) << "attempt " << n;
}

struct DelayCase {
  const char* name;
  RetryConfig config;
  std::uint32_t attempt;
  std::uint64_t expected_ms;
};

TEST(RetryConfig, DelayRuleEdges) {
  // The cases trace the rule as follows. With a 1.5 ms initial delay, attempt 2 gives 1·2² = 4 ms,
  // not 6. A 0 multiplier gives 1000 at attempt 0 (0⁰ = 1) and 0 after. A −2 multiplier gives
  // −2000 → 0 at attempt 1 and 4000 at attempt 2. In the "beyond 64 bits" case, the huge cap is
  // itself too large for 64-bit milliseconds, so as_millis saturates.
  const Duration huge{kMaxU64, 999'999'999};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DelayCase cases[] = {
      // The sub-millisecond part is dropped before multiplying.
      {"1.5ms initial, attempt 0", no_jitter(us(1500), ms(10000), 2.0), 0, 1},
      {"1.5ms initial, attempt 2", no_jitter(us(1500), ms(10000), 2.0), 2, 4},
      {"max below initial", no_jitter(ms(5000), ms(2000), 1.0), 0, 2000},
      {"max below initial, grown", no_jitter(ms(5000), ms(2000), 3.0), 4, 2000},
      {"multiplier 0, first retry", no_jitter(ms(1000), ms(10000), 0.0), 0, 1000},
      {"multiplier 0, later", no_jitter(ms(1000), ms(10000), 0.0), 3, 0},
      {"negative multiplier, odd", no_jitter(ms(1000), ms(10000), -2.0), 1, 0},
      {"negative multiplier, even", no_jitter(ms(1000), ms(10000), -2.0), 2, 4000},
      {"NaN multiplier takes the cap", no_jitter(ms(1000), ms(10000), nan), 1, 10000},
      {"overflow to infinity takes the cap", no_jitter(ms(1000), ms(7000), 1e300), 4000, 7000},
      {"beyond 64 bits saturates", no_jitter(huge, huge, 1e10), 30, kMaxU64},
      {"zero delays", no_jitter(ms(0), ms(0), 2.0), 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.config.delay_for_attempt(c.attempt).as_millis(), c.expected_ms) << c.name;
}

// Conversion from double to milliseconds truncates toward zero. NaN and every negative value give
// 0. Anything at or past exactly 2^64, including +infinity, gives the 64-bit maximum.
TEST(RetryConfig, SaturatingConversion) {
  EXPECT_EQ(saturating_millis(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_millis(-5.0), 0u);
  EXPECT_EQ(saturating_millis(-std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(saturating_millis(12.9), 12u);
  EXPECT_EQ(saturating_millis(1e30), kMaxU64);
  EXPECT_EQ(saturating_millis(18446744073709551616.0), kMaxU64);
  EXPECT_EQ(saturating_millis(std::numeric_limits<double>::infinity()), kMaxU64);
}

TEST(RetryConfig, JitterStaysWithinBoundsInSteps) {
  // At attempt 2, the delay 10000·2² = 40000 ms is capped to 10000 ms before jitter. Jitter is
  // applied after the cap, so draws can exceed max_delay, up to 12495 ms.
  RetryConfig c{ms(10000), ms(10000), 2.0, 3, true};
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 3000; ++i) {
    // Capped delay 10000 ms: the factor 0.75 + k * 0.0005 gives multiples of 5 ms, less one
    // where the float product falls just below the step before truncation.
    std::uint64_t delay = c.delay_for_attempt(2).as_millis();
    ASSERT_GE(delay, 7499u);
    ASSERT_LE(delay, 12495u);
    ASSERT_TRUE(delay % 5 == 0 || (delay + 1) % 5 == 0) << delay;
    seen.insert(delay);
  }
  // The range holds 1000 possible factors. Over a hundred distinct values in 3000 draws shows the
  // draws are not stuck on a few steps.
  EXPECT_GT(seen.size(), 100u) << "draws should spread over the range";
}

TEST(RetryConfig, JitterFactorRange) {
  // The factor is 0.75 plus (n mod 1000) times 0.0005. Input 1000 wraps back to 0.75. The 64-bit
  // maximum ends in 615, giving 0.75 + 615·0.0005.
  EXPECT_DOUBLE_EQ(jitter_factor(0), 0.75);
  EXPECT_DOUBLE_EQ(jitter_factor(999), 1.2495);
  EXPECT_DOUBLE_EQ(jitter_factor(1000), 0.75);
  EXPECT_DOUBLE_EQ(jitter_factor(std::numeric_limits<std::uint64_t>::max()), 0.75 + 615 * 0.0005);
}

// Sixty-four consecutive calls must all return different values, so successive retries draw
// different jitter.
TEST(RetryConfig, JitterDrawsDifferBackToBack) {
  std::set<std::uint64_t> draws;
  for (int i = 0; i < 64; ++i) draws.insert(jitter_random());
  EXPECT_EQ(draws.size(), 64u);
}

TEST(RetryConfig, SipHash13KnownValue) {
  // Key 00..0f, message bytes 00..07.
  EXPECT_EQ(siphash13(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 0x0706050403020100ULL),
            0x369095118d299a8eULL);
}

}  // namespace
}  // namespace ombrix
