/*
 * Shared helpers for the chat answers of the embedding adapters: they pick the input text from a
 * request, split a ranking input into query and documents, format embedding previews and ranking
 * lines with fixed decimals, wrap a string as a one-block answer, and build the services' error.
 * Every number these answers show goes through `fixed`, so previews and scores have stable widths
 * of decimals whatever their size.
 */
#include "adapters/embedding/chat_answers.hpp"

#include <algorithm>
#include <cstdio>

#include "adapters/kit/adapter_support.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kSeparator = "\n---\n";
constexpr std::size_t kPreviewValues = 10;

// Prints `value` with `digits` decimals into a 64-byte stack buffer. When snprintf reports a
// longer length n, it prints again into a string of n+1 bytes and drops the terminating null. A
// negative n (an encoding failure) gives an empty string.
std::string fixed(double value, int digits) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%.*f", digits, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof text) return std::string(text, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');  // a score of 1e300 still prints whole
  std::snprintf(big.data(), big.size(), "%.*f", digits, value);
  big.pop_back();
  return big;
}

}  // namespace

Result<std::string> last_user_text(const CompletionRequest& request) {
  // Searches from the end, so the newest user message wins. Only that message is read: if it holds
  // only non-text blocks, the call fails even when an earlier user message has text.
  auto last_user = std::find_if(request.messages.rbegin(), request.messages.rend(),
                                [](const Message& m) { return m.role == Role::User; });
  if (last_user != request.messages.rend()) {
    for (const ContentBlock& block : last_user->content) {
      if (const auto* text = block.get_if<ContentBlock::Text>()) return text->text;
    }
  }
  return std::unexpected(Error::invalid_request("No user message found"));
}

std::optional<RankingInput> ranking_input(std::string_view input) {
  std::size_t first = input.find(kSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  // For "q\n---\na\r\nb\n---\nx", the query is "q", the second piece "a\r\nb" gives documents "a"
  // and "b", and everything after the second separator is ignored.
  RankingInput out{std::string(input.substr(0, first)), {}};
  std::string_view rest = input.substr(first + kSeparator.size());
  rest = rest.substr(0, rest.find(kSeparator));
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A "\r" is dropped only when a line feed follows it, so a last line without a line feed keeps
    // its carriage return.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.documents.emplace_back(line);
    // A final line feed leaves `rest` empty and ends the loop, so no empty document follows it. An
    // empty line in the middle still yields an empty document.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return out;
}

std::string embedding_preview(const std::vector<float>& embedding) {
  std::string out = "[";
  for (std::size_t i = 0; i < std::min(embedding.size(), kPreviewValues); ++i) {
    if (i > 0) out += ", ";
    out += fixed(embedding[i], 6);
  }
  // An empty vector gives "[]... (0 dimensions)".
  out += "]... (" + std::to_string(embedding.size()) + " dimensions)";
  return out;
}

std::string embedding_answer(const std::vector<std::vector<float>>& embeddings) {
  return embeddings.empty() ? std::string("No embedding generated") : embedding_preview(embeddings.front());
}

std::string ranking_line(std::size_t index, std::string_view text, double score) {
  return std::to_string(index) + ": " + std::string(text) + " (score: " + fixed(score, 4) + ")";
}

CompletionResponse text_answer(std::string model, std::string text) {
  CompletionResponse out = text_response({});
  out.model = std::move(model);
  out.content.push_back(ContentBlock::text(std::move(text)));  // also when empty: no ranked document
  return out;
}

Error service_error(std::string_view prefix, int status, std::string_view body) {
  return Error::server(static_cast<std::uint16_t>(status),
                       std::string(prefix) + status_text(status) + ": " + std::string(body));
}

}  // namespace ombrix
