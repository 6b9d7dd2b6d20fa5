#include <gtest/gtest.h>

#include <cmath>

#include "core/embedding.hpp"

using namespace ombrix;

namespace {
Embedding e(std::vector<float> v) { return Embedding{0, std::move(v)}; }
bool negative_zero(float f) { return f == 0.0f && std::signbit(f); }
bool positive_zero(float f) { return f == 0.0f && !std::signbit(f); }
}  // namespace

TEST(Embedding, DotProductOverTheShorterLength) {
  EXPECT_EQ(e({1, 2, 3}).dot_product(e({4, 5})), 14.0f);
  EXPECT_TRUE(negative_zero(e({}).dot_product(e({}))));
  EXPECT_TRUE(negative_zero(e({}).dot_product(e({1}))));
}

TEST(Embedding, CosineSimilarity) {
  EXPECT_EQ(e({1, 0}).cosine_similarity(e({1, 0})), 1.0f);
  EXPECT_TRUE(positive_zero(e({1, 0}).cosine_similarity(e({0, 1}))));
  EXPECT_TRUE(positive_zero(e({1, 0}).cosine_similarity(e({1, 0, 0}))));
  EXPECT_TRUE(positive_zero(e({0, 0}).cosine_similarity(e({1, 1}))));
  EXPECT_TRUE(positive_zero(e({}).cosine_similarity(e({}))));
  EXPECT_FLOAT_EQ(e({1, 2, 3}).cosine_similarity(e({-1, -2, -3})), -1.0f);
}

TEST(Embedding, EuclideanDistance) {
  EXPECT_EQ(e({0, 0}).euclidean_distance(e({3, 4})), 5.0f);
  EXPECT_EQ(e({1}).euclidean_distance(e({1, 2})), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(negative_zero(e({}).euclidean_distance(e({}))));
}

TEST(Embedding, SumsRunInFloatInIndexOrder) {
  // 1e8 + 1 - 1e8 is 0 in float when summed left to right; any reordering or widening gives 1.
  EXPECT_EQ(e({1e8f, 1, -1e8f}).dot_product(e({1, 1, 1})), 0.0f);
}

TEST(EmbeddingRequest, BuildersAndTexts) {
  EmbeddingRequest one("m", "hello");
  EXPECT_EQ(one.texts(), std::vector<std::string_view>{"hello"});
  EXPECT_TRUE(one.input.is_single());
  EXPECT_FALSE(one.dimensions || one.encoding_format || one.input_type);

  auto batch = EmbeddingRequest::batch("m", {"a", "b", "c"})
                   .with_dimensions(256)
                   .with_dimensions(512)
                   .with_input_type(EmbeddingInputType::Query)
                   .with_encoding_format(EncodingFormat::Base64);
  EXPECT_EQ(batch.texts(), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(batch.dimensions, 512u);
  EXPECT_EQ(batch.input_type, EmbeddingInputType::Query);
  EXPECT_EQ(batch.encoding_format, EncodingFormat::Base64);
  EXPECT_TRUE(EmbeddingRequest::batch("m", {}).texts().empty());
}
