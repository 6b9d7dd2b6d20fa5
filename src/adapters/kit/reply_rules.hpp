// How a service's replies are read: its error table and its whole-reply reader. Kept apart from
// the calls (service_call.hpp) so that a dialect's conversion code can name its rules without the
// HTTP engine's headers.
#pragma once

#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"

namespace ombrix {

// How a service's replies are read.
struct ReplyRules {
  // The Error of a reply whose status is outside 200..299, from its status and body.
  Error (*error_of)(int status, std::string_view body) = nullptr;
  // A whole 2xx body as the response; an undecodable body is the reader's Error::Json.
  Result<CompletionResponse> (*read_reply)(std::string_view body) = nullptr;
  // An error reply of a stream call whose body cannot be read: the body's Error::Network when
  // set, else Server(status, "Unknown error").
  bool unreadable_error_is_network = false;
};

// A reply reader for ReplyRules: the body read as `Record`, then converted.
template <class Record, auto Convert>
Result<CompletionResponse> read_reply_as(std::string_view body) {
  auto record = json::read<Record>(body);
  if (!record) return std::unexpected(std::move(record).error());
  return Convert(std::move(*record));
}

}  // namespace ombrix
