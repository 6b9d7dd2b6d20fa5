// Backoff arithmetic of RetryConfig: capped exponential growth, jitter, saturating conversions.
#include "client/retry.hpp"

#include <array>
#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace ombrix {
namespace {

// Every call here uses b between 13 and 32; b of 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round; siphash13 runs one per message block and three at finalisation.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

struct ThreadKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

ThreadKey& thread_key() {
  // Seeded once per thread from two pairs of 32-bit random_device draws, so threads never share a
  // key.
  thread_local ThreadKey key = [] {
    std::random_device device;
    auto draw = [&device] { return (std::uint64_t{device()} << 32) | device(); };
    return ThreadKey{draw(), draw()};
  }();
  return key;
}

// A clock before the epoch gives 0 instead of wrapping around as an unsigned value.
std::uint64_t wall_clock_nanos() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

double whole_millis(const Duration& d) { return static_cast<double>(d.as_millis()); }

// Square-and-multiply; the power of the exponent 0 is 1 whatever the base.
double integer_power(double base, std::uint32_t exponent) {
  // With exponent 5 (binary 101), result picks up base and base^4, giving base^5 after three
  // passes.
  double result = 1.0;
  while (true) {
    if (exponent & 1U) result *= base;
    exponent /= 2;
    if (exponent == 0) break;
    base *= base;
  }
  return result;
}

}  // namespace

// The key words are mixed with fixed constants to form the four state words, as SipHash requires.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t message) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  // One full 8-byte block (the message, little-endian), then the length block.
  for (std::uint64_t block : {message, std::uint64_t{8} << 56}) {
    v3 ^= block;
    sip_round(v0, v1, v2, v3);
    v0 ^= block;
  }
  // Marks the start of finalisation before the three closing rounds.
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t jitter_random() {
  ThreadKey& key = thread_key();
  ThreadKey taken = key;
  ++key.k0;  // two draws in the same nanosecond still differ
  return siphash13(taken.k0, taken.k1, wall_clock_nanos());
}

// r % 1000 spans 0 to 999, so the factor runs from 0.75 at r 0 to 1.2495 at r 999.
double jitter_factor(std::uint64_t r) { return static_cast<double>(r % 1000) / 1000.0 * 0.5 + 0.75; }

std::uint64_t saturating_millis(double ms) {
  // This covers 0, negative values and NaN.
  if (std::isnan(ms) || ms <= 0.0) return 0;
  // 2^64 is exactly representable; a cast at or above it would be undefined.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

Duration RetryConfig::delay_for_attempt(std::uint32_t attempt) const {
  // With 1 s initial delay and x2, attempt 3 gives 1000 * 8 = 8000 ms; attempt 9 gives 512000 ms.
  double grown = whole_millis(initial_delay) * integer_power(backoff_multiplier, attempt);
  double cap = whole_millis(max_delay);
  // std::min with a NaN argument depends on argument order, so NaN is checked on each side
  // explicitly; 0 ms times an infinite power yields NaN and falls back to the cap.
  double delay = std::isnan(grown) ? cap : std::isnan(cap) ? grown : std::min(grown, cap);
  // Jitter applies after the cap, so a 300000 ms cap can become anything from 225000 to 374850 ms.
  if (jitter) delay *= jitter_factor(jitter_random());
  return Duration::from_millis(saturating_millis(delay));
}

}  // namespace ombrix
