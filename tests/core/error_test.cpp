#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "core/error.hpp"

using namespace ombrix;

TEST(Error, DisplayTextOfEveryKind) {
  struct Case {
    Error error;
    Error::Kind kind;
    std::string_view code;
    std::string_view text;
  };
  const Case cases[] = {
      {Error::provider_not_found("Provider 'x' not configured"), Error::ProviderNotFound, "PROVIDER_NOT_FOUND",
       "Provider not found: Provider 'x' not configured"},
      {Error::configuration("Invalid API key format"), Error::Configuration, "CONFIGURATION",
       "Provider configuration error: Invalid API key format"},
      {Error::authentication("bad key"), Error::Authentication, "AUTHENTICATION", "Authentication error: bad key"},
      {Error::rate_limited("m"), Error::RateLimited, "RATE_LIMITED", "Rate limit exceeded: m. Retry after: None"},
      {Error::invalid_request(""), Error::InvalidRequest, "INVALID_REQUEST", "Invalid request: "},
      {Error::model_not_found("gpt-9"), Error::ModelNotFound, "MODEL_NOT_FOUND", "Model not found: gpt-9"},
      {Error::content_filtered("no"), Error::ContentFiltered, "CONTENT_FILTERED", "Content filtered: no"},
      {Error::context_length_exceeded("too long"), Error::ContextLengthExceeded, "CONTEXT_LENGTH",
       "Context length exceeded: too long"},
      {Error::network("error sending request for url (http://127.0.0.1:1/v1)"), Error::Network, "NETWORK",
       "Network error: error sending request for url (http://127.0.0.1:1/v1)"},
      {Error::json("missing field `id` at line 1 column 2"), Error::Json, "JSON",
       "JSON error: missing field `id` at line 1 column 2"},
      {Error::stream("cut"), Error::Stream, "STREAM", "Stream error: cut"},
      {Error::timeout(), Error::Timeout, "TIMEOUT", "Request timed out"},
      {Error::server(503, "overloaded"), Error::Server, "SERVER", "Server error (503): overloaded"},
      {Error::not_supported("x"), Error::NotSupported, "NOT_SUPPORTED", "Feature not supported: x"},
      {Error::other("Token counting not supported by openai provider"), Error::Other, "UNKNOWN",
       "Token counting not supported by openai provider"},
  };
  static_assert(std::size(cases) == Error::kind_count);
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error.kind()), index++);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(Error::code(c.kind), c.code);
    EXPECT_EQ(c.error.to_string(), c.text);
    // make() rebuilds the same error from its parts.
    EXPECT_EQ(Error::make(c.kind, c.error.message(), c.error.status(), c.error.retry_after()), c.error);
  }
  EXPECT_EQ(Error::server(503, "x").status(), 503);
  EXPECT_EQ(Error::other("x").status(), 0);
  EXPECT_EQ(Error::timeout().message(), "");
  // The prefix is added once, whatever the message holds.
  EXPECT_EQ(Error::provider_not_found("Provider not found: a").to_string(), "Provider not found: Provider not found: a");
}

TEST(Error, RetryAfterForms) {
  struct Case {
    Duration d;
    std::string_view shown;
  };
  const Case cases[] = {
      {Duration::from_secs(2), "2s"},
      {Duration::from_secs(30), "30s"},
      {Duration::from_millis(1500), "1.5s"},
      {Duration{1, 1}, "1.000000001s"},
      {Duration::from_millis(500), "500ms"},
      {Duration::from_millis(250), "250ms"},
      {Duration::from_nanos(1'500'000), "1.5ms"},
      {Duration::from_nanos(1'500), "1.5\u00b5s"},
      {Duration::from_nanos(7), "7ns"},
      {Duration{}, "0ns"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Error::rate_limited("m", c.d).to_string(), "Rate limit exceeded: m. Retry after: Some(" + std::string(c.shown) + ")");
  }
  EXPECT_EQ(Error::rate_limited("m", Duration::from_secs(3)).retry_after(), Duration::from_secs(3));
  EXPECT_FALSE(Error::other("m").retry_after());
}

TEST(Duration, ConversionsSaturateInsteadOfOverflowing) {
  constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Duration::from_secs(max_u64).to_chrono(), std::chrono::nanoseconds::max());
  EXPECT_EQ(Duration::from_secs(max_u64).as_millis(), max_u64);
  EXPECT_EQ(Duration::from_secs(3).to_chrono(), std::chrono::seconds(3));
  EXPECT_EQ(Duration::from_millis(1500).as_millis(), 1500u);
  EXPECT_EQ(Duration::from_secs_f64(std::nan("")), Duration{});
  EXPECT_EQ(Duration::from_secs_f64(-5), Duration{});
  EXPECT_EQ(Duration::from_secs_f64(1e300).secs, max_u64);
  EXPECT_EQ(Duration::from_secs_f64(std::numeric_limits<double>::infinity()).secs, max_u64);
  EXPECT_EQ(Duration::from_secs_f64(1.25), (Duration{1, 250'000'000}));
  EXPECT_EQ(Duration::from_secs_f64(0.9999999999), Duration::from_secs(1));
  EXPECT_EQ(Duration::from_chrono(std::chrono::milliseconds(-3)), Duration{});
  EXPECT_EQ(Duration::from_chrono(std::chrono::milliseconds(1500)), Duration::from_millis(1500));
}

TEST(Error, NetworkTextHidesCredentialsOfTheUrl) {
  EXPECT_EQ(Error::network("error sending request", "https://user:secret@api.example.com:8443/v1/x?key=abc#frag").to_string(),
            "Network error: error sending request for url (https://api.example.com:8443/v1/x)");
  EXPECT_EQ(Error::network("error decoding response body", "http://127.0.0.1:9/a?b").message(),
            "error decoding response body for url (http://127.0.0.1:9/a)");
}

TEST(Error, StreamsKindAndText) {
  std::ostringstream os;
  os << Error::timeout();
  EXPECT_EQ(os.str(), "Timeout: Request timed out");
}
