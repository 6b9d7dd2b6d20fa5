// Ways of cutting one input into pieces, for testing incremental parsers: the whole input, every
// split into two pieces, and byte by byte. A parser must give the same result for each.
#pragma once
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::test {

struct Cut {
  std::string name;  // "whole", "split at N", "byte by byte"
  std::vector<std::string_view> pieces;
};

inline std::vector<Cut> every_cut(std::string_view input) {
  std::vector<Cut> cuts;
  cuts.push_back({"whole", {input}});
  for (std::size_t at = 0; at <= input.size(); ++at) {
    cuts.push_back({"split at " + std::to_string(at), {input.substr(0, at), input.substr(at)}});
  }
  Cut bytes{"byte by byte", {}};
  for (std::size_t i = 0; i < input.size(); ++i) bytes.pieces.push_back(input.substr(i, 1));
  cuts.push_back(std::move(bytes));
  return cuts;
}

// Pieces of 0 to `max_piece` bytes, their lengths drawn from a generator seeded with `seed`.
inline Cut random_cut(std::string_view input, unsigned seed, std::size_t max_piece = 23) {
  std::mt19937 rng(seed);
  Cut cut{"random split, seed " + std::to_string(seed), {}};
  for (std::size_t at = 0; at < input.size();) {
    std::size_t n = std::min(std::uniform_int_distribution<std::size_t>(0, max_piece)(rng), input.size() - at);
    cut.pieces.push_back(input.substr(at, n));
    at += n;
  }
  return cut;
}

// Pieces of `size` bytes (the last one shorter), as a streamed reply sends them.
inline std::vector<std::string> pieces_of(std::string_view input, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < input.size(); at += size) pieces.emplace_back(input.substr(at, size));
  return pieces;
}

}  // namespace ombrix::test
