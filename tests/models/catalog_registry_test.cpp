/*
 * Tests the model registry built from catalog text. A fixture parses twelve rows, and the tests
 * check several things: lookup by full id, raw id and alias; which row wins a name that several
 * rows offer; the cheapest-model query; the list queries; and the stats. Which models count as
 * available depends on provider key variables in the process environment. SetUp clears them before
 * each test, and single tests set keys to widen the set. The last group checks the shipped
 * catalog: one shared registry() across threads, counts against a recount of the data file, and
 * per-row sanity.
 */
#include "models/catalog_text.hpp"
#include "models/registry.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace ombrix::models {
namespace {

// Rows quoted from the catalog format's description, plus rows that exercise the index claims
// and the cheapest-model query.
constexpr std::string_view fixture = R"(# Format: id|alias|name|status|pricing|context|caps|benchmarks|description|classify
# Total models: 12

   # an indented comment
openai/gpt-4o|gpt-4o|gpt-4o|C|1.25,5.0|128000,16384|VT|87.2,91.0,53.3,48.9,25.4,,,,,|gpt-4o model|Y
openai/o3|o3|o3|C|1.0,4.0|200000,100000|VTK|92.9,87.4,,87.7,69.1,,,,,|o3 model|Y
alibaba/qwen3-vl-flash|qwen3-vl-flash|qwen/qwen3-vl-flash|C|0.05,0.4|None,8192|V|-|qwen/qwen3-vl-flash model|Y
deepinfra/Llama-3.3-70B-Instruct-Turbo|llama-3.3-70b-instruct-turbo|meta-llama/Llama-3.3-70B-Instruct-Turbo|C|0.1,0.32|128k,8192|-|-|meta-llama/Llama-3.3-70B-Instruct-Turbo model|Y
openrouter/openai/gpt-4o|gpt-4o|GPT-4o via a router|C|-1000000.0,-1000000.0|128000,16384|VT|-|router row|N
bedrock/claude-3-haiku|haiku|Claude 3 Haiku on Bedrock|C|0.25,1.25|200000,4096|VT|-||N
anthropic/claude-3-haiku|haiku|Claude 3 Haiku|C|0.25,1.25|200000,4096|VT|-||N
anthropic/claude-3-opus|-|Claude 3 Opus|L|15,75|200000,4096|VT|-||N
bedrock/claude-3-opus|-|Claude 3 Opus on Bedrock|C|15,75|200000,4096|VT|-||N
ollama/llama3|-|first copy|C|-|8192,2048|-|-||N
ollama/llama3|-|second copy|C|nan,nan|8192,2048|-|-||N
vllm/any|-|served locally|C|0.5,0.5|4096,1024|-|-||N
)";

// The environment holds none of the fixture providers' key variables.
class CatalogFixture : public ::testing::Test {
 protected:
  // Keys set by an earlier test stay in the process environment, so each test starts by unsetting
  // every provider's key variable; providers whose api_key_env_var gives nothing are skipped.
  void SetUp() override {
    for (std::size_t i = 0; i < Provider::count; ++i)
      if (auto var = Provider::from_index(i)->api_key_env_var()) io::env_unset(*var);
    // Cleared on its own; StatsFollowTheEnvironment shows that setting it makes the two bedrock
    // rows available.
    io::env_unset("AWS_PROFILE");
  }

  // Turns a ModelList of pointers into their display names so an ordered result can be compared as
  // one vector.
  static std::vector<std::string_view> names(const ModelList& list) {
    std::vector<std::string_view> out;
    for (const auto* m : list) out.push_back(m->name);
    return out;
  }

  // A member, so every test gets a freshly parsed registry and no lookup state carries over.
  ModelRegistry registry{fixture};
};

// Both ollama/llama3 rows are kept, giving twelve. Qwen's "None" context and Llama's "128k" both
// fall back to 128000, a "-" capability column still gives streaming, an empty benchmark slot
// reads as nullopt, and K sets thinking.
TEST_F(CatalogFixture, KeepsEveryRowInTextOrder) {
  auto all = registry.get_all_models();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all.front()->id, "openai/gpt-4o");
  EXPECT_EQ(all.back()->id, "vllm/any");
  EXPECT_EQ(registry.get_model_info("alibaba/qwen3-vl-flash")->capabilities.max_context, 128000u);
  const auto* llama = registry.get_model_info("deepinfra/Llama-3.3-70B-Instruct-Turbo");
  EXPECT_EQ(llama->capabilities.max_context, 128000u);
  EXPECT_FALSE(llama->capabilities.vision || llama->capabilities.tools);
  EXPECT_TRUE(llama->capabilities.streaming);
  EXPECT_EQ(registry.get_model_info("o3")->benchmarks.math, std::nullopt);
  EXPECT_TRUE(registry.get_model_info("o3")->capabilities.thinking);
}

