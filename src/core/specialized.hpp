// Records of the ranking, moderation and classification operations (RankingProvider,
// ModerationProvider, ClassificationProvider). Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix {

// Ranks `documents` by relevance to `query`; used for ranking and reranking alike.
struct RankingRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::size_t> top_k;  // how many results to return
  std::optional<std::size_t> max_chunks_per_doc;
  std::optional<bool> return_documents;  // ask for the document texts in the results

  RankingRequest() = default;
  RankingRequest(std::string model, std::string query, std::vector<std::string> documents)
      : model(std::move(model)), query(std::move(query)), documents(std::move(documents)) {}
  friend bool operator==(const RankingRequest&, const RankingRequest&) = default;
};

struct RankedDocument {
  std::size_t index = 0;  // position of the document in the request
  std::optional<std::string> document;
  float score = 0;

  // The document text, "" when the provider did not return it.
  std::string_view document_text() const { return document ? std::string_view(*document) : std::string_view(); }
  friend bool operator==(const RankedDocument&, const RankedDocument&) = default;
};

struct RankingMeta {
  std::optional<std::uint64_t> billed_units;
  std::optional<std::string> api_version;
  friend bool operator==(const RankingMeta&, const RankingMeta&) = default;
};

struct RankingResponse {
  std::vector<RankedDocument> results;
  std::string model;
  std::optional<RankingMeta> meta;
  friend bool operator==(const RankingResponse&, const RankingResponse&) = default;
};

// Content beside the request's text that a moderation service may check.
struct ModerationInput {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ImageUrl {
    std::string url;
    std::optional<std::string> detail;
    friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
  };
  using Variant = std::variant<Text, ImageUrl>;
  Variant value;

  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  friend bool operator==(const ModerationInput&, const ModerationInput&) = default;
};

struct ModerationRequest {
  std::string model;
  std::string input;
  std::optional<std::vector<ModerationInput>> inputs;

  ModerationRequest() = default;
  ModerationRequest(std::string model, std::string input)
      : model(std::move(model)), input(std::move(input)) {}
  friend bool operator==(const ModerationRequest&, const ModerationRequest&) = default;
};

struct ModerationCategoryScores {
  float hate = 0;
  float harassment = 0;
  float self_harm = 0;
  float sexual = 0;
  float violence = 0;
  friend bool operator==(const ModerationCategoryScores&, const ModerationCategoryScores&) = default;
};

struct ModerationResponse {
  bool flagged = false;
  ModerationCategoryScores scores;
  std::string model;
  friend bool operator==(const ModerationResponse&, const ModerationResponse&) = default;
};

struct ClassificationExample {
  std::string text;
  std::string label;
  friend bool operator==(const ClassificationExample&, const ClassificationExample&) = default;
};

struct ClassificationRequest {
  std::string model;
  std::string input;
  std::vector<std::string> labels;
  std::optional<std::vector<ClassificationExample>> examples;
  std::optional<bool> multi_label;  // allow more than one label to apply

  ClassificationRequest() = default;
  ClassificationRequest(std::string model, std::string input, std::vector<std::string> labels)
      : model(std::move(model)), input(std::move(input)), labels(std::move(labels)) {}
  friend bool operator==(const ClassificationRequest&, const ClassificationRequest&) = default;
};

struct ClassificationResult {
  std::string label;
  float confidence = 0;
  friend bool operator==(const ClassificationResult&, const ClassificationResult&) = default;
};

struct ClassificationResponse {
  std::vector<ClassificationResult> results;  // in the provider's order
  std::string model;
  friend bool operator==(const ClassificationResponse&, const ClassificationResponse&) = default;
};

}  // namespace ombrix
