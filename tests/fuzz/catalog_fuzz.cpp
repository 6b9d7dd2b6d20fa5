// The catalog row parser and the registry built from catalog text: every model that parses is
// found again by its id, its raw id and its alias.
#include <span>

#include "fuzz/fuzz.hpp"
#include "models/model_info.hpp"
#include "models/registry.hpp"
#include "support/cassette.hpp"

namespace {

using namespace ombrix;
using namespace ombrix::fuzz;

bool views_into(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// Selector bit 0: the text is one row, else a whole catalog (given in pieces ending at line ends
// when bit 1 is set).
void run(std::string_view data) {
  const Input in = split_input(data);
  if ((in.select & 1) == 0) {
    if (auto model = models::parse_model_row(in.body)) {
      check(views_into(model->id, in.body) && views_into(model->name, in.body) &&
                views_into(model->description, in.body) && views_into(model->alias.value_or(""), in.body),
            "a model's text lies outside its row");
      (void)model->quality_per_dollar();
      (void)model->benchmarks.quality_score();
    }
    return;
  }
  std::vector<std::string> lines;  // pieces that each end at a line end, kept alive for the registry
  std::optional<models::ModelRegistry> owned;
  if (in.select & 2) {
    std::vector<std::string_view> views;
    for (auto piece : pieces(in.body, in.cut)) {
      if (!lines.empty() && !lines.back().ends_with('\n')) {
        lines.back() += piece;
      } else {
        lines.emplace_back(piece);
      }
    }
    for (const auto& line : lines) views.push_back(line);
    owned.emplace(std::span<const std::string_view>(views));
  } else {
    owned.emplace(in.body);
  }
  const models::ModelRegistry& registry = *owned;
  for (const auto& model : registry.models()) {
    check(registry.get_model_info(model.id) != nullptr, "a model is not found by its id");
    check(registry.get_model_info(model.raw_id()) != nullptr, "a model is not found by its raw id");
    if (model.alias) check(registry.get_model_info(*model.alias) != nullptr, "a model is not found by its alias");
  }
  (void)registry.get_registry_stats();
  (void)registry.get_cheapest_model(8000, false, false);
  (void)registry.list_providers();
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  auto text = test::read_file(OMBRIX_SOURCE_DIR "/src/models/catalog_data.txt");
  std::string_view catalog = text ? std::string_view(*text) : std::string_view{};
  // The header and a few hundred rows: every column's forms, a catalog small enough to mutate.
  std::size_t end = 0;
  for (int lines = 0; lines < 300 && end != std::string_view::npos; ++lines) end = catalog.find('\n', end + 1);
  const std::string_view head = catalog.substr(0, end == std::string_view::npos ? catalog.size() : end + 1);
  for (std::size_t at = 0; at < head.size();) {
    std::size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) eol = head.size();
    out.push_back(make_input(0, 0, head.substr(at, eol - at)));
    at = eol + 1;
  }
  const std::string_view builtin =
      "openai/gpt-4o|gpt-4o|GPT-4o|-|2.5,10,1.25|128000,16384|VTJS|mmlu=88.7|Flagship|0\n"
      "anthropic/claude-x|-|Claude|D|3,15|200000,8192|VTK|-|A model|1\n";
  for (std::uint8_t select : {1, 3}) {
    add_seeds(out, select, builtin);
    out.push_back(make_input(select, 3, head));
  }
  return out;
}

}  // namespace

OMBRIX_FUZZ_TARGET(catalog, run, seeds)
