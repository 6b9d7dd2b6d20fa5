// The model catalog: the compiled-in rows, their lookup index and the queries over them.
#pragma once

#include "models/model_info.hpp"
#include "models/provider.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ombrix::models {

// Entries of a registry, in catalog order. The pointers stay valid as long as the registry
// (for the process-wide one: for the life of the process).
using ModelList = std::vector<const ModelInfo*>;

struct RegistryStats {
  std::uint64_t total_models = 0;
  std::uint64_t current_models = 0;
  std::uint64_t providers = 0;
  std::uint64_t available_models = 0;

  bool operator==(const RegistryStats&) const = default;
};

class ModelRegistry {
 public:
  // The compiled-in catalog.
  ModelRegistry();
  // A catalog given as text (tests, tools); the registry keeps its own copy.
  explicit ModelRegistry(std::string_view text);
  // A catalog given in pieces that each end at a line boundary; the pieces are not copied and
  // must outlive the registry.
  explicit ModelRegistry(std::span<const std::string_view> pieces);

  // Models and index view the text, which moves along with the registry.
  ModelRegistry(ModelRegistry&&) noexcept = default;
  ModelRegistry& operator=(ModelRegistry&&) noexcept = default;

  // Whether `text` (a raw id or alias) names one of the provider's own model families.
  static bool is_native_provider(Provider provider, std::string_view text) noexcept;

  const std::vector<ModelInfo>& models() const noexcept { return models_; }
  // The number of distinct texts that a lookup answers.
  std::size_t index_size() const noexcept { return keys_; }

  // One hash probe on the exact text: a full id, a raw id or an alias.
  const ModelInfo* get_model_info(std::string_view id) const noexcept;
  ModelList get_all_models() const;
  std::vector<Provider> list_providers() const;
  const ModelInfo* get_cheapest_model(std::optional<std::uint32_t> min_context,
                                      bool needs_vision, bool needs_tools) const;
  ModelList get_current_models() const;
  ModelList get_available_models() const;
  ModelList get_classifier_models() const;
  ModelList get_models_by_provider(Provider provider) const;
  ModelList get_models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                       std::optional<bool> thinking) const;
  bool supports_structured_output(std::string_view id) const noexcept;
  RegistryStats get_registry_stats() const;

 private:
  // Open addressing with linear probing. A slot names its key instead of holding it: the
  // model's position times four plus which of its texts the key is (id, raw id, alias).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t ref = empty;
    static constexpr std::uint32_t empty = 0xffffffff;
  };
  enum KeyKind : std::uint32_t { IdKey, RawIdKey, AliasKey };

  void parse(std::span<const std::string_view> pieces);
  void build_index();
  std::string_view key_of(std::uint32_t ref) const noexcept;
  // The slot that holds `key`, or the free slot where it would go.
  std::size_t probe(std::string_view key, std::uint32_t hash) const noexcept;

  std::unique_ptr<char[]> own_text_;
  std::vector<ModelInfo> models_;
  std::vector<Slot> slots_;
  std::size_t keys_ = 0;
};

// The process-wide registry of the compiled-in catalog, built at the first call.
const ModelRegistry& registry();

// Queries over the process-wide registry; see the ModelRegistry members of the same names.
const ModelInfo* get_model_info(std::string_view id);
ModelList get_all_models();
std::vector<Provider> list_providers();
const ModelInfo* get_cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision,
                                    bool needs_tools);
ModelList get_current_models();
ModelList get_available_models();
ModelList get_classifier_models();
ModelList get_models_by_provider(Provider provider);
ModelList get_models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                     std::optional<bool> thinking);
bool supports_structured_output(std::string_view id);
RegistryStats get_registry_stats();

}  // namespace ombrix::models