// Lookup matches exact text only: "GPT-4o" finds nothing although gpt-4o exists. The part after
// the provider prefix, "Llama-3.3-70B-Instruct-Turbo", finds the deepinfra row.
TEST_F(CatalogFixture, LookupByIdRawIdAndAlias) {
  const auto* gpt = registry.get_model_info("openai/gpt-4o");
  ASSERT_NE(gpt, nullptr);
  EXPECT_EQ(gpt->name, "gpt-4o");
  EXPECT_EQ(registry.get_model_info("gpt-4o"), gpt);
  EXPECT_EQ(registry.get_model_info("GPT-4o"), nullptr);
  EXPECT_EQ(registry.get_model_info("llama-3.3-70b-instruct-turbo")->id,
            "deepinfra/Llama-3.3-70B-Instruct-Turbo");
  EXPECT_EQ(registry.get_model_info("Llama-3.3-70B-Instruct-Turbo")->provider, Provider::DeepInfra);
  EXPECT_EQ(registry.get_model_info("nope"), nullptr);
}

// The loop checks every row, including the duplicated ollama id, which still answers with a row
// carrying that id.
TEST_F(CatalogFixture, FullIdAnswersItsOwnRowEvenWhenALaterRowOffersItAsRawId) {
  // "openrouter/openai/gpt-4o" comes later and offers "openai/gpt-4o" as its raw id.
  EXPECT_EQ(registry.get_model_info("openai/gpt-4o")->id, "openai/gpt-4o");
  EXPECT_EQ(registry.get_model_info("openrouter/openai/gpt-4o")->name, "GPT-4o via a router");
  for (const auto* m : registry.get_all_models()) {
    const auto* found = registry.get_model_info(m->id);
    ASSERT_NE(found, nullptr) << m->id;
    EXPECT_EQ(found->id, m->id);
  }
}

// The raw id "claude-3-haiku" is first offered by bedrock; the anthropic row takes it over because
// its provider makes that family. Opus is offered by anthropic first, so the later bedrock row
// cannot take it.
TEST_F(CatalogFixture, NativeProviderTakesOverAClaimButNeverLosesOne) {
  // Offered first by Bedrock, then by Anthropic: the maker's row takes it.
  EXPECT_EQ(registry.get_model_info("claude-3-haiku")->id, "anthropic/claude-3-haiku");
  // Offered first by Anthropic: it stays.
  EXPECT_EQ(registry.get_model_info("claude-3-opus")->id, "anthropic/claude-3-opus");
  // "haiku" is nobody's family name: the first row keeps the alias.
  EXPECT_EQ(registry.get_model_info("haiku")->id, "bedrock/claude-3-haiku");

  // The match ignores case ("GPT-4o") and needs the whole family prefix, so "cla" is not
  // Anthropic's.
  EXPECT_TRUE(ModelRegistry::is_native_provider(Provider::OpenAI, "GPT-4o"));
  EXPECT_TRUE(ModelRegistry::is_native_provider(Provider::OpenAI, "o3-mini"));
  EXPECT_TRUE(ModelRegistry::is_native_provider(Provider::Cohere, "embed-english-v3.0"));
  EXPECT_FALSE(ModelRegistry::is_native_provider(Provider::OpenAI, "claude-3"));
  EXPECT_FALSE(ModelRegistry::is_native_provider(Provider::Bedrock, "claude-3"));
  EXPECT_FALSE(ModelRegistry::is_native_provider(Provider::Anthropic, "cla"));
}

// The lookup answers with the later copy, but both copies stay in the per-provider list.
TEST_F(CatalogFixture, DuplicateIdsLookUpTheLaterRow) {
  EXPECT_EQ(registry.get_model_info("ollama/llama3")->name, "second copy");
  EXPECT_EQ(registry.get_models_by_provider(Provider::Ollama).size(), 2u);
}

