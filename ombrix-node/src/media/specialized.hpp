// Ranking, reranking, moderation and classification: the request classes, the ranked-entry
// classes, and the plain result objects.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/specialized.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Ranking and reranking requests share one record; only the name of the count differs.
struct RankingRecord {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::uint32_t> top;
};

struct RankedRecord {
  std::uint32_t index = 0;
  std::string document;
  double score = 0;
};

struct ModerationRecord {
  std::string model;
  std::string text;
};

struct ClassificationRecord {
  std::string model;
  std::string text;
  std::vector<std::string> labels;
};

struct JsRankingRequest : ValueClass<JsRankingRequest, RankingRecord> {
  static constexpr ClassInfo info = class_info("JsRankingRequest", "ombrix_node::specialized::JsRankingRequest");
  static void members(ClassBuilder<JsRankingRequest>& c);
};

struct JsRerankingRequest : ValueClass<JsRerankingRequest, RankingRecord> {
  static constexpr ClassInfo info = class_info("JsRerankingRequest", "ombrix_node::specialized::JsRerankingRequest");
  static void members(ClassBuilder<JsRerankingRequest>& c);
};

struct JsRankedDocument : ValueClass<JsRankedDocument, RankedRecord> {
  static constexpr ClassInfo info = class_info("JsRankedDocument", "ombrix_node::specialized::JsRankedDocument");
  static void members(ClassBuilder<JsRankedDocument>& c);
};

struct JsRerankedResult : ValueClass<JsRerankedResult, RankedRecord> {
  static constexpr ClassInfo info = class_info("JsRerankedResult", "ombrix_node::specialized::JsRerankedResult");
  static void members(ClassBuilder<JsRerankedResult>& c);
};

struct JsModerationRequest : ValueClass<JsModerationRequest, ModerationRecord> {
  static constexpr ClassInfo info = class_info("JsModerationRequest", "ombrix_node::specialized::JsModerationRequest");
  static void members(ClassBuilder<JsModerationRequest>& c);
};

struct JsClassificationRequest : ValueClass<JsClassificationRequest, ClassificationRecord> {
  static constexpr ClassInfo info =
      class_info("JsClassificationRequest", "ombrix_node::specialized::JsClassificationRequest");
  static void members(ClassBuilder<JsClassificationRequest>& c);
};

// The core requests of the client's calls. Ranking always asks for the document texts.
ombrix::RankingRequest core_ranking_request(const RankingRecord& request);
ombrix::ModerationRequest core_moderation_request(const ModerationRecord& request);
ombrix::ClassificationRequest core_classification_request(const ClassificationRecord& request);

// The plain result objects: { results: JsRankedDocument[] } (JsRerankedResult[] for
// reranking), { flagged, scores: {eleven numbers} }, { results: [{ label, confidence }] }.
napi_value ranking_to_js(napi_env env, ombrix::RankingResponse response);
napi_value reranking_to_js(napi_env env, ombrix::RankingResponse response);
napi_value moderation_to_js(napi_env env, ombrix::ModerationResponse response);
napi_value classification_to_js(napi_env env, ombrix::ClassificationResponse response);

}  // namespace ombrix_node
