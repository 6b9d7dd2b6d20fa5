/*
 * Sends completions to Bedrock through either the Converse or the InvokeModel operation, each in a
 * whole-body form and a streamed form. The builder fixes the region, timeout and per-model
 * overrides. It reads and parses the endpoint setting once and hands the provider either the
 * address or its error. For each call, prepare checks the region and endpoint, fetches credentials
 * from the chain, signs a POST and adds content headers. exchange and open then send it, turn
 * failures and non-2xx replies into errors with credential values blanked out, and either return
 * the body or wrap the streaming body with a parser.
 */
#include "adapters/bedrock/bedrock.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "adapters/bedrock/bedrock_converse.hpp"
#include "adapters/bedrock/bedrock_stream.hpp"
#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/body_stream.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "cloud/aws/credentials.hpp"
#include "cloud/aws/region.hpp"
#include "cloud/aws/sigv4.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "util/env.hpp"

namespace ombrix {

// Describes one operation: the prefix of its error texts, the last path segment, and whether the
// reply is an event stream.
struct BedrockProvider::Operation {
  std::string_view prefix;  // of every error text
  std::string_view path;    // after "/model/<id>/"
  bool streamed;
};

// Pairs the signed request with the credentials that signed it, so refusal can scrub those values
// from the service's message.
struct BedrockProvider::SignedCall {
  io::HttpRequest request;
  aws::Credentials credentials;  // to keep them out of error texts
};

namespace {

using Operation = BedrockProvider::Operation;
using SignedCall = BedrockProvider::SignedCall;

// The four operations; the stream variants differ in their path and Accept headers, and in the
// parser handed to open.
constexpr Operation kConverse{"Bedrock Converse error: ", "converse", false};
constexpr Operation kConverseStream{"Bedrock ConverseStream error: ", "converse-stream", true};
constexpr Operation kInvokeModel{"Bedrock InvokeModel error: ", "invoke", false};
constexpr Operation kInvokeModelStream{"Bedrock InvokeModel stream error: ", "invoke-with-response-stream", true};

constexpr std::string_view kSigningName = "bedrock";
// Matched as substrings of the lowercased model id; any hit routes the model to InvokeModel unless
// an override says otherwise.
constexpr std::array<std::string_view, 4> kInvokeModelMarks{"qwen2.5", "qwen2-5", "qwen2-vl", "titan-embed"};

// Returned as is by supported_models; requires_invoke_model does not consult this list.
constexpr std::array<std::string_view, 45> kSupportedModels{
    "anthropic.claude-opus-4-5-20251101-v1:0",    "anthropic.claude-sonnet-4-5-20250929-v1:0",
    "anthropic.claude-haiku-4-5-20251015-v1:0",   "anthropic.claude-opus-4-20250514-v1:0",
    "anthropic.claude-sonnet-4-20250514-v1:0",    "anthropic.claude-3-5-sonnet-20241022-v2:0",
    "anthropic.claude-3-5-haiku-20241022-v1:0",   "anthropic.claude-3-opus-20240229-v1:0",
    "anthropic.claude-3-sonnet-20240229-v1:0",    "anthropic.claude-3-haiku-20240307-v1:0",
    "amazon.nova-pro-2-v1:0",                     "amazon.nova-lite-2-v1:0",
    "amazon.nova-pro-v1:0",                       "amazon.nova-lite-v1:0",
    "amazon.nova-micro-v1:0",                     "us.amazon.nova-micro-v1:0",
    "eu.amazon.nova-micro-v1:0",                  "apac.amazon.nova-micro-v1:0",
    "us.anthropic.claude-3-5-sonnet-20241022-v2:0", "eu.anthropic.claude-3-5-sonnet-20241022-v2:0",
    "meta.llama4-maverick-17b-instruct-v1:0",     "meta.llama4-scout-17b-instruct-v1:0",
    "meta.llama3-3-70b-instruct-v1:0",            "meta.llama3-2-90b-instruct-v1:0",
    "meta.llama3-2-11b-instruct-v1:0",            "meta.llama3-2-3b-instruct-v1:0",
    "meta.llama3-2-1b-instruct-v1:0",             "meta.llama3-1-405b-instruct-v1:0",
    "meta.llama3-1-70b-instruct-v1:0",            "meta.llama3-1-8b-instruct-v1:0",
    "mistral.mistral-large-2411-v1:0",            "mistral.mistral-small-2409-v1:0",
    "mistral.mixtral-8x7b-instruct-v0:1",         "cohere.command-r-plus-v1:0",
    "cohere.command-r-v1:0",                      "ai21.jamba-1-5-large-v1:0",
    "ai21.jamba-1-5-mini-v1:0",                   "amazon.titan-text-express-v1",
    "amazon.titan-text-lite-v1",                  "deepseek.deepseek-r1-v1:0",
    "deepseek.deepseek-v3-v1:0",                  "qwen.qwen2-5-72b-instruct-v1:0",
    "qwen.qwen2-5-32b-instruct-v1:0",             "qwen.qwen2-5-14b-instruct-v1:0",
    "qwen.qwen2-5-7b-instruct-v1:0"};

// The parts of a parsed endpoint that prepare needs: the origin for the URL, the Host header
// value, and the path prefix.
struct Endpoint {
  std::string origin;  // "https://host[:port]"
  std::string host;    // the Host header: without a default port
  std::string path;    // "" or "/prefix"
};

// An endpoint setting: http(s), a valid host, no user-info, query or fragment.
Result<Endpoint> parse_endpoint(std::string_view url) {
  // The error text shows the URL only after io::redact_url has been applied to it.
  auto refuse = [&](std::string_view why) {
    return std::unexpected(Error::configuration("invalid endpoint URL " + io::redact_url(url) + ": " + std::string(why)));
  };
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return refuse("no scheme");
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return refuse("not http or https");
  std::string_view rest = url.substr(scheme_end + 3);
  // A query or fragment is refused anywhere after the scheme, including inside the path.
  if (rest.find_first_of("?#") != std::string_view::npos) return refuse("a query or fragment");
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return refuse("user-info");
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host is taken up to its closing bracket, so "[::1]:8080" gives the host
  // "[::1]" and the port ":8080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse("an unclosed IPv6 literal");
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  // validate_host is applied only to hosts that are not bracketed literals.
  if (!host.starts_with('[')) {
    if (auto ok = io::validate_host(host); !ok) return refuse(ok.error());
  }
  // A port must be a colon followed by one or more digits: ":8080" passes, while ":" and ":8a" are
  // refused.
  if (!port.empty() && (port.size() < 2 || port.front() != ':' ||
                        !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return refuse("a bad port");
  const bool default_port = (scheme == "https" && port == ":443") || (scheme == "http" && port == ":80");
  Endpoint endpoint{std::string(scheme) + "://" + std::string(authority),
                    std::string(host) + (default_port ? "" : std::string(port)),
                    std::string(rest.substr(authority.size()))};
  while (endpoint.path.ends_with('/')) endpoint.path.pop_back();
  return endpoint;
}

// The base address from the settings (read once, when the provider is built).
std::string endpoint_setting(const std::string& region) {
  // The regional address is used when neither endpoint variable is set or both are empty.
  std::string fallback = "https://bedrock-runtime." + region + ".amazonaws.com";
  // The service-specific variable is checked first, and the first non-empty value wins.
  for (std::string_view variable : {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "AWS_ENDPOINT_URL"}) {
    if (auto value = io::env_get(variable); value && !value->empty()) {
      fallback = *value;
      break;
    }
  }
  // The address chosen above is passed to service_base_url as the default for the "bedrock"
  // setting.
  return io::service_base_url("bedrock", fallback);
}

// Only ASCII letters are lowered; other bytes pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The service's message with any credential value blanked out.
std::string without_secrets(std::string text, const aws::Credentials& credentials) {
  // Checks the secret key, the key id and the session token if there is one. Absent or empty
  // values are skipped, since an empty string would match at every position.
  for (const std::string* secret : {&credentials.secret_access_key, &credentials.access_key_id,
                                    credentials.session_token ? &*credentials.session_token : nullptr}) {
    if (!secret || secret->empty()) continue;
    // Each search resumes where the "***" was put in, and every occurrence is replaced.
    for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at))
      text.replace(at, secret->size(), "***");
  }
  return text;
}

// The error type comes from the x-amzn-ErrorType header or the body, and the message is scrubbed
// of the signing credentials.
Error refusal(Operation operation, int status, const io::Headers& headers, std::string_view body,
              const aws::Credentials& credentials) {
  return bedrock_service_error(operation.prefix, status,
                               service_error_type(io::find_header(headers, "x-amzn-ErrorType"), body),
                               without_secrets(service_error_message(body), credentials));
}

// Transport failures become Network errors with one of three categories, followed by send_error's
// text for the URL.
Error exchange_error(Operation operation, const io::HttpError& error, std::string_view url) {
  std::string_view category = error.kind == io::HttpError::Kind::Timeout          ? "request has timed out"
                              : error.kind == io::HttpError::Kind::InvalidRequest ? "failed to construct request"
                                                                                  : "dispatch failure";
  return Error::network(std::string(operation.prefix) + std::string(category) + " (" +
                        send_error(error, url).message() + ")");
}

Error construction_error(Operation operation, std::string why) {
  return Error::configuration(std::string(operation.prefix) + "failed to construct request: " + why);
}

}  // namespace

// The builder methods take `this` as an rvalue so they chain on a temporary; each one moves the
// builder on to the next.
BedrockBuilder BedrockBuilder::region(std::string region) && {
  config_.region = std::move(region);
  return std::move(*this);
}

BedrockBuilder BedrockBuilder::timeout(std::chrono::milliseconds timeout) && {
  config_.timeout = timeout;
  return std::move(*this);
}

BedrockBuilder BedrockBuilder::invoke_model_override(std::string model, bool invoke_model) && {
  config_.invoke_model_overrides[std::move(model)] = invoke_model;
  return std::move(*this);
}

// Only a failure to create the HTTP client fails the build. An unparseable endpoint is stored as
// an error, so the build succeeds and every later call fails with a Configuration error instead.
Result<std::shared_ptr<BedrockProvider>> BedrockBuilder::build() && {
  auto client = make_http_client({}, config_.timeout);
  if (!client) return std::unexpected(client.error());
  Result<std::string> endpoint = endpoint_setting(config_.region);
  if (auto parsed = parse_endpoint(*endpoint); !parsed) endpoint = std::unexpected(parsed.error());
  return std::shared_ptr<BedrockProvider>(new BedrockProvider(std::move(config_), std::move(endpoint), std::move(*client)));
}

Result<std::shared_ptr<BedrockProvider>> BedrockProvider::from_env(std::string region) {
  return builder().region(std::move(region)).build();
}

Result<std::shared_ptr<BedrockProvider>> BedrockProvider::from_env_region() {
  return from_env(aws::region_from_env());
}

// The credential chain is created here, but credentials are fetched anew for each call in prepare.
BedrockProvider::BedrockProvider(BedrockConfig config, Result<std::string> endpoint,
                                 std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      endpoint_(std::move(endpoint)),
      client_(std::move(client)),
      credentials_(aws::CredentialChain::create()) {}

// An override is looked up by the exact model string before any lowercasing. Otherwise the match
// is case-insensitive, so "Qwen.Qwen2-5-7B" lowers to text containing "qwen2-5" and goes to
// InvokeModel.
bool BedrockProvider::requires_invoke_model(std::string_view model) const {
  if (auto it = config_.invoke_model_overrides.find(std::string(model)); it != config_.invoke_model_overrides.end())
    return it->second;
  const std::string id = lower_ascii(model);
  return std::any_of(kInvokeModelMarks.begin(), kInvokeModelMarks.end(),
                     [&](std::string_view mark) { return id.find(mark) != std::string::npos; });
}

std::optional<std::vector<std::string>> BedrockProvider::supported_models() const {
  return std::vector<std::string>(kSupportedModels.begin(), kSupportedModels.end());
}

// Checks run in a fixed order: first the region, then the stored endpoint, then credentials. The
// first failure becomes a Configuration error carrying the operation's prefix.
asio::awaitable<Result<SignedCall>> BedrockProvider::prepare(Operation operation,
                                                                               std::string model, std::string body) {
  if (auto ok = aws::validate_region(config_.region); !ok) co_return std::unexpected(construction_error(operation, ok.error()));
  if (!endpoint_) co_return std::unexpected(construction_error(operation, endpoint_.error().message()));
  // This parse succeeds, because build replaced an unparseable endpoint with its error and the
  // check above returned on that error.
  auto endpoint = parse_endpoint(*endpoint_);
  auto credentials = co_await credentials_->credentials();
  if (!credentials) co_return std::unexpected(construction_error(operation, credentials.error()));

  // For example, the endpoint path "/v1" and the operation "converse" give "/v1/model/<model as
  // encoded by path_segment>/converse", with an empty query.
  aws::SignableRequest signable{"POST", endpoint->path + "/model/" + path_segment(model) + "/" +
                                            std::string(operation.path),
                                "", {{"Host", endpoint->host}}, std::move(body)};
  // Signing uses the current time and sees only the Host header and the body. Content-Type and
  // Accept are added afterwards, so they are not among the headers given to sign.
  aws::sign(signable, *credentials, {config_.region, std::string(kSigningName)}, std::chrono::system_clock::now());
  io::Headers headers(signable.headers.begin(), signable.headers.end());
  headers.emplace_back("Content-Type", "application/json");
  if (operation.streamed) {
    headers.emplace_back("Accept", "application/vnd.amazon.eventstream");
    // InvokeModel's own content types travel in Bedrock headers when the reply is an event stream.
    if (operation.path == kInvokeModelStream.path) headers.emplace_back("X-Amzn-Bedrock-Accept", "application/json");
  } else {
    headers.emplace_back("Accept", "application/json");
  }
  // The final URL is the endpoint origin followed by the signed path.
  co_return SignedCall{io::HttpRequest("POST", endpoint->origin + signable.path, std::move(headers),
                                       std::move(signable.body)),
                       std::move(*credentials)};
}

namespace {

// The 2xx reply of a whole-body operation.
asio::awaitable<Result<io::HttpResponse>> exchange(std::shared_ptr<io::HttpClient> client, Operation operation,
                                                   Result<SignedCall> call) {
  // Taking prepare's result lets a preparation error pass through unchanged. The URL is copied
  // before the request is moved, so later errors can still name it.
  if (!call) co_return std::unexpected(std::move(call).error());
  std::string url = call->request.url;
  auto reply = co_await client->send(std::move(call->request));
  if (!reply) co_return std::unexpected(exchange_error(operation, reply.error(), url));
  // A non-2xx reply becomes a refusal built from its headers and body, scrubbed with the signing
  // credentials.
  if (!is_success(reply->status))
    co_return std::unexpected(refusal(operation, reply->status, reply->headers, reply->body, call->credentials));
  co_return std::move(*reply);
}

// The opened stream of a streamed operation, read by `parser`.
template <class Parser>
asio::awaitable<Result<StreamPtr>> open(std::shared_ptr<io::HttpClient> client, Operation operation,
                                        Result<SignedCall> call, Parser parser) {
  if (!call) co_return std::unexpected(std::move(call).error());
  std::string url = call->request.url;
  // A non-2xx streaming reply is read in full so that its body can supply the error type and
  // message.
  auto reply = co_await client->send_streaming(std::move(call->request));
  if (!reply) co_return std::unexpected(exchange_error(operation, reply.error(), url));
  if (!is_success(reply->status)) {
    auto body = co_await reply->body.read_all();
    // A failure while reading the error body is reported like a transport failure.
    if (!body) co_return std::unexpected(exchange_error(operation, body.error(), url));
    co_return std::unexpected(refusal(operation, reply->status, reply->headers, *body, call->credentials));
  }
  // On a 2xx reply, the body stream, its URL and the parser are handed to make_body_stream.
  co_return make_body_stream(std::move(*reply), std::move(url), std::move(parser));
}

}  // namespace

// Models routed to InvokeModel skip the Converse path entirely; otherwise a failure to build the
// messages ends the call before any signing.
asio::awaitable<Result<CompletionResponse>> BedrockProvider::complete(CompletionRequest request) {
  if (requires_invoke_model(request.model)) co_return co_await complete_with_invoke_model(std::move(request));
  auto messages = build_converse_messages(request.messages);
  if (!messages) co_return std::unexpected(std::move(messages).error());
  BRConverseRequest wire{std::move(*messages), build_system_content(request), build_inference_config(request),
                         build_tool_config(request)};
  auto reply = co_await exchange(client_, kConverse,
                                                  co_await prepare(kConverse, request.model, json::write(wire)));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto record = json::read<BRConverseResponse>(reply->body);
  if (!record) co_return std::unexpected(std::move(record).error());
  // The response reports the model id exactly as the request gave it.
  co_return convert_converse_response(std::move(*record), std::move(request.model));
}

asio::awaitable<Result<CompletionResponse>> BedrockProvider::complete_with_invoke_model(CompletionRequest request) {
  // The InvokeModel path sends the body built by build_qwen_request, and its errors are returned
  // before any signing.
  auto body = build_qwen_request(request);
  if (!body) co_return std::unexpected(std::move(body).error());
  auto reply = co_await exchange(client_, kInvokeModel,
                                                  co_await prepare(kInvokeModel, request.model, std::move(*body)));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return parse_qwen_response(reply->body, std::move(request.model));
}

asio::awaitable<Result<StreamPtr>> BedrockProvider::complete_stream(CompletionRequest request) {
  // Routing follows the same model test as complete, so one model always uses one operation in
  // both forms.
  if (requires_invoke_model(request.model)) co_return co_await complete_stream_with_invoke_model(std::move(request));
  auto messages = build_converse_messages(request.messages);
  if (!messages) co_return std::unexpected(std::move(messages).error());
  BRConverseRequest wire{std::move(*messages), build_system_content(request), build_inference_config(request),
                         build_tool_config(request)};
  co_return co_await open(client_, kConverseStream,
                                           co_await prepare(kConverseStream, request.model, json::write(wire)),
                                           ConverseStreamParser());
}

asio::awaitable<Result<StreamPtr>> BedrockProvider::complete_stream_with_invoke_model(CompletionRequest request) {
  auto body = build_qwen_request(request);
  if (!body) co_return std::unexpected(std::move(body).error());
  // The InvokeModel stream is read by QwenStreamParser, and the Converse stream by
  // ConverseStreamParser.
  co_return co_await open(client_, kInvokeModelStream,
                                           co_await prepare(kInvokeModelStream, request.model, std::move(*body)),
                                           QwenStreamParser());
}

}  // namespace ombrix
