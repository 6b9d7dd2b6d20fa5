// The one error type of the library and the Result alias every fallible operation returns.
//
//   Result<CompletionResponse> r = ...;
//   if (!r) {
//     if (r.error().kind() == Error::RateLimited) { auto wait = r.error().retry_after(); }
//     log(r.error().to_string());          // "Rate limit exceeded: slow down. Retry after: None"
//   }
//   return std::unexpected(Error::invalid_request("Batch must contain at least one request"));
//
// Kinds are spelled `Error::Json`, `Error::Network`, ... (constants of type Error::Kind); the
// factories are the lower-case forms (`Error::json(text)`, `Error::network(text)`, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// A non-negative span of time as whole seconds plus nanoseconds below one second. Wide enough
// for any retry hint a service may send; conversions to std::chrono saturate instead of
// overflowing.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always below 1'000'000'000

  static Duration from_secs(std::uint64_t s) { return {s, 0}; }
  static Duration from_millis(std::uint64_t ms);
  static Duration from_nanos(std::uint64_t ns);
  // NaN and negative values give zero; values too large saturate at the largest duration.
  static Duration from_secs_f64(double s);
  static Duration from_chrono(std::chrono::nanoseconds d);

  // Saturates at nanoseconds::max().
  std::chrono::nanoseconds to_chrono() const;
  // Saturates at UINT64_MAX milliseconds.
  std::uint64_t as_millis() const;
  double as_secs_f64() const;
  bool is_zero() const { return secs == 0 && nanos == 0; }

  // "30s", "1.5s", "250ms", "1.5µs", "0ns".
  std::string debug_string() const;

  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

class Error {
 public:
  // The fifteen kinds, in their fixed order (the number of a kind is its position).
  enum class Kind : std::uint8_t {
    ProviderNotFound,
    Configuration,
    Authentication,
    RateLimited,
    InvalidRequest,
    ModelNotFound,
    ContentFiltered,
    ContextLengthExceeded,
    Network,
    Json,
    Stream,
    Timeout,
    Server,
    NotSupported,
    Other,
  };
  static constexpr Kind ProviderNotFound = Kind::ProviderNotFound;
  static constexpr Kind Configuration = Kind::Configuration;
  static constexpr Kind Authentication = Kind::Authentication;
  static constexpr Kind RateLimited = Kind::RateLimited;
  static constexpr Kind InvalidRequest = Kind::InvalidRequest;
  static constexpr Kind ModelNotFound = Kind::ModelNotFound;
  static constexpr Kind ContentFiltered = Kind::ContentFiltered;
  static constexpr Kind ContextLengthExceeded = Kind::ContextLengthExceeded;
  static constexpr Kind Network = Kind::Network;
  static constexpr Kind Json = Kind::Json;
  static constexpr Kind Stream = Kind::Stream;
  static constexpr Kind Timeout = Kind::Timeout;
  static constexpr Kind Server = Kind::Server;
  static constexpr Kind NotSupported = Kind::NotSupported;
  static constexpr Kind Other = Kind::Other;
  static constexpr int kind_count = 15;

  // Factories, one per kind.
  static Error provider_not_found(std::string message);
  static Error configuration(std::string message);
  static Error authentication(std::string message);
  static Error rate_limited(std::string message, std::optional<Duration> retry_after = std::nullopt);
  static Error invalid_request(std::string message);
  static Error model_not_found(std::string message);
  static Error content_filtered(std::string message);
  static Error context_length_exceeded(std::string message);
  // `text` is the HTTP client's whole error text ("error sending request for url (...)").
  static Error network(std::string text);
  // Builds the HTTP client's text from a step description and the URL concerned; the URL is
  // shown without user-info, query string or fragment so credentials never reach a message.
  static Error network(std::string_view description, std::string_view url);
  // `text` is the JSON reader's or writer's text ("missing field `id` at line 1 column 2").
  static Error json(std::string text);
  static Error stream(std::string message);
  static Error timeout();
  static Error server(std::uint16_t status, std::string message);
  static Error not_supported(std::string message);
  static Error other(std::string message);
  // Any kind from its parts (used by the binding and by tests); `status` is read for Server
  // only, `retry_after` for RateLimited only.
  static Error make(Kind kind, std::string message, std::uint16_t status = 0,
                    std::optional<Duration> retry_after = std::nullopt);

  Kind kind() const { return kind_; }
  // The payload text without the kind's prefix: the message, the HTTP client's text for
  // Network, the JSON text for Json, "" for Timeout.
  const std::string& message() const { return message_; }
  // The HTTP status of a Server error, 0 for every other kind.
  std::uint16_t status() const { return status_; }
  // The retry hint of a RateLimited error, absent for every other kind.
  const std::optional<Duration>& retry_after() const { return retry_after_; }

  // The display text ("Invalid request: ...", "Request timed out", ...).
  std::string to_string() const;

  // The binding's code of the kind: "PROVIDER_NOT_FOUND", ..., "UNKNOWN" for Other.
  static std::string_view code(Kind kind);
  // The kind's name as written in source: "ProviderNotFound", ..., "Other".
  static std::string_view kind_name(Kind kind);

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string message, std::uint16_t status, std::optional<Duration> retry_after)
      : kind_(kind), status_(status), message_(std::move(message)), retry_after_(retry_after) {}

  Kind kind_;
  std::uint16_t status_ = 0;
  std::string message_;
  std::optional<Duration> retry_after_;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace ombrix
