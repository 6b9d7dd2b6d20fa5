// The frame shared by the services that each speak a wire format of their own (IBM watsonx,
// Databricks, Baseten, Cloudflare Workers AI, Maritaca, DataRobot, Baidu, Alibaba DashScope, Jina,
// Voyage, Stability): how such an adapter is built, where its requests go, how its refused
// replies become Errors, and the short streams replayed from a whole completion. An adapter states
// only its values:
//
//   auto client = make_service_client(config, "Api-Key ");      // scheme word + key, JSON, timeout
//   auto host = required_env("DATABRICKS_HOST");                // Configuration "... not set"
//   auto url = checked_endpoint(host + "/serving-endpoints/" + path_segment(model) + "/invocations");
//   Error e = error_from_reply<DBErrorResponse, db_message>(status, body);   // the status table
//   ReplyRules rules = service_replies<error_of, read_service_reply<DBResponse, convert>>;
//   co_return replay_stream(response, kDataRobotReplay);      // a whole completion as chunks
//
// Every failure that sending again cannot mend (a bad endpoint, an unreadable 2xx body) is kept
// out of Error::Network, so the retrying wrapper does not repeat it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/kit/reply_rules.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// ---------------------------------------------------------------------------------------------
// Construction.

// The adapter's one client: "Authorization: <scheme><key>" when the settings carry a key (none
// without one), "Content-Type: application/json", and the settings' timeout over each whole
// exchange. The organization and the custom headers of the settings are never sent. Fails with
// Configuration "Invalid API key format" (a byte below 32 other than tab, or 127, in the header
// value) or Network (the client cannot be built).
Result<std::shared_ptr<io::HttpClient>> make_service_client(const ProviderConfig& config, std::string_view scheme);

// The variable's value; Configuration "<NAME> environment variable not set" when it is unset or
// not valid UTF-8. An empty value is set.
Result<std::string> required_env(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Endpoints.

// `text` percent-encoded as one path segment; "." and ".." come out as "%2E" and "%2E%2E", so no
// caller text can climb out of the path it is put into.
std::string path_segment(std::string_view text);
// Each "/"-separated part of `text` as a path_segment, the slashes kept: for ids that are paths
// themselves ("@cf/meta/llama-3-8b-instruct").
std::string path_segments(std::string_view text);

// `url` without its trailing "/" characters, so that appending "/path" gives no "//".
std::string_view without_trailing_slashes(std::string_view url);

// Which endpoints a request may go to.
enum class EndpointRule : std::uint8_t {
  // From the caller's settings: "http://" or "https://" and a valid host; else Configuration.
  Setting,
  // Named in a request (a model that is a URL): "https://" and a valid host, or "http://" to this
  // machine; else InvalidRequest. The adapter's key never goes to a host a request names in clear.
  FromRequest,
};

// `url` when it is an endpoint the rule allows; the error names it without query or user-info.
Result<std::string> checked_endpoint(std::string url, EndpointRule rule = EndpointRule::Setting);

// ---------------------------------------------------------------------------------------------
// Replies.

// The status table of a refused reply whose body named its message:
//   401, 403 -> Authentication    404 -> ModelNotFound    429 -> RateLimited (no retry-after)
//   500..599 -> Server(status)    422 -> InvalidRequest when `unprocessable_is_invalid`
//   any other (400 included) -> Other
struct StatusTable {
  bool unprocessable_is_invalid = false;
};
Error status_error(int status, std::string message, StatusTable table = {});

// A refused reply whose body is not the service's error record: Server(status,
// "HTTP <status> <reason phrase>: <body>").
Error unreadable_error_reply(int status, std::string_view body);

// A refused reply: its body read as `Record`, the message taken by `MessageOf(Record&)`, the kind
// by the status table.
template <class Record, auto MessageOf, StatusTable Table = StatusTable{}>
Error error_from_reply(int status, std::string_view body) {
  auto record = json::read<Record>(body);
  if (!record) return unreadable_error_reply(status, body);
  return status_error(status, MessageOf(*record), Table);
}

// A 2xx body that is not the service's reply record: Json "Failed to parse response: <reader's
// text>", then " - <body>" when `body` is given.
Error reply_parse_error(const Error& reader_error, std::optional<std::string_view> body);

// A 2xx body read as `Record` and converted by `Convert(Record)`; an unreadable body is
// reply_parse_error with the body.
template <class Record, auto Convert>
Result<CompletionResponse> read_service_reply(std::string_view body) {
  auto record = json::read<Record>(body);
  if (!record) return std::unexpected(reply_parse_error(record.error(), body));
  return Convert(std::move(*record));
}

// The rules of the request helper (service_call.hpp) for a service of the frame: an error reply
// of a stream whose body cannot be read is that read's Error::Network.
template <Error (*ErrorOf)(int, std::string_view), Result<CompletionResponse> (*Read)(std::string_view)>
inline constexpr ReplyRules service_replies{.error_of = ErrorOf, .read_reply = Read, .unreadable_error_is_network = true};

// A response holding `text` as its one Text block (no block when it is empty), a fresh version-4
// UUID as its id, and `stop` and `usage`. The model is the caller's to set.
CompletionResponse text_response(std::string text, StopReason stop = StopReason::EndTurn, Usage usage = {});

// The local estimate of the services that count no tokens: the bytes of each message's text
// (its Text and TextCached blocks joined), summed, divided by 4. The system prompt and tools are
// not counted.
TokenCountResult estimate_tokens(const TokenCountRequest& request);

// ---------------------------------------------------------------------------------------------
// Streamed replies.

// Text deltas numbered 0, 1, 2, ... in the order they are made (the index counts chunks, it names
// no content block); an empty text makes none.
class CountedText {
 public:
  void push(std::string text, StreamOut& out);

 private:
  std::size_t count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Streams replayed from a whole completion (services without a streaming endpoint).

struct Replay {
  // The first chunk: MessageStart, or ContentBlockStart with index 0.
  StreamEventType opening = StreamEventType::MessageStart;
  // Exactly one ContentBlockDelta: the first block's text when it is a Text block, no delta
  // otherwise. Else one delta per Text block (other blocks skipped).
  bool single_delta = false;
  // The closing MessageStop carries the response's stop reason (else EndTurn) and its usage
  // (else none).
  bool response_stop_reason = false;
  bool response_usage = false;
};

// The chunks of `response` replayed as `shape` says: the opening, the deltas (index 0), a
// MessageStop. Never an error item.
std::vector<Result<StreamChunk>> replay_items(const CompletionResponse& response, Replay shape);
StreamPtr replay_stream(const CompletionResponse& response, Replay shape);

}  // namespace ombrix
