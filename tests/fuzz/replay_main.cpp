// The replay runner: every registered target over its seeds, then over mutations of them until
// its time is up. It finds no coverage (libFuzzer does, scripts/fuzz.sh); it keeps the parsers
// sound on real traffic and its near misses on every test run.
//
//   fuzz_replay [--seconds N] [target...]      (default: OMBRIX_FUZZ_SECONDS, else 2 per target)
//
// A failing input is written to fuzz-failure-<target>.bin in the working folder; feed it back
// with `fuzz_replay --input FILE target`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define OMBRIX_HAVE_SANITIZER_HOOKS 1
#endif
#endif

#include "fuzz/fuzz.hpp"
#include "support/cassette.hpp"

namespace {

using namespace ombrix::fuzz;

const char* g_target = "";
std::string g_input;

void save_input() {
  const std::string path = std::string("fuzz-failure-") + g_target + ".bin";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_input.data(), 1, g_input.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the failing input of %s is in %s (%zu bytes)\n", g_target, path.c_str(), g_input.size());
  }
}

// Byte strings the parsers give meaning to; a mutation may insert one.
constexpr std::string_view kTokens[] = {
    "\n", "\r\n", "\r", "\n\n", "data: ", "data:", "event: ", "event: error\n", "id: ", "retry: ", ": ",
    "[DONE]", "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "null", "true", "0", "-1",
    "1e999", "18446744073709551616", "\xEF\xBF\xBD", "\xF0\x9F", "\xC3", "\x80", "\xFF", "{\"error\":",
    "\"type\":", "\"choices\":[", "\"delta\":{", "\"content\":", "|", "-", "#",
};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(const std::string& base, const std::vector<std::string>& pool) {
    std::string s = base;
    const int rounds = 1 + static_cast<int>(below(6));
    for (int i = 0; i < rounds; ++i) step(s, pool);
    constexpr std::size_t kMax = 64 * 1024;
    if (s.size() > kMax) s.resize(kMax);
    return s;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // A position, more often within the header bytes (variant and cut).
  std::size_t at(const std::string& s) { return below(4) == 0 ? below(std::min<std::size_t>(3, s.size() + 1)) : below(s.size() + 1); }

  void step(std::string& s, const std::vector<std::string>& pool) {
    switch (below(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:  // set a byte
        if (!s.empty()) s[std::min(at(s), s.size() - 1)] = static_cast<char>(below(256));
        break;
      case 2:  // insert a token
        s.insert(at(s), kTokens[below(std::size(kTokens))]);
        break;
      case 3: {  // delete a range
        if (s.empty()) break;
        const std::size_t from = below(s.size());
        s.erase(from, 1 + below(std::min<std::size_t>(64, s.size() - from)));
        break;
      }
      case 4: {  // duplicate a range
        if (s.empty()) break;
        const std::size_t from = below(s.size());
        const std::string part = s.substr(from, 1 + below(std::min<std::size_t>(256, s.size() - from)));
        s.insert(at(s), part);
        break;
      }
      case 5: {  // splice with another seed
        const std::string& other = pool[below(pool.size())];
        if (other.size() <= 3) break;
        const std::size_t from = 3 + below(other.size() - 3);
        s = s.substr(0, at(s)) + other.substr(from);
        break;
      }
      case 6:  // cut short
        s.resize(below(s.size() + 1));
        break;
      default: {  // repeat a range many times (long lines, deep nesting)
        if (s.empty()) break;
        const std::size_t from = below(s.size());
        const std::string part = s.substr(from, 1 + below(std::min<std::size_t>(8, s.size() - from)));
        std::string run;
        for (std::size_t n = 1 + below(2000); n > 0; --n) run += part;
        s.insert(from, run);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

void run_one(const Target& target, std::string input) {
  g_input = std::move(input);
  target.run(g_input);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(OMBRIX_HAVE_SANITIZER_HOOKS)
  __sanitizer_set_death_callback(save_input);
#endif
  on_broken = save_input;
  double seconds = 2;
  if (const char* env = std::getenv("OMBRIX_FUZZ_SECONDS")) seconds = std::atof(env);
  std::string input_file;
  std::vector<std::string_view> only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--input" && i + 1 < argc) {
      input_file = argv[++i];
    } else {
      only.push_back(arg);
    }
  }
  int ran = 0;
  for (const Target& target : targets()) {
    if (!only.empty() && std::find(only.begin(), only.end(), target.name) == only.end()) continue;
    g_target = target.name;
    if (!input_file.empty()) {
      auto bytes = ombrix::test::read_file(input_file);
      if (!bytes) return std::fprintf(stderr, "cannot read %s\n", input_file.c_str()), 2;
      run_one(target, *bytes);
      std::printf("%s: %s passed\n", target.name, input_file.c_str());
      ++ran;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> seeds = target.seeds();
    for (const auto& seed : seeds) run_one(target, seed);
    const auto seeds_done = std::chrono::steady_clock::now();
    // A fixed seed: a run that fails fails again the same way.
    Mutator mutator(0x0b1c5eed);
    std::size_t mutated = 0;
    const auto until = seeds_done + std::chrono::duration<double>(seconds);
    while (!seeds.empty() && std::chrono::steady_clock::now() < until) {
      for (int batch = 0; batch < 16; ++batch, ++mutated) run_one(target, mutator.mutate(seeds[mutated % seeds.size()], seeds));
    }
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("%s: %zu seeds in %lld ms, %zu mutated inputs in %lld ms\n", target.name, seeds.size(),
                static_cast<long long>(ms(seeds_done - start)), mutated,
                static_cast<long long>(ms(std::chrono::steady_clock::now() - seeds_done)));
    std::fflush(stdout);
    ++ran;
  }
  if (ran == 0) return std::fprintf(stderr, "no such target\n"), 2;
  std::printf("fuzz_replay: %d targets clean\n", ran);
  return 0;
}
