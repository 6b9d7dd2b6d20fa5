// Embedding requests and responses, and the vector arithmetic on embeddings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix {

enum class EncodingFormat : std::uint8_t { Float = 0, Base64 = 1 };
enum class EmbeddingInputType : std::uint8_t { Query = 0, Document = 1 };

// One text (Single, index 0) or a list of texts (Batch, index 1).
struct EmbeddingInput {
  using Single = std::string;
  using Batch = std::vector<std::string>;
  std::variant<Single, Batch> value;

  bool is_single() const { return value.index() == 0; }
  friend bool operator==(const EmbeddingInput&, const EmbeddingInput&) = default;
};

struct EmbeddingRequest {
  std::string model;
  EmbeddingInput input;
  std::optional<std::size_t> dimensions;
  std::optional<EncodingFormat> encoding_format;
  std::optional<EmbeddingInputType> input_type;

  EmbeddingRequest() = default;
  // One text.
  EmbeddingRequest(std::string model, std::string text);
  static EmbeddingRequest batch(std::string model, std::vector<std::string> texts);

  EmbeddingRequest with_dimensions(std::size_t dimensions) &&;
  EmbeddingRequest with_input_type(EmbeddingInputType type) &&;
  EmbeddingRequest with_encoding_format(EncodingFormat format) &&;

  // The input texts in order (one for Single).
  std::vector<std::string_view> texts() const;

  friend bool operator==(const EmbeddingRequest&, const EmbeddingRequest&) = default;
};

struct EmbeddingUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t total_tokens = 0;
  friend bool operator==(const EmbeddingUsage&, const EmbeddingUsage&) = default;
};

struct Embedding {
  std::size_t index = 0;
  std::vector<float> values;

  // All sums in 32-bit floats, one term at a time in index order from -0.0f.
  // Over the shorter length; -0 for n = 0.
  float dot_product(const Embedding& other) const;
  // +0 for different lengths, empty vectors or a zero norm.
  float cosine_similarity(const Embedding& other) const;
  // +inf for different lengths.
  float euclidean_distance(const Embedding& other) const;

  friend bool operator==(const Embedding&, const Embedding&) = default;
};

struct EmbeddingResponse {
  std::string model;
  std::vector<Embedding> embeddings;
  EmbeddingUsage usage;
  friend bool operator==(const EmbeddingResponse&, const EmbeddingResponse&) = default;
};

}  // namespace ombrix
