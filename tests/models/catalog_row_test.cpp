/*
 * Tests parse_model_row, which turns one pipe-separated catalog line into a ModelInfo and falls
 * back to defaults where a column does not parse, plus the derived scores on ModelInfo. row_with
 * builds a valid ten-column line and replaces one column, so each test varies a single field.
 * parse keeps every line alive for the whole test program, because a parsed model refers into its
 * line's text.
 */
#include "models/model_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace ombrix::models {
namespace {

// A row whose column `column` (1-based) is `value` and whose other columns parse cleanly.
std::string row_with(int column, std::string value) {
  // Columns in format order: id, alias, name, status, pricing, context, caps, benchmarks,
  // description, classify.
  std::string cols[] = {"openai/x", "x", "X", "C", "2,3", "1000,100", "VT", "-", "d", "N"};
  cols[column - 1] = std::move(value);
  std::string line = cols[0];
  for (int i = 1; i < 10; ++i) line += "|" + cols[i];
  return line;
}

// A model views its line, so the lines parsed here are kept for the whole test program.
ModelInfo parse(std::string text) {
  // A deque never moves its earlier strings when more are added, whereas a growing vector would
  // relocate them and leave earlier models pointing at freed text.
  static std::deque<std::string> lines;
  const std::string& line = lines.emplace_back(std::move(text));
  auto m = parse_model_row(line);
  EXPECT_TRUE(m) << line;
  // On failure, a default model lets the test go on with the failure already recorded.
  return m.value_or(ModelInfo{});
}

TEST(CatalogRow, QuotedRowGivesEveryField) {
  auto m = parse(
      "openai/gpt-4o|gpt-4o|gpt-4o|C|1.25,5.0|128000,16384|VT|87.2,91.0,53.3,48.9,25.4,,,,,|gpt-4o "
      "model|Y");
  EXPECT_EQ(m.id, "openai/gpt-4o");
  EXPECT_EQ(m.alias, "gpt-4o");
  EXPECT_EQ(m.name, "gpt-4o");
  EXPECT_EQ(m.status, ModelStatus::Current);
  EXPECT_EQ(m.pricing, (ModelPricing{1.25, 5.0, std::nullopt}));
  EXPECT_EQ(m.capabilities, ModelCapabilities::from_flags(128000, 16384, "VT"));
  EXPECT_TRUE(m.capabilities.vision && m.capabilities.tools && m.capabilities.streaming);
  EXPECT_FALSE(m.capabilities.thinking || m.capabilities.json_mode || m.capabilities.caching);
  ModelBenchmarks b;
  b.mmlu = 87.2f, b.humaneval = 91.0f, b.math = 53.3f, b.gpqa = 48.9f, b.swe_bench = 25.4f;
  EXPECT_EQ(m.benchmarks, b);
  EXPECT_EQ(m.description, "gpt-4o model");
  EXPECT_EQ(m.provider, Provider::OpenAI);
  EXPECT_TRUE(m.can_classify);
}

// Blank, white-space and comment lines (even indented ones) give no row, and neither does a line
// with only nine fields.
TEST(CatalogRow, LinesThatAreNoRows) {
  for (std::string line : {"", "   \t ", "# comment", "   # indented comment",
                           "a/b|-|n|C|1,2|3,4|V|-|d"})  // nine fields
    EXPECT_FALSE(parse_model_row(line)) << line;
}

// Only the line's ends are trimmed, including \r and a no-break space. Fields beyond the tenth are
// ignored, so "Y|extra|more" still classifies.
TEST(CatalogRow, LineIsTrimmedButFieldsAreNot) {
  auto m = parse("  \t" + row_with(10, "Y") + " \r");
  EXPECT_EQ(m.id, "openai/x");
  EXPECT_TRUE(m.can_classify);
  // A no-break space (U+00A0) counts as white space at the line's ends.
  EXPECT_EQ(parse("\xC2\xA0" + row_with(1, "a/b")).id, "a/b");
  // Inside the line a space makes a number unparsable.
  EXPECT_EQ(parse(row_with(5, " 2,3")).pricing.input, 1.0);
  auto eleven = parse(row_with(10, "Y|extra|more"));
  EXPECT_TRUE(eleven.can_classify);
}

// A "-" alias means none, while an empty alias stays an empty string. Status takes one letter, C,
// L or D in either case; anything else, even " L", gives Current. Classify is Y in either case
// with outer white space trimmed.
TEST(CatalogRow, AliasStatusAndClassify) {
  EXPECT_EQ(parse(row_with(2, "-")).alias, std::nullopt);
  EXPECT_EQ(parse(row_with(2, "")).alias, "");
  const std::pair<const char*, ModelStatus> statuses[] = {
      {"C", ModelStatus::Current}, {"c", ModelStatus::Current}, {"l", ModelStatus::Legacy},
      {"L", ModelStatus::Legacy},  {"d", ModelStatus::Deprecated}, {"X", ModelStatus::Current},
      {"CL", ModelStatus::Current}, {"", ModelStatus::Current},   {" L", ModelStatus::Current}};
  for (auto [text, want] : statuses) EXPECT_EQ(parse(row_with(4, text)).status, want) << text;
  const std::pair<const char*, bool> classify[] = {
      {"Y", true}, {" y", true}, {"y \t", true}, {"YES", false}, {"N", false}, {"", false}};
  for (auto [text, want] : classify) EXPECT_EQ(parse(row_with(10, text)).can_classify, want) << text;
}

// Defaults are input 1.0 and output 5.0. One value sets input only, a third sets the cached price,
// and a fourth is ignored. A single sign, exponents and inf or infinity in any case parse; 1e400
// overflows to inf and 1e-400 underflows to 0. Doubled signs, hex, underscores, "nan(1)" and a
// trailing space reset both prices to their defaults.
TEST(CatalogRow, Pricing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double input, output;
    std::optional<double> cached;
  };
  const Case cases[] = {
      {"2.5", 2.5, 5.0, {}},           {"", 1.0, 5.0, {}},
      {"-", 1.0, 5.0, {}},             {"1,2,0.5", 1, 2, 0.5},
      {"1,2,x", 1, 2, {}},             {",7", 1.0, 7.0, {}},
      {"+3,-4", 3, -4, {}},            {"1e2,.5", 100, 0.5, {}},
      {"5.,1E-1", 5, 0.1, {}},         {"INF,-Infinity", inf, -inf, {}},
      {"1e400,1e-400", inf, 0.0, {}},  {"++1,+-1", 1.0, 5.0, {}},
      {"0x10,1_0", 1.0, 5.0, {}},      {"nan(1),1 ", 1.0, 5.0, {}},
      {"1,2,3,4", 1, 2, 3},
  };
  for (const auto& c : cases) {
    auto p = parse(row_with(5, c.text)).pricing;
    EXPECT_EQ(p, (ModelPricing{c.input, c.output, c.cached})) << c.text;
  }
  // NaN is checked apart because NaN never compares equal.
  auto p = parse(row_with(5, "NaN,nan")).pricing;
  EXPECT_TRUE(std::isnan(p.input) && std::isnan(p.output));
}

