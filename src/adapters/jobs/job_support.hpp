// What the job-and-poll adapters (Replicate, RunPod) share: reading a job record from a reply,
// polling a job's status on the runtime's timer until it settles, and a stream that sends its own
// GET when the consumer first asks for an item.
//
//   auto job = co_await post_for_record<Job>({client_, submit_url, kRules}, json::write(body));
//   auto done = co_await poll_job<Job>({client_, status_url, error_of, poll_}, settle);
//   StreamPtr stream = open_on_first_pull(client_, io::HttpRequest("GET", stream_url), Parser());
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/body_stream.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "json/reader.hpp"

namespace ombrix {

// How long and how often a job is polled. The wait is a timer of the runtime, never a sleeping
// thread, so a call that is dropped (or a runtime that shuts down) stops polling at once.
struct PollSettings {
  std::chrono::milliseconds interval = std::chrono::milliseconds(500);
  std::chrono::milliseconds max_wait = std::chrono::seconds(300);
  // The monotonic clock the wait is measured on (tests give their own).
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
};

// How a job service frames a chat as one prompt: a turn is its role's head, its text, then `tail`.
struct PromptTemplate {
  std::array<std::string_view, 3> heads;  // by Role: System, User, Assistant
  std::string_view tail;
};

// The system prompt (a System turn) and every message (its texts joined with "\n") as turns,
// then the Assistant head that the answer follows.
inline std::string template_prompt(const CompletionRequest& request, const PromptTemplate& shape) {
  auto head = [&shape](Role role) { return shape.heads[static_cast<std::size_t>(role)]; };
  std::string prompt;
  if (request.system) prompt.append(head(Role::System)).append(*request.system).append(shape.tail);
  for (const Message& message : request.messages) {
    prompt.append(head(message.role)).append(join_texts(message.content, "\n")).append(shape.tail);
  }
  prompt.append(head(Role::Assistant));
  return prompt;
}

// A 2xx body read as `Record`; an undecodable one is Json "Failed to parse response: <reader's
// text> - <body>".
template <class Record>
Result<Record> read_record(std::string_view body) {
  auto record = json::read<Record>(body);
  if (!record) return std::unexpected(reply_parse_error(record.error(), body));
  return record;
}

// `body` posted as JSON, the 2xx reply read as `Record`; another status is the rules' error.
template <class Record>
asio::awaitable<Result<Record>> post_for_record(JsonPost post, std::string body) {
  auto reply = co_await post_json(std::move(post), std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return read_record<Record>(reply->body);
}

// Where a job's status is read.
struct JobPoll {
  JobPoll(std::shared_ptr<io::HttpClient> client, std::string url, Error (*error_of)(int, std::string_view),
          PollSettings settings)
      : client(std::move(client)), url(std::move(url)), error_of(error_of), settings(settings) {}

  std::shared_ptr<io::HttpClient> client;
  std::string url;
  Error (*error_of)(int status, std::string_view body);
  PollSettings settings;
};

// GET of the job's status, the 2xx reply read as `Job`.
template <class Job>
asio::awaitable<Result<Job>> get_job(JobPoll poll) {
  auto reply = co_await poll.client->send(io::HttpRequest("GET", poll.url));
  if (!reply) co_return std::unexpected(send_error(reply.error(), poll.url));
  if (!is_success(reply->status)) co_return std::unexpected(poll.error_of(reply->status, reply->body));
  co_return read_record<Job>(reply->body);
}

// What a status record says: the call's result once the job has settled, nothing while it runs.
template <class Job>
using Settle = std::optional<Result<Job>> (*)(Job& job);

// Polls the job until `settle` gives a result: a status request at once, then one every
// interval. Before each request the wait so far is compared with the maximum: past it, the
// result is Error::Timeout. Failed requests end the wait with their error.
template <class Job>
asio::awaitable<Result<Job>> poll_job(JobPoll poll, Settle<Job> settle) {
  const auto start = poll.settings.now();
  for (;;) {
    if (poll.settings.now() - start > poll.settings.max_wait) co_return std::unexpected(Error::timeout());
    auto job = co_await get_job<Job>(poll);
    if (!job) co_return std::unexpected(std::move(job).error());
    if (auto settled = settle(*job)) co_return std::move(*settled);
    co_await io::sleep_for(poll.settings.interval);
  }
}

// A stream that sends `request` when the consumer first asks for an item, not before. A request
// that cannot be sent is one Network item, a status of 400 or above one Server(status, "Stream
// request failed") item; a reply below 400 is read through `parser` (body_stream.hpp).
template <class Parser>
class FirstPullStream final : public ChunkStream {
 public:
  FirstPullStream(std::shared_ptr<io::HttpClient> client, io::HttpRequest request, Parser parser)
      : client_(std::move(client)), request_(std::move(request)), parser_(std::move(parser)) {}

  asio::awaitable<std::optional<Result<StreamChunk>>> next() override {
    if (!body_) {
      if (!parser_) co_return std::nullopt;
      Parser parser = std::move(*parser_);
      parser_.reset();
      auto reply = co_await client_->send_streaming(request_);
      if (!reply) co_return Result<StreamChunk>(std::unexpected(send_error(reply.error(), request_.url)));
      if (reply->status >= 400) {
        co_return Result<StreamChunk>(
            std::unexpected(Error::server(static_cast<std::uint16_t>(reply->status), "Stream request failed")));
      }
      auto body = make_body_stream(std::move(*reply), request_.url, std::move(parser));
      std::lock_guard lock(cancel_mutex_);
      if (cancelled_) co_return std::nullopt;  // the reply is dropped unread: its transfer ends
      body_ = std::move(body);
    }
    co_return co_await body_->next();
  }

  std::optional<Result<StreamChunk>> next_ready() override { return body_ ? body_->next_ready() : std::nullopt; }

  void cancel() override {
    std::lock_guard lock(cancel_mutex_);
    cancelled_ = true;
    if (body_) body_->cancel();
  }

 private:
  std::shared_ptr<io::HttpClient> client_;
  io::HttpRequest request_;
  std::optional<Parser> parser_;
  StreamPtr body_;
  // body_ is set by next() while cancel() may run on another thread.
  std::mutex cancel_mutex_;
  bool cancelled_ = false;
};

template <class Parser>
StreamPtr open_on_first_pull(std::shared_ptr<io::HttpClient> client, io::HttpRequest request, Parser parser) {
  return std::make_unique<FirstPullStream<Parser>>(std::move(client), std::move(request), std::move(parser));
}

}  // namespace ombrix
