/*
 * Turns one catalog line into a ModelInfo and derives scores from it. parse_model_row trims the
 * line, splits it at '|' into ten fields, and hands the pieces to small parsers for status,
 * prices, sizes, flags and benchmarks. When a field fails to parse, the row is not rejected; the
 * struct default or an empty optional stays in its place. The text fields remain views into the
 * input line.
 */
#include "models/model_info.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ombrix::models {
namespace {

// Length of the Unicode white-space character that `s` begins with, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  // ASCII space and tab through carriage return (0x09..0x0D) each take one byte; the two-byte case
  // covers U+0085 and U+00A0.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Same for the character that `s` ends with.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    // A tail of n bytes counts only when it is exactly one whole space character. A line ending in
    // U+3000 matches at n = 3, while its last byte alone does not match at n = 1.
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (auto n = leading_space(s)) s.remove_prefix(n);
  while (auto n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// A decimal floating-point number: optional sign, digits with optional fraction and exponent,
// or inf / infinity / nan in any case. Out-of-range magnitudes become infinity or zero.
template <typename F>
std::optional<F> parse_float(std::string_view s) {
  // from_chars rejects a leading '+', so it is removed here; a second sign after it, as in "+-1",
  // is refused.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  // from_chars would also take "nan(...)".
  if (s.empty() || s.find('(') != std::string_view::npos) return std::nullopt;
  const char* end = s.data() + s.size();
  F value{};
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc()) return value;
  // The value is out of range for F, so it is parsed again as long double. A magnitude above F's
  // maximum becomes a signed infinity, and anything else is narrowed to F.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  long double wide{};
  auto [wptr, wec] = std::from_chars(s.data(), end, wide);
  bool negative = s.front() == '-';
  if (wptr == end && wec == std::errc()) {
    if (std::fabs(wide) > std::numeric_limits<F>::max())
      return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    return static_cast<F>(wide);
  }
  // Even long double overflowed or underflowed. A negative exponent is taken as underflow, so
  // "1e-99999" gives 0 and "1e99999" gives infinity.
  bool tiny = s.find("e-") != std::string_view::npos || s.find("E-") != std::string_view::npos;
  if (tiny) return negative ? -F(0) : F(0);
  return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
}

// An unsigned 32-bit decimal: optional "+" then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulating in 64 bits and checking after each digit keeps the value from wrapping;
    // "4294967296" is refused at its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The i-th (0-based) comma-separated item, or an empty view past the last one.
template <std::size_t N>
std::array<std::string_view, N> split_items(std::string_view field) {
  std::array<std::string_view, N> items{};
  for (std::size_t i = 0; i < N; ++i) {
    auto comma = field.find(',');
    items[i] = field.substr(0, comma);
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return items;
}

bool is_letter(std::string_view field, char upper) {
  // Only a single letter matches, in either case, so a spelled-out word such as "Legacy" falls to
  // the default.
  return field.size() == 1 && (field[0] == upper || field[0] == upper - 'A' + 'a');
}

ModelStatus parse_status(std::string_view field) {
  if (is_letter(field, 'L')) return ModelStatus::Legacy;
  if (is_letter(field, 'D')) return ModelStatus::Deprecated;
  return ModelStatus::Current;
}

ModelBenchmarks parse_benchmarks(std::string_view field) {
  auto items = split_items<10>(field);
  ModelBenchmarks b;
  std::optional<float>* scores[] = {&b.mmlu, &b.humaneval, &b.math,  &b.gpqa,
                                    &b.swe_bench, &b.ifeval, &b.mmmu, &b.mgsm};
  // The first eight items fill the scores in the order listed. Items 8 and 9 fill ttft_ms and
  // tokens_per_sec as integers, so a fractional value there gives none.
  for (std::size_t i = 0; i < 8; ++i) *scores[i] = parse_float<float>(items[i]);
  b.ttft_ms = parse_u32(items[8]);
  b.tokens_per_sec = parse_u32(items[9]);
  return b;
}

}  // namespace

std::string_view status_name(ModelStatus status) noexcept {
  switch (status) {
    case ModelStatus::Legacy: return "Legacy";
    case ModelStatus::Deprecated: return "Deprecated";
    case ModelStatus::Current: break;
  }
  return "Current";
}

ModelCapabilities ModelCapabilities::from_flags(std::uint32_t max_context,
                                                std::uint32_t max_output,
                                                std::string_view letters) noexcept {
  ModelCapabilities caps;
  caps.max_context = max_context;
  caps.max_output = max_output;
  auto has = [&](char c) { return letters.find(c) != std::string_view::npos; };
  caps.vision = has('V');
  caps.tools = has('T');
  caps.json_mode = has('J');
  caps.structured_output = has('S');
  caps.thinking = has('K');
  caps.caching = has('C');
  return caps;
}

float ModelBenchmarks::quality_score() const noexcept {
  // Absent scores drop out of both sums, so the mean covers present scores only. For example, mmlu
  // 80 and swe_bench 40 give (1.5*80 + 2.5*40) / 4 = 55.
  const std::pair<const std::optional<float>*, float> weighted[] = {
      {&mmlu, 1.5f}, {&humaneval, 2.0f}, {&math, 1.5f}, {&gpqa, 1.0f},
      {&swe_bench, 2.5f}, {&ifeval, 1.0f}, {&mmmu, 1.5f}, {&mgsm, 1.0f}};
  float sum = 0.0f;
  float weights = 0.0f;
  for (auto [score, weight] : weighted) {
    if (!*score) continue;
    sum += weight * **score;
    weights += weight;
  }
  return weights > 0.0f ? sum / weights : 0.0f;
}

std::string_view ModelInfo::raw_id() const noexcept {
  auto slash = id.find('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

double ModelInfo::quality_per_dollar() const noexcept {
  // Prices left at their defaults (input 1, output 5) give a mean of 3, so a row without prices
  // still gets a nonzero ratio.
  double mean_price = (pricing.input + pricing.output) * 0.5;
  double quality = benchmarks.quality_score();
  return mean_price > 0.0 && quality > 0.0 ? quality / mean_price : 0.0;
}

std::optional<ModelInfo> parse_model_row(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;

  std::array<std::string_view, 10> fields{};
  std::size_t count = 0;
  // At most ten fields are taken; anything after a tenth '|' is dropped along with the rest of
  // that field.
  for (std::string_view rest = line; count < fields.size();) {
    auto bar = rest.find('|');
    fields[count++] = rest.substr(0, bar);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (count < fields.size()) return std::nullopt;

  ModelInfo m;
  m.id = fields[0];
  if (fields[1] != "-") m.alias = fields[1];
  m.name = fields[2];
  m.status = parse_status(fields[3]);

  auto prices = split_items<3>(fields[4]);
  // A missing or unreadable price keeps its default; only the cached price stays none.
  if (auto v = parse_float<double>(prices[0])) m.pricing.input = *v;
  if (auto v = parse_float<double>(prices[1])) m.pricing.output = *v;
  m.pricing.cached_input = parse_float<double>(prices[2]);

  auto sizes = split_items<2>(fields[5]);
  m.capabilities = ModelCapabilities::from_flags(parse_u32(sizes[0]).value_or(128000),
                                                 parse_u32(sizes[1]).value_or(8192), fields[6]);
  m.benchmarks = parse_benchmarks(fields[7]);
  m.description = fields[8];
  // Spaces around this flag are ignored, but other fields are not trimmed, so " Y" here counts
  // while " L" in the status field gives Current.
  m.can_classify = is_letter(trim(fields[9]), 'Y');

  auto slash = m.id.find('/');
  // An id without '/' gets Custom. Otherwise the text before the first '/' picks the provider, so
  // "local/m" gives Local.
  m.provider = slash == std::string_view::npos ? Provider(Provider::Custom)
                                               : Provider::from_prefix(m.id.substr(0, slash));
  return m;
}

}  // namespace ombrix::models
