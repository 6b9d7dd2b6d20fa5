/*
 * Parses catalog text into ModelInfo rows and builds an open-addressing index over them, then
 * answers queries against those rows. Construction runs parse, which splits the text at newlines
 * and keeps each row that parse_model_row accepts, then build_index. build_index hashes every raw
 * id and alias, then every full id, into slots_, whose slots refer to their key rather than copy
 * it. A lookup probes that table once. The list queries walk models_ in catalog order through
 * select, and those that need credentials ask Availability, which reads the environment at most
 * once per provider per query; the free functions forward to one registry built at first use.
 */
#include "models/registry.hpp"

#include "models/catalog_text.hpp"

#include <algorithm>
#include <array>
#include <bitset>

namespace ombrix::models {
namespace {

// Pairs a provider with up to seven lower-case prefixes of the model families it makes;
// is_native_provider skips the empty entries that pad shorter lists.
struct Family {
  Provider provider;
  std::array<std::string_view, 7> prefixes;  // empty entries unused
};

// Model families named after the provider that makes them.
const Family families[] = {
    {Provider::Anthropic, {"claude"}},
    {Provider::OpenAI, {"gpt", "o1", "o3", "chatgpt", "dall-e", "whisper", "tts"}},
    {Provider::Google, {"gemini", "palm", "bard"}},
    {Provider::Mistral, {"mistral", "codestral"}},
    {Provider::DeepSeek, {"deepseek"}},
    {Provider::Cohere, {"command", "embed"}},
    {Provider::Xai, {"grok"}},
};

// Case-insensitive for ASCII; the family prefixes are lower-case ASCII.
bool starts_with_lower(std::string_view text, std::string_view prefix) {
  // Checking the length first keeps text[i] in range in the loop below.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only ASCII A to Z in the text is lowered, so "GPT-4o" starts with "gpt", while other bytes
    // compare unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Availability of each provider, read from the environment at most once per query.
class Availability {
 public:
  // Each slot is 0 when not yet asked, 1 when available and 2 when not, so is_available, which
  // reads the environment, runs once per provider for each Availability object.
  bool operator()(Provider p) {
    auto& slot = known_[p.index()];
    if (slot == 0) slot = p.is_available() ? 1 : 2;
    return slot == 1;
  }

 private:
  std::array<std::uint8_t, Provider::count> known_{};
};

// Collects pointers into models, not copies, in their order, for the rows the predicate accepts.
template <typename Pred>
ModelList select(const std::vector<ModelInfo>& models, Pred pred) {
  ModelList out;
  for (const auto& m : models)
    if (pred(m)) out.push_back(&m);
  return out;
}

// Truncates the library hash to 32 bits to fit a Slot; probe masks it again to the table size, so
// only its low bits pick the starting slot.
std::uint32_t hash_of(std::string_view text) noexcept {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
}

}  // namespace

// Goes through the text constructor, so the compiled-in catalog is copied into storage the
// registry owns.
ModelRegistry::ModelRegistry() : ModelRegistry(catalog_text()) {}

// The text is copied before parsing so that the views parsing leaves in models_ point into
// own_text_, which moves with the registry, rather than into the caller's buffer.
ModelRegistry::ModelRegistry(std::string_view text) : own_text_(new char[text.size()]) {
  std::copy(text.begin(), text.end(), own_text_.get());
  std::string_view copy(own_text_.get(), text.size());
  parse(std::span<const std::string_view>(&copy, 1));
}

// Parses the caller's pieces in place; own_text_ stays null here.
ModelRegistry::ModelRegistry(std::span<const std::string_view> pieces) { parse(pieces); }

void ModelRegistry::parse(std::span<const std::string_view> pieces) {
  std::size_t lines = 0;
  // Newlines plus one per piece bound the row count, e.g. "a\nb" gives 2, so the single reserve
  // means push_back below never reallocates.
  for (auto piece : pieces) lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')) + 1;
  models_.reserve(lines);
  for (auto text : pieces) {
    while (!text.empty()) {
      // A piece without a final newline still gives its last line, because substr with npos as the
      // length takes the rest.
      auto nl = text.find('\n');
      // Lines that parse_model_row rejects are dropped without error.
      if (auto model = parse_model_row(text.substr(0, nl))) models_.push_back(*model);
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
  build_index();
}

std::string_view ModelRegistry::key_of(std::uint32_t ref) const noexcept {
  // Decodes a slot reference: ref / 4 is the row and ref % 4 is the text, so ref 13 is row 3's raw
  // id. The alias case is reached only for refs that build_index made with AliasKey, which happens
  // only for rows that have an alias.
  const ModelInfo& m = models_[ref / 4];
  switch (ref % 4) {
    case IdKey: return m.id;
    case RawIdKey: return m.raw_id();
    default: return *m.alias;
  }
}

std::size_t ModelRegistry::probe(std::string_view key, std::uint32_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  // The mask wraps the index because build_index always makes the size a power of two, and the
  // loop ends because the load stays under one, so an empty slot always exists.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // The stored hash is compared first to skip most string comparisons; reaching an empty slot
    // ends the search because keys are never removed.
    if (slot.ref == Slot::empty || (slot.hash == hash && key_of(slot.ref) == key)) return i;
  }
}

void ModelRegistry::build_index() {
  // Room for every id, raw id and alias at a load of at most two thirds.
  std::size_t most = 0;
  // An upper bound on the number of keys; texts that are equal only make it more generous.
  for (const auto& m : models_) most += m.alias ? 3 : 2;
  // For example, 20 keys need at least 30 slots, so the size doubles from 16 to 32.
  std::size_t size = 16;
  while (size < most + most / 2) size *= 2;
  slots_.assign(size, Slot{});

  auto put = [&](Slot& slot, std::uint32_t hash, std::size_t e, KeyKind kind) {
    // keys_ counts a slot only when it is first filled, so a text that is claimed again or
    // overwritten counts once.
    if (slot.ref == Slot::empty) ++keys_;
    // The reference e * 4 + kind is the form key_of decodes.
    slot = Slot{hash, static_cast<std::uint32_t>(e * 4 + kind)};
  };
  // The first row that offers a raw id or alias keeps it, unless a row of the provider that
  // makes that model family comes later. Until the ids go in, an entry's row is its claimant.
  auto claim = [&](std::string_view text, std::size_t e, KeyKind kind) {
    auto hash = hash_of(text);
    Slot& slot = slots_[probe(text, hash)];
    // A free slot goes to this row. A taken slot is overwritten only when this row's provider
    // makes the family the text starts with and the current holder's provider does not: a
    // reseller's "claude-…" raw id is displaced by a later Anthropic row, but between two native
    // rows the first one keeps the slot.
    Provider p = models_[e].provider;
    if (slot.ref == Slot::empty ||
        (is_native_provider(p, text) && !is_native_provider(models_[slot.ref / 4].provider, text)))
      put(slot, hash, e, kind);
  };
  for (std::size_t e = 0; e < models_.size(); ++e) {
    claim(models_[e].raw_id(), e, RawIdKey);
    if (models_[e].alias) claim(*models_[e].alias, e, AliasKey);
  }
  // Ids go in last so that a full id always answers its own row (the last of duplicates),
  // even where a later row offered the same text as its raw id or alias.
  for (std::size_t e = 0; e < models_.size(); ++e) {
    auto hash = hash_of(models_[e].id);
    put(slots_[probe(models_[e].id, hash)], hash, e, IdKey);
  }
}

// Checks every families entry listed for the provider; a provider without an entry is never
// native, so its rows never displace an earlier claimant.
bool ModelRegistry::is_native_provider(Provider provider, std::string_view text) noexcept {
  for (const auto& family : families) {
    if (family.provider != provider) continue;
    for (auto prefix : family.prefixes)
      if (!prefix.empty() && starts_with_lower(text, prefix)) return true;
  }
  return false;
}

const ModelInfo* ModelRegistry::get_model_info(std::string_view id) const noexcept {
  // probe builds its mask from slots_.size() - 1 and needs an empty slot to stop, so an empty
  // table answers null before probing.
  if (slots_.empty()) return nullptr;  // moved from
  const Slot& slot = slots_[probe(id, hash_of(id))];
  // An id, a raw id and an alias all lead to the row that holds the matching slot.
  return slot.ref == Slot::empty ? nullptr : &models_[slot.ref / 4];
}

ModelList ModelRegistry::get_all_models() const {
  return select(models_, [](const ModelInfo&) { return true; });
}

std::vector<Provider> ModelRegistry::list_providers() const {
  // A bitset collapses duplicate providers, and from_index cannot fail below because every i is
  // less than count.
  std::bitset<Provider::count> present;
  for (const auto& m : models_) present.set(m.provider.index());
  std::vector<Provider> out;
  for (std::size_t i = 0; i < Provider::count; ++i)
    if (present[i]) out.push_back(*Provider::from_index(i));
  // The result is ordered by catalog prefix text, not by enumeration order.
  std::sort(out.begin(), out.end(), [](Provider a, Provider b) { return a.prefix() < b.prefix(); });
  return out;
}

const ModelInfo* ModelRegistry::get_cheapest_model(std::optional<std::uint32_t> min_context,
                                                   bool needs_vision, bool needs_tools) const {
  Availability available;
  const ModelInfo* best = nullptr;
  // best_sum is read only once best is set, so its starting value never decides anything.
  double best_sum = 0.0;
  for (const auto& m : models_) {
    // Only Current rows compete.
    if (m.status != ModelStatus::Current) continue;
    // A negative or NaN price is no price: such a row never wins.
    if (!(m.pricing.input >= 0.0 && m.pricing.output >= 0.0)) continue;
    // With no min_context the check is skipped; a min_context of zero lets every row pass.
    if (min_context && m.capabilities.max_context < *min_context) continue;
    if (needs_vision && !m.capabilities.vision) continue;
    if (needs_tools && !m.capabilities.tools) continue;
    double sum = m.pricing.input + m.pricing.output;
    // Only a strictly lower input-plus-output sum replaces the best, so on a tie the earliest row
    // in catalog order wins.
    if (best && !(sum < best_sum)) continue;
    // Availability is checked after price, so the environment is read only for providers of rows
    // that could still win.
    if (!available(m.provider)) continue;
    best = &m;
    best_sum = sum;
  }
  return best;
}

ModelList ModelRegistry::get_current_models() const {
  return select(models_, [](const ModelInfo& m) { return m.status == ModelStatus::Current; });
}

ModelList ModelRegistry::get_available_models() const {
  Availability available;
  // Availability is captured by reference, so its cache lasts for the whole scan.
  return select(models_, [&](const ModelInfo& m) { return available(m.provider); });
}

ModelList ModelRegistry::get_classifier_models() const {
  return select(models_, [](const ModelInfo& m) { return m.can_classify; });
}

ModelList ModelRegistry::get_models_by_provider(Provider provider) const {
  return select(models_, [&](const ModelInfo& m) { return m.provider == provider; });
}

ModelList ModelRegistry::get_models_with_capability(std::optional<bool> vision,
                                                    std::optional<bool> tools,
                                                    std::optional<bool> thinking) const {
  return select(models_, [&](const ModelInfo& m) {
    const auto& c = m.capabilities;
    // An empty optional puts no constraint on the field; a set one requires equality, so false
    // asks for models that lack the capability.
    return (!vision || c.vision == *vision) && (!tools || c.tools == *tools) &&
           (!thinking || c.thinking == *thinking);
  });
}

bool ModelRegistry::supports_structured_output(std::string_view id) const noexcept {
  const ModelInfo* m = get_model_info(id);
  // An unknown id gives false.
  return m && m->capabilities.structured_output;
}

RegistryStats ModelRegistry::get_registry_stats() const {
  RegistryStats stats;
  stats.total_models = models_.size();
  // Each count runs its own query, so available_models reads the environment again; all four
  // numbers come from separate scans.
  stats.current_models = get_current_models().size();
  stats.providers = list_providers().size();
  stats.available_models = get_available_models().size();
  return stats;
}

const ModelRegistry& registry() {
  // A function-local static is built on the first call, concurrent first calls wait for it, and it
  // lasts until the process exits.
  static const ModelRegistry instance;
  return instance;
}

const ModelInfo* get_model_info(std::string_view id) { return registry().get_model_info(id); }
ModelList get_all_models() { return registry().get_all_models(); }
std::vector<Provider> list_providers() { return registry().list_providers(); }
const ModelInfo* get_cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision,
                                    bool needs_tools) {
  return registry().get_cheapest_model(min_context, needs_vision, needs_tools);
}
ModelList get_current_models() { return registry().get_current_models(); }
ModelList get_available_models() { return registry().get_available_models(); }
ModelList get_classifier_models() { return registry().get_classifier_models(); }
ModelList get_models_by_provider(Provider provider) {
  return registry().get_models_by_provider(provider);
}
ModelList get_models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                     std::optional<bool> thinking) {
  return registry().get_models_with_capability(vision, tools, thinking);
}
bool supports_structured_output(std::string_view id) {
  return registry().supports_structured_output(id);
}
RegistryStats get_registry_stats() { return registry().get_registry_stats(); }

}  // namespace ombrix::models