// At first only the keyless ollama and vllm rows are available. The first ollama row has "-"
// prices and so sums 1+5=6, the NaN row is skipped, and vllm's 0.5+0.5=1 wins. With the router key
// set and a minimum context of 8192, vllm's 4096 no longer qualifies, and the router's negative
// sum is skipped, so the first ollama copy wins at 6. With the OpenAI key set and 128000 required,
// o3's 1+4=5 beats gpt-4o's 1.25+5=6.25. 200001 exceeds o3's 200000, the largest context among the
// available rows.
TEST_F(CatalogFixture, CheapestSkipsNegativeAndNanPricesAndUnavailableProviders) {
  // Only ollama and vllm are available; the second ollama row is priced NaN and the first
  // carries the default prices 1 and 5.
  EXPECT_EQ(registry.get_cheapest_model(std::nullopt, false, false)->id, "vllm/any");
  ASSERT_TRUE(io::env_set("OPENROUTER_API_KEY", "k"));
  // The router row's negative prices never win.
  EXPECT_EQ(registry.get_cheapest_model(8192, false, false)->name, "first copy");
  EXPECT_EQ(registry.get_cheapest_model(std::nullopt, true, false), nullptr);
  ASSERT_TRUE(io::env_set("OPENAI_API_KEY", "k"));
  EXPECT_EQ(registry.get_cheapest_model(std::nullopt, false, false)->id, "vllm/any");
  EXPECT_EQ(registry.get_cheapest_model(std::nullopt, true, true)->id, "openai/o3");
  EXPECT_EQ(registry.get_cheapest_model(128000, true, false)->id, "openai/o3");
  EXPECT_EQ(registry.get_cheapest_model(200001, false, false), nullptr);
}

// b sums 2+2=4 and a sums 1+3=4, so the earlier row wins the tie. The legacy row's sum of 0 never
// wins, so legacy rows are left out of the cheapest-model query.
TEST_F(CatalogFixture, CheapestPrefersTheEarlierRowOnEqualSums) {
  ModelRegistry tie(
      "ollama/b|-|b|C|2,2|1,1|-|-||N\n"
      "ollama/a|-|a|C|1,3|1,1|-|-||N\n"
      "ollama/old|-|old|L|0,0|1,1|-|-||N\n");
  EXPECT_EQ(tie.get_cheapest_model(std::nullopt, false, false)->id, "ollama/b");
}

// Eleven rows are current because one is L, four rows carry classify Y, and the available rows
// come back in text order. Passing false for the first filter gives the four rows without V.
TEST_F(CatalogFixture, ListQueries) {
  EXPECT_EQ(registry.get_current_models().size(), 11u);
  EXPECT_EQ(names(registry.get_available_models()),
            (std::vector<std::string_view>{"first copy", "second copy", "served locally"}));
  EXPECT_EQ(registry.get_classifier_models().size(), 4u);
  EXPECT_EQ(registry.get_models_with_capability(std::nullopt, std::nullopt, std::nullopt).size(), 12u);
  EXPECT_EQ(registry.get_models_with_capability(false, std::nullopt, std::nullopt).size(), 4u);
  auto thinking = registry.get_models_with_capability(std::nullopt, true, true);
  ASSERT_EQ(thinking.size(), 1u);
  EXPECT_EQ(thinking[0]->id, "openai/o3");
  EXPECT_FALSE(registry.supports_structured_output("openai/gpt-4o"));
  EXPECT_FALSE(registry.supports_structured_output("missing"));
  // The S flag is what gives structured output, and it is found through the raw id "b".
  EXPECT_TRUE(ModelRegistry("a/b|-|b|C|1,1|1,1|S|-||N").supports_structured_output("b"));

  std::vector<std::string_view> prefixes;
  for (auto p : registry.list_providers()) prefixes.push_back(p.prefix());
  EXPECT_EQ(prefixes, (std::vector<std::string_view>{"alibaba", "anthropic", "bedrock", "deepinfra",
                                                      "ollama", "openai", "openrouter", "vllm"}));
}

// Twelve rows, eleven current, eight provider prefixes and three available keyless rows.
// AWS_PROFILE adds the two bedrock rows, making five.
TEST_F(CatalogFixture, StatsFollowTheEnvironment) {
  EXPECT_EQ(registry.get_registry_stats(), (RegistryStats{12, 11, 8, 3}));
  ASSERT_TRUE(io::env_set("AWS_PROFILE", "p"));
  EXPECT_EQ(registry.get_registry_stats().available_models, 5u);
}

// The pieces are joined before parsing: the first ends with a newline, the empty piece adds
// nothing, and the third starts with a comment. Empty text gives no models and no cheapest model.
TEST(CatalogRegistry, PiecesReadAsOneText) {
  const std::string_view pieces[] = {"a/x|-|x|C|1,2|3,4|-|-||N\n", "", "# c\nb/y|-|y|C|1,2|3,4|-|-||N"};
  ModelRegistry r{std::span<const std::string_view>(pieces)};
  ASSERT_EQ(r.models().size(), 2u);
  EXPECT_EQ(r.models()[1].id, "b/y");
  ModelRegistry empty{std::string_view{}};
  EXPECT_TRUE(empty.models().empty());
  EXPECT_EQ(empty.get_cheapest_model(std::nullopt, false, false), nullptr);
}