// Defaults are 128000 and 8192. A fraction, "None", "128k", a negative or "-0" falls back to them,
// and so does 4294967296, which is one past the uint32 range, while 4294967295 fits.
TEST(CatalogRow, ContextSizes) {
  struct Case {
    const char* text;
    std::uint32_t context, output;
  };
  const Case cases[] = {
      {"560.0,8192", 128000, 8192}, {"None,8192", 128000, 8192}, {"128k,8192", 128000, 8192},
      {"+4096,4096", 4096, 4096},   {"4294967296,1", 128000, 1}, {"4294967295,0", 4294967295u, 0},
      {"-1,-0", 128000, 8192},      {"", 128000, 8192},          {"200000", 200000, 8192},
      {"+,1", 128000, 1},
  };
  for (const auto& c : cases) {
    auto caps = parse(row_with(6, c.text)).capabilities;
    EXPECT_EQ(caps.max_context, c.context) << c.text;
    EXPECT_EQ(caps.max_output, c.output) << c.text;
  }
}

// Only upper-case letters count, in any order and anywhere in the text, and other characters are
// skipped; streaming is set even with no letters.
TEST(CatalogRow, CapabilityLettersAreUpperCaseAnywhere) {
  auto none = ModelCapabilities::from_flags(1, 2, "vt");
  EXPECT_EQ(none, ModelCapabilities::from_flags(1, 2, "-"));
  EXPECT_EQ(none, ModelCapabilities::from_flags(1, 2, ""));
  EXPECT_TRUE(none.streaming);
  EXPECT_FALSE(none.vision || none.tools);
  EXPECT_EQ(ModelCapabilities::from_flags(1, 2, "TV"), ModelCapabilities::from_flags(1, 2, "VT"));
  auto all = ModelCapabilities::from_flags(1, 2, "xCKSJTV!");
  EXPECT_TRUE(all.vision && all.tools && all.json_mode && all.structured_output && all.thinking &&
              all.caching && all.streaming);
  EXPECT_EQ(all.max_context, 1u);
  EXPECT_EQ(all.max_output, 2u);
}

