/*
 * Implements the library's error value and the Duration it carries for retry hints. Duration
 * stores whole seconds plus nanoseconds below one billion; every conversion clamps at zero below
 * and saturates at the largest value above instead of wrapping. Error factories fill only the
 * fields their kind uses, and make() forces the same rule on arbitrary input. to_string, code and
 * kind_name turn a kind into text.
 */
#include "core/error.hpp"

#include <cmath>
#include <limits>
#include <ostream>

#include "io/http.hpp"

namespace ombrix {
namespace {

constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

// `integer` then, when `fraction` (of `width` digits) is not zero, "." and its digits without
// trailing zeros.
std::string decimal(std::uint64_t integer, std::uint32_t fraction, int width) {
  std::string out = std::to_string(integer);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores leading zeros lost by to_string: fraction 5000 at width 9 becomes "000005000", then
    // "000005".
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

}  // namespace

Duration Duration::from_millis(std::uint64_t ms) {
  // 1500 ms gives 1 second and 500 ms, stored as 500000000 ns.
  return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000};
}

Duration Duration::from_nanos(std::uint64_t ns) {
  return {ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
}

Duration Duration::from_secs_f64(double s) {
  // NaN, zero and negative seconds all give a zero duration.
  if (std::isnan(s) || s <= 0) return {};
  // At or beyond the uint64 range the value saturates to the largest Duration.
  if (s >= 18446744073709551616.0) return {std::numeric_limits<std::uint64_t>::max(), kNanosPerSec - 1};
  double whole = std::floor(s);
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::uint32_t>(std::llround((s - whole) * 1e9));
  // Rounding can reach a full second, e.g. 0.9999999999 s rounds to 1000000000 ns, so it carries
  // into secs, saturating there.
  if (nanos >= kNanosPerSec) {
    nanos = 0;
    if (secs < std::numeric_limits<std::uint64_t>::max()) ++secs;
  }
  return {secs, nanos};
}

Duration Duration::from_chrono(std::chrono::nanoseconds d) {
  // A negative chrono duration clamps to zero.
  if (d.count() <= 0) return {};
  return from_nanos(static_cast<std::uint64_t>(d.count()));
}

std::chrono::nanoseconds Duration::to_chrono() const {
  constexpr auto max = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  // The minus one leaves room for adding nanos without overflowing int64; larger values saturate.
  if (secs > static_cast<std::uint64_t>(max / kNanosPerSec) - 1) return std::chrono::nanoseconds(max);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs) * kNanosPerSec + nanos);
}

std::uint64_t Duration::as_millis() const {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Same saturation for milliseconds: beyond this secs*1000 plus the fraction could overflow.
  if (secs > max / 1000 - 1) return max;
  return secs * 1000 + nanos / 1'000'000;
}

double Duration::as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }

// Picks the largest unit that is non-zero: {1, 500000000} prints "1.5s", {0, 1500000} "1.5ms", {0,
// 1500} "1.5µs", {0, 15} "15ns".
std::string Duration::debug_string() const {
  if (secs > 0) return decimal(secs, nanos, 9) + "s";
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 6) + "ms";
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 3) + "\u00b5s";
  return std::to_string(nanos) + "ns";
}

