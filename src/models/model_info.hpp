// Catalog records: one ModelInfo per catalog row.
#pragma once

#include "models/provider.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix::models {

enum class ModelStatus : std::uint8_t { Current, Legacy, Deprecated };

// "Current", "Legacy" or "Deprecated".
std::string_view status_name(ModelStatus status) noexcept;

// Prices in dollars per million tokens.
struct ModelPricing {
  double input = 1.0;
  double output = 5.0;
  std::optional<double> cached_input;

  bool operator==(const ModelPricing&) const = default;
};

struct ModelCapabilities {
  std::uint32_t max_context = 128000;
  std::uint32_t max_output = 8192;
  bool vision = false;
  bool tools = false;
  bool streaming = true;
  bool json_mode = false;
  bool structured_output = false;
  bool thinking = false;
  bool caching = false;

  // Upper-case letters anywhere in `letters`: V vision, T tools, J json_mode,
  // S structured_output, K thinking, C caching. Streaming is always on.
  static ModelCapabilities from_flags(std::uint32_t max_context, std::uint32_t max_output,
                                      std::string_view letters) noexcept;

  bool operator==(const ModelCapabilities&) const = default;
};

struct ModelBenchmarks {
  std::optional<float> mmlu;
  std::optional<float> humaneval;
  std::optional<float> math;
  std::optional<float> gpqa;
  std::optional<float> swe_bench;
  std::optional<float> ifeval;
  std::optional<float> mmmu;
  std::optional<float> mgsm;
  std::optional<std::uint32_t> ttft_ms;
  std::optional<std::uint32_t> tokens_per_sec;

  // Weighted mean of the scores present (0 when none is).
  float quality_score() const noexcept;

  bool operator==(const ModelBenchmarks&) const = default;
};

// The texts are views into the catalog text that the row came from (for the compiled-in
// catalog: static storage), so a model costs no allocation and copies cheaply.
struct ModelInfo {
  std::string_view id;
  std::optional<std::string_view> alias;
  std::string_view name;
  ModelStatus status = ModelStatus::Current;
  ModelPricing pricing;
  ModelCapabilities capabilities;
  ModelBenchmarks benchmarks;
  std::string_view description;
  Provider provider = Provider::Custom;
  bool can_classify = false;

  // The id after its first "/", or the whole id when it has none.
  std::string_view raw_id() const noexcept;
  // Quality score per dollar of mean price; 0 unless both are above 0.
  double quality_per_dollar() const noexcept;
};

// One catalog line "id|alias|name|status|pricing|context|caps|benchmarks|description|classify"
// into a model whose texts view `line`; none for a blank line, a comment or a line of fewer
// than ten fields.
std::optional<ModelInfo> parse_model_row(std::string_view line);

}  // namespace ombrix::models