// Eight score slots parse as floats, then ttft_ms and tokens_per_sec as whole numbers: 45.5 in an
// integer slot gives nullopt. An empty, "-" or unparsable slot gives nullopt, and 1e39 overflows a
// float to infinity.
TEST(CatalogRow, Benchmarks) {
  EXPECT_EQ(parse(row_with(8, "-")).benchmarks, ModelBenchmarks{});
  auto full = parse(row_with(8, "1,2,3,4,5,6,7,8,100,50")).benchmarks;
  EXPECT_EQ(full.mmlu, 1.0f);
  EXPECT_EQ(full.mgsm, 8.0f);
  EXPECT_EQ(full.ttft_ms, 100u);
  EXPECT_EQ(full.tokens_per_sec, 50u);
  auto fraction = parse(row_with(8, "1,2,3,4,5,6,7,8,100,45.5")).benchmarks;
  EXPECT_EQ(fraction.ttft_ms, 100u);
  EXPECT_EQ(fraction.tokens_per_sec, std::nullopt);
  auto sparse = parse(row_with(8, ",-,x,4")).benchmarks;
  EXPECT_EQ(sparse.mmlu, std::nullopt);
  EXPECT_EQ(sparse.humaneval, std::nullopt);
  EXPECT_EQ(sparse.math, std::nullopt);
  EXPECT_EQ(sparse.gpqa, 4.0f);
  EXPECT_EQ(parse(row_with(8, "1e39")).benchmarks.mmlu, std::numeric_limits<float>::infinity());
}

// With no slash, the provider is Custom and the raw id is the whole id. Otherwise the first
// segment picks the provider and the raw id is everything after it, so "/m" gives "m".
TEST(CatalogRow, ProviderAndRawIdComeFromTheId) {
  auto custom = parse(row_with(1, "gpt-local"));
  EXPECT_EQ(custom.provider, Provider::Custom);
  EXPECT_EQ(custom.raw_id(), "gpt-local");
  auto nested = parse(row_with(1, "openrouter/openai/gpt-4o"));
  EXPECT_EQ(nested.provider, Provider::OpenRouter);
  EXPECT_EQ(nested.raw_id(), "openai/gpt-4o");
  EXPECT_EQ(parse(row_with(1, "Together/m x")).provider, Provider::TogetherAI);
  EXPECT_EQ(parse(row_with(1, "unknown/m")).provider, Provider::Custom);
  EXPECT_EQ(parse(row_with(1, "/m")).raw_id(), "m");
}

// The score is a weighted mean of the scores present. Here mmlu alone gives 80, and adding
// humaneval 90 gives 300/3.5 ≈ 85.71, which fits weights in the ratio 3:4 (80·1.5+90·2=300). The
// speed fields don't change it.
TEST(CatalogRow, QualityScoreAndPerDollar) {
  ModelBenchmarks b;
  EXPECT_EQ(b.quality_score(), 0.0f);
  b.mmlu = 80.0f;
  EXPECT_EQ(b.quality_score(), 80.0f);
  b.humaneval = 90.0f;
  EXPECT_EQ(b.quality_score(), 300.0f / 3.5f);
  b.ttft_ms = 5;
  b.tokens_per_sec = 9;
  EXPECT_EQ(b.quality_score(), 300.0f / 3.5f);

  ModelInfo m;
  m.benchmarks = b;
  m.pricing = {1.0, 3.0, std::nullopt};
  // Per dollar divides the score by the mean price: 85.714/((1+3)/2) ≈ 42.857. For gpt-4o,
  // 59.43/3.125 ≈ 19.02. A zero or negative price sum, or a zero score, gives 0.
  EXPECT_DOUBLE_EQ(m.quality_per_dollar(), 42.85714340209961);
  m.pricing = {0.0, 0.0, std::nullopt};
  EXPECT_EQ(m.quality_per_dollar(), 0.0);
  m.pricing = {-1000000.0, -1000000.0, std::nullopt};
  EXPECT_EQ(m.quality_per_dollar(), 0.0);
  m.pricing = {1.0, 3.0, std::nullopt};
  m.benchmarks = {};
  EXPECT_EQ(m.quality_per_dollar(), 0.0);

  auto gpt = parse(
      "openai/gpt-4o|gpt-4o|gpt-4o|C|1.25,5.0|128000,16384|VT|87.2,91.0,53.3,48.9,25.4,,,,,|m|Y");
  EXPECT_NEAR(gpt.benchmarks.quality_score(), 59.43, 0.01);
  EXPECT_NEAR(gpt.quality_per_dollar(), 19.02, 0.01);
}

TEST(CatalogRow, StatusNames) {
  EXPECT_EQ(status_name(ModelStatus::Current), "Current");
  EXPECT_EQ(status_name(ModelStatus::Legacy), "Legacy");
  EXPECT_EQ(status_name(ModelStatus::Deprecated), "Deprecated");
}

}  // namespace
}  // namespace ombrix::models
