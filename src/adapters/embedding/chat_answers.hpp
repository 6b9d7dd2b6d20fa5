// What the Jina and Voyage adapters share: they answer chat requests from embedding and ranking
// services. The last user message is the input, the model picks the service, and the answer is one
// text block: a short preview of the embedding, or one line per ranked document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

// The first Text block of the last user message; InvalidRequest "No user message found" when
// there is no user message or the last one holds no Text block.
Result<std::string> last_user_text(const CompletionRequest& request);

// "query\n---\nline\nline": the query and the documents of a ranking input, the documents being
// the lines of the second piece (a "\r" before a line feed dropped, no document after a final
// line feed). None when the input holds no separator.
struct RankingInput {
  std::string query;
  std::vector<std::string> documents;
};
std::optional<RankingInput> ranking_input(std::string_view input);

// "[0.100000, -0.250000, 3.000000]... (3 dimensions)": at most the first ten values, then the
// full length. The first embedding of `embeddings`, or "No embedding generated" when there is none.
std::string embedding_preview(const std::vector<float>& embedding);
std::string embedding_answer(const std::vector<std::vector<float>>& embeddings);

// "2: some text (score: 0.8731)".
std::string ranking_line(std::size_t index, std::string_view text, double score);
// One ranking line per result, in the reply's order, joined with "\n"; `text_of` gives a
// result's document text.
template <class R, class TextOf>
std::string ranking_answer(const std::vector<R>& results, TextOf text_of) {
  std::string out;
  for (const R& r : results) {
    if (&r != &results.front()) out += '\n';
    out += ranking_line(r.index, text_of(r), r.relevance_score);
  }
  return out;
}

// The embeddings reply both services send: {"data":[{"embedding":[...]}]}. `Names` gives the two
// record names a decoding error shows, so each service's errors keep its own names.
template <class Names>
struct EmbeddingReply {
  struct Entry {
    std::vector<float> embedding;
    static constexpr std::string_view json_name = Names::entry;
    static constexpr auto json_fields() { return std::tuple{json::field("embedding", &Entry::embedding)}; }
  };
  std::vector<Entry> data;
  static constexpr std::string_view json_name = Names::reply;
  static constexpr auto json_fields() { return std::tuple{json::field("data", &EmbeddingReply::data)}; }
};

// One vector per entry of the reply, in order.
template <class Names>
std::vector<std::vector<float>> embedding_vectors(EmbeddingReply<Names>&& reply) {
  std::vector<std::vector<float>> out;
  out.reserve(reply.data.size());
  for (auto& entry : reply.data) out.push_back(std::move(entry.embedding));
  return out;
}

// A successful answer: a fresh id, `model`, one Text block, EndTurn, no usage.
CompletionResponse text_answer(std::string model, std::string text);

// The answer of an embedding-and-ranking service to `input`: when `ranks` and the input holds a
// ranking, `service.rerank` and one line per result (`text_of` gives a result's document text);
// else `service.embed` of the input and its preview.
template <class Service, class TextOf>
asio::awaitable<Result<CompletionResponse>> embed_or_rank(Service& service, std::string model, std::string input,
                                                          bool ranks, TextOf text_of) {
  std::string answer;
  if (auto ranking = ranks ? ranking_input(input) : std::nullopt) {
    auto results = co_await service.rerank(model, std::move(ranking->query), std::move(ranking->documents), std::nullopt);
    if (!results) co_return std::unexpected(std::move(results).error());
    answer = ranking_answer(*results, text_of);
  } else {
    std::vector<std::string> texts{std::move(input)};
    auto embeddings = co_await service.embed(model, std::move(texts));
    if (!embeddings) co_return std::unexpected(std::move(embeddings).error());
    answer = embedding_answer(*embeddings);
  }
  co_return text_answer(std::move(model), std::move(answer));
}

// How the answer is replayed as a stream: ContentBlockStart (index 0), a delta per Text block,
// MessageStop with EndTurn and no usage.
inline constexpr Replay kAnswerReplay{.opening = StreamEventType::ContentBlockStart};

// A finished answer (or its failure) as that stream.
inline Result<StreamPtr> replayed_answer(Result<CompletionResponse> answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  return replay_stream(*answer, kAnswerReplay);
}

// Server(status, "<prefix><status> <reason>: <body>"): these services' one error kind.
Error service_error(std::string_view prefix, int status, std::string_view body);

// `record` posted as JSON to `url` (a setting: checked first); a 2xx body read as `Reply` (an
// undecodable body is Error::Json), any other status given to `error_of`.
template <class Reply, class Record>
asio::awaitable<Result<Reply>> post_record(std::shared_ptr<io::HttpClient> client, std::string url,
                                           Error (*error_of)(int, std::string_view), Record record) {
  auto endpoint = checked_endpoint(std::move(url));
  if (!endpoint) co_return std::unexpected(std::move(endpoint).error());
  auto reply = co_await post_json(JsonPost(std::move(client), std::move(*endpoint), ReplyRules{.error_of = error_of}),
                                  json::write(record));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto read = json::read<Reply>(reply->body);
  if (!read) co_return std::unexpected(reply_parse_error(read.error(), std::nullopt));
  co_return std::move(*read);
}

}  // namespace ombrix
