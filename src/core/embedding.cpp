/*
 * Builds embedding requests and compares embedding vectors. A request holds one text or a batch,
 * the with_ builders set options on an rvalue request and hand it on, and texts() flattens either
 * form into views. Dot product, cosine similarity and Euclidean distance each accumulate in float,
 * one term at a time, so equal inputs give bit-equal results.
 */
#include "core/embedding.hpp"

#include <cmath>
#include <limits>

namespace ombrix {

EmbeddingRequest::EmbeddingRequest(std::string model, std::string text)
    : model(std::move(model)), input{EmbeddingInput::Single(std::move(text))} {}

// Always stores the Batch alternative, even for zero or one text, so is_single() is false here.
EmbeddingRequest EmbeddingRequest::batch(std::string model, std::vector<std::string> texts) {
  EmbeddingRequest req;
  req.model = std::move(model);
  req.input.value = std::move(texts);
  return req;
}

// Rvalue-qualified: called on a temporary it moves the whole request into the result.
EmbeddingRequest EmbeddingRequest::with_dimensions(std::size_t n) && {
  dimensions = n;
  return std::move(*this);
}

EmbeddingRequest EmbeddingRequest::with_input_type(EmbeddingInputType type) && {
  input_type = type;
  return std::move(*this);
}

EmbeddingRequest EmbeddingRequest::with_encoding_format(EncodingFormat format) && {
  encoding_format = format;
  return std::move(*this);
}

std::vector<std::string_view> EmbeddingRequest::texts() const {
  // The views point into this request's strings and are valid only while it lives unchanged.
  if (const auto* one = std::get_if<EmbeddingInput::Single>(&input.value)) return {*one};
  const auto& many = std::get<EmbeddingInput::Batch>(input.value);
  return {many.begin(), many.end()};
}

// The sums below are kept strictly sequential in float so results are reproducible.
float Embedding::dot_product(const Embedding& other) const {
  const std::size_t n = std::min(values.size(), other.values.size());
  // Starting from -0.0f returns -0 when n is 0; for any term, -0 + x equals x.
  float sum = -0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += values[i] * other.values[i];
  return sum;
}

float Embedding::cosine_similarity(const Embedding& other) const {
  if (values.size() != other.values.size() || values.empty()) return 0.0f;
  float dot = -0.0f;
  float na = -0.0f;
  float nb = -0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    dot += values[i] * other.values[i];
    na += values[i] * values[i];
    nb += other.values[i] * other.values[i];
  }
  // A zero-length vector on either side would divide by zero, so it yields 0.
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

float Embedding::euclidean_distance(const Embedding& other) const {
  if (values.size() != other.values.size()) return std::numeric_limits<float>::infinity();
  float sum = -0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    float d = values[i] - other.values[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace ombrix
