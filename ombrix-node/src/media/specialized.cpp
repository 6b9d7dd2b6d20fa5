/*
 * Exposes ranking, reranking, moderation and classification to JavaScript. Ranking and reranking
 * requests share RankingRecord and one member builder, ranking_members, and differ only in the
 * names of the result-count property and its with-method. Likewise, JsRankedDocument and
 * JsRerankedResult share RankedRecord and ranked_members, and differ only in the score's name. The
 * core_* functions turn records into core requests. The *_to_js functions build plain result
 * objects from core responses, wrapping ranking results as instances of the matching class.
 */
#include "media/specialized.hpp"

#include <utility>

#include "napi/fields.hpp"

namespace ombrix_node {
namespace {

template <typename Self>
void ranking_members(ClassBuilder<Self>& c, const char* top, const char* with_top) {
  using R = RankingRecord;
  // All three arguments are required, in the order model, query, documents. top starts absent,
  // which leaves the core request's own count in place.
  c.constructor([](CallContext& ctx) {
    R r;
    r.model = argument<std::string>(ctx, 0);
    r.query = argument<std::string>(ctx, 1);
    r.documents = argument<std::vector<std::string>>(ctx, 2);
    return r;
  });
  field(c, "model", &R::model);
  field(c, "query", &R::query);
  field(c, "documents", &R::documents);
  field(c, top, &R::top);
  with_field(c, with_top, &R::top);
}

template <typename Self>
void ranked_members(ClassBuilder<Self>& c, const char* score) {
  using R = RankedRecord;
  // Arguments are read in the order index, document, score; the braces would keep that order
  // anyway, because list-initialization evaluates left to right.
  c.constructor([](CallContext& ctx) {
    auto index = argument<std::uint32_t>(ctx, 0);
    auto document = argument<std::string>(ctx, 1);
    return R{index, std::move(document), argument<double>(ctx, 2)};
  });
  field(c, "index", &R::index);
  field(c, "document", &R::document);
  field(c, score, &R::score);
}

// Shared by ranking_to_js and reranking_to_js. Class picks which wrapper each result becomes, so
// the score lands under score or relevanceScore. Each document text is copied into the record.
template <typename Class>
napi_value ranked_to_js(napi_env env, const ombrix::RankingResponse& response) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "results", js_array(env, response.results, [](napi_env env, const ombrix::RankedDocument& d) {
                    // A machine-word index keeps its low 32 bits.
                    return Class::to_js(env, RankedRecord{static_cast<std::uint32_t>(d.index), std::string(d.document_text()),
                                                          static_cast<double>(d.score)});
                  }));
  return out;
}

}  // namespace

void JsRankingRequest::members(ClassBuilder<JsRankingRequest>& c) { ranking_members(c, "topK", "withTopK"); }
void JsRerankingRequest::members(ClassBuilder<JsRerankingRequest>& c) { ranking_members(c, "topN", "withTopN"); }
void JsRankedDocument::members(ClassBuilder<JsRankedDocument>& c) { ranked_members(c, "score"); }
void JsRerankedResult::members(ClassBuilder<JsRerankedResult>& c) { ranked_members(c, "relevanceScore"); }

void JsModerationRequest::members(ClassBuilder<JsModerationRequest>& c) {
  using M = ModerationRecord;
  c.constructor([](CallContext& ctx) {
    auto model = argument<std::string>(ctx, 0);
    return M{std::move(model), argument<std::string>(ctx, 1)};
  });
  field(c, "model", &M::model);
  field(c, "text", &M::text);
}

void JsClassificationRequest::members(ClassBuilder<JsClassificationRequest>& c) {
  using C = ClassificationRecord;
  c.constructor([](CallContext& ctx) {
    auto model = argument<std::string>(ctx, 0);
    auto text = argument<std::string>(ctx, 1);
    return C{std::move(model), std::move(text), argument<std::vector<std::string>>(ctx, 2)};
  });
  field(c, "model", &C::model);
  field(c, "text", &C::text);
  field(c, "labels", &C::labels);
}

ombrix::RankingRequest core_ranking_request(const RankingRecord& request) {
  ombrix::RankingRequest out(request.model, request.query, request.documents);
  // An absent top leaves top_k at whatever the core constructor set; a top of 0 is forwarded as 0.
  if (request.top) out.top_k = *request.top;
  // Always set, because ranked_to_js reads every result's document text.
  out.return_documents = true;
  return out;
}

ombrix::ModerationRequest core_moderation_request(const ModerationRecord& request) {
  return ombrix::ModerationRequest(request.model, request.text);
}

ombrix::ClassificationRequest core_classification_request(const ClassificationRecord& request) {
  return ombrix::ClassificationRequest(request.model, request.text, request.labels);
}

napi_value ranking_to_js(napi_env env, ombrix::RankingResponse response) {
  return ranked_to_js<JsRankedDocument>(env, response);
}

napi_value reranking_to_js(napi_env env, ombrix::RankingResponse response) {
  return ranked_to_js<JsRerankedResult>(env, response);
}

napi_value moderation_to_js(napi_env env, ombrix::ModerationResponse response) {
  const auto& s = response.scores;
  // The core keeps no sub-category scores: those read 0.
  const std::pair<const char*, float> scores[] = {
      {"hate", s.hate},       {"hateThreatening", 0},       {"harassment", s.harassment},
      {"harassmentThreatening", 0}, {"selfHarm", s.self_harm}, {"selfHarmIntent", 0},
      {"selfHarmInstructions", 0},  {"sexual", s.sexual},     {"sexualMinors", 0},
      {"violence", s.violence},     {"violenceGraphic", 0},
  };
  napi_value scores_object = js_new_object(env);
  // The array fixes the key order of the scores object, and each float score is widened to a
  // JavaScript number.
  for (const auto& [name, value] : scores) js_set_property(env, scores_object, name, js_number(env, value));
  napi_value out = js_new_object(env);
  // flagged is taken from the core response as is, not derived from the scores above.
  js_set_property(env, out, "flagged", js_bool(env, response.flagged));
  js_set_property(env, out, "scores", scores_object);
  return out;
}

napi_value classification_to_js(napi_env env, ombrix::ClassificationResponse response) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "results",
                  js_array(env, response.results, [](napi_env env, const ombrix::ClassificationResult& r) {
                    napi_value result = js_new_object(env);
                    js_set_property(env, result, "label", js_string(env, r.label));
                    js_set_property(env, result, "confidence", js_number(env, r.confidence));
                    return result;
                  }));
  return out;
}

OMBRIX_CLASS(JsRankingRequest);
OMBRIX_CLASS(JsRerankingRequest);
OMBRIX_CLASS(JsRankedDocument);
OMBRIX_CLASS(JsRerankedResult);
OMBRIX_CLASS(JsModerationRequest);
OMBRIX_CLASS(JsClassificationRequest);

}  // namespace ombrix_node