// Each factory sets status 0 and no retry hint; only rate_limited and server set those fields.
Error Error::provider_not_found(std::string m) { return {ProviderNotFound, std::move(m), 0, {}}; }
Error Error::configuration(std::string m) { return {Configuration, std::move(m), 0, {}}; }
Error Error::authentication(std::string m) { return {Authentication, std::move(m), 0, {}}; }
Error Error::rate_limited(std::string m, std::optional<Duration> retry_after) {
  return {RateLimited, std::move(m), 0, retry_after};
}
Error Error::invalid_request(std::string m) { return {InvalidRequest, std::move(m), 0, {}}; }
Error Error::model_not_found(std::string m) { return {ModelNotFound, std::move(m), 0, {}}; }
Error Error::content_filtered(std::string m) { return {ContentFiltered, std::move(m), 0, {}}; }
Error Error::context_length_exceeded(std::string m) { return {ContextLengthExceeded, std::move(m), 0, {}}; }
Error Error::network(std::string text) { return {Network, std::move(text), 0, {}}; }
// Passes the URL through io::redact_url before it enters the message, giving "<description> for
// url (<redacted url>)".
Error Error::network(std::string_view description, std::string_view url) {
  std::string text(description);
  text += " for url (";
  text += io::redact_url(url);
  text += ')';
  return network(std::move(text));
}
Error Error::json(std::string text) { return {Json, std::move(text), 0, {}}; }
Error Error::stream(std::string m) { return {Stream, std::move(m), 0, {}}; }
Error Error::timeout() { return {Timeout, {}, 0, {}}; }
Error Error::server(std::uint16_t status, std::string m) { return {Server, std::move(m), status, {}}; }
Error Error::not_supported(std::string m) { return {NotSupported, std::move(m), 0, {}}; }
Error Error::other(std::string m) { return {Other, std::move(m), 0, {}}; }

// Normalizes any combination: Timeout drops its message, status survives only for Server and
// retry_after only for RateLimited, e.g. make(Network, "x", 503, ...) stores status 0.
Error Error::make(Kind kind, std::string message, std::uint16_t status, std::optional<Duration> retry_after) {
  if (kind == Timeout) message.clear();
  return {kind, std::move(message), kind == Server ? status : std::uint16_t{0},
          kind == RateLimited ? retry_after : std::nullopt};
}

std::string Error::to_string() const {
  switch (kind_) {
    case ProviderNotFound: return "Provider not found: " + message_;
    case Configuration: return "Provider configuration error: " + message_;
    case Authentication: return "Authentication error: " + message_;
    case RateLimited:
      return "Rate limit exceeded: " + message_ + ". Retry after: " +
             (retry_after_ ? "Some(" + retry_after_->debug_string() + ")" : std::string("None"));
    case InvalidRequest: return "Invalid request: " + message_;
    case ModelNotFound: return "Model not found: " + message_;
    case ContentFiltered: return "Content filtered: " + message_;
    case ContextLengthExceeded: return "Context length exceeded: " + message_;
    case Network: return "Network error: " + message_;
    case Json: return "JSON error: " + message_;
    case Stream: return "Stream error: " + message_;
    case Timeout: return "Request timed out";
    case Server: return "Server error (" + std::to_string(status_) + "): " + message_;
    case NotSupported: return "Feature not supported: " + message_;
    // Other adds no prefix, so the message is printed bare.
    case Other: return message_;
  }
  // Reached only for a kind value outside the enumerators.
  return message_;
}

std::string_view Error::code(Kind kind) {
  // Both tables are indexed by the Kind's integer value, so their order must match the enumerator
  // order and hold kind_count entries.
  static constexpr std::string_view codes[kind_count] = {
      "PROVIDER_NOT_FOUND", "CONFIGURATION", "AUTHENTICATION", "RATE_LIMITED", "INVALID_REQUEST",
      "MODEL_NOT_FOUND",    "CONTENT_FILTERED", "CONTEXT_LENGTH", "NETWORK", "JSON",
      "STREAM",             "TIMEOUT",        "SERVER",         "NOT_SUPPORTED", "UNKNOWN"};
  return codes[static_cast<int>(kind)];
}

std::string_view Error::kind_name(Kind kind) {
  static constexpr std::string_view names[kind_count] = {
      "ProviderNotFound", "Configuration",   "Authentication", "RateLimited",  "InvalidRequest",
      "ModelNotFound",    "ContentFiltered", "ContextLengthExceeded", "Network", "Json",
      "Stream",           "Timeout",         "Server",         "NotSupported", "Other"};
  return names[static_cast<int>(kind)];
}

// Prints the kind name then to_string, e.g. "Timeout: Request timed out".
std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << Error::kind_name(error.kind()) << ": " << error.to_string();
}

}  // namespace ombrix