// The expected order follows the prefixes compared as bytes (leonardo, lepton, lg_exaone,
// lightning, localai), not the display names, where "LGExaone" would sort before "Leonardo".
TEST(CatalogRegistry, ProviderOrderPutsShorterPrefixFirst) {
  ModelRegistry r(
      "lightning/a|-|a|C|1,1|1,1|-|-||N\nlocalai/a|-|a|C|1,1|1,1|-|-||N\n"
      "leonardo/a|-|a|C|1,1|1,1|-|-||N\nlg_exaone/a|-|a|C|1,1|1,1|-|-||N\n"
      "lepton/a|-|a|C|1,1|1,1|-|-||N\nai71/a|-|a|C|1,1|1,1|-|-||N\nai21/a|-|a|C|1,1|1,1|-|-||N\n"
      "deepseek/a|-|a|C|1,1|1,1|-|-||N\ndeepinfra/a|-|a|C|1,1|1,1|-|-||N\n");
  std::vector<std::string_view> names;
  for (auto p : r.list_providers()) names.push_back(p.name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"AI21", "AI71", "DeepInfra", "DeepSeek", "Leonardo",
                                                   "Lepton", "LGExaone", "Lightning", "LocalAI"}));
}

// The shipped catalog.

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings untouched so the comparison with the embedded text is byte for
  // byte; a missing file yields an empty string, which the caller asserts against.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Four threads call registry() at once; all must get the same address, so the instance is built
// once and shared.
TEST(ShippedCatalog, IsBuiltOnceAndShared) {
  const ModelRegistry* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &registry(); });
  for (auto& t : threads) t.join();
  for (auto* r : seen) EXPECT_EQ(r, &registry());
  EXPECT_EQ(get_all_models().size(), registry().models().size());
}

// The catalog embedded in the build must equal the data file. The test then recounts: every
// non-empty line not starting with # is a row, and its provider is the text before the first
// slash.
TEST(ShippedCatalog, CountsMatchARecountOfTheDataFile) {
  const std::string text = read_file(OMBRIX_SOURCE_DIR "/src/models/catalog_data.txt");
  ASSERT_FALSE(text.empty());
  std::string embedded;
  for (auto piece : catalog_text()) embedded += piece;
  EXPECT_EQ(embedded, text) << "the build's catalog differs from src/models/catalog_data.txt";

  std::size_t rows = 0;
  std::set<std::string> prefixes;
  std::map<std::string, std::size_t> header;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      // A header line missing from the file leaves its map entry at 0, so the later comparison
      // with the recount fails.
      for (const char* key : {"# Total models: ", "# Providers: "})
        if (line.starts_with(key)) header[key] = std::stoul(line.substr(std::string_view(key).size()));
      continue;
    }
    ++rows;
    prefixes.insert(line.substr(0, line.find('/')));
  }
  EXPECT_EQ(get_all_models().size(), rows);
  EXPECT_EQ(header["# Total models: "], rows);
  EXPECT_EQ(list_providers().size(), prefixes.size());
  EXPECT_EQ(header["# Providers: "], prefixes.size());
  EXPECT_EQ(get_registry_stats().total_models, rows);
}

// The map is filled in text order, so for a repeated id it ends on the last row, which is what
// lookup must return. A NaN price fails the non-negative check because every comparison with NaN
// is false.
TEST(ShippedCatalog, EveryRowIsWellFormed) {
  const auto& models = registry().models();
  ASSERT_GT(models.size(), 1000u);
  std::map<std::string_view, const ModelInfo*> last_of_id;
  for (const auto& m : models) last_of_id[m.id] = &m;
  for (const auto& m : models) {
    EXPECT_EQ(get_model_info(m.id), last_of_id[m.id]) << m.id;
    EXPECT_NE(m.provider, Provider::Custom) << m.id;
    EXPECT_EQ(m.id.substr(0, m.id.find('/')), m.provider.prefix()) << m.id;
    EXPECT_TRUE(m.pricing.input >= 0 && m.pricing.output >= 0) << m.id;
    EXPECT_TRUE(!m.pricing.cached_input || *m.pricing.cached_input >= 0) << m.id;
    EXPECT_FALSE(m.name.empty()) << m.id;
  }
}

}  // namespace
}  // namespace ombrix::models
