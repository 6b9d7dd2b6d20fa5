// Fuzz targets over the parsers that read outside input. One source per parser family, built two
// ways from the same code:
//  - the replay runner (fuzz_replay, g++ with the sanitized tests, run by CTest): every target
//    runs over its seeds, then over mutations of them for a few seconds;
//  - with OMBRIX_LIBFUZZER (clang, scripts/fuzz.sh): one libFuzzer binary per source.
//
//   void run(std::string_view data) { ... fuzz::check(invariant, "what broke"); }
//   std::vector<std::string> seeds() { ... }
//   OMBRIX_FUZZ_TARGET(name, run, seeds)
//
// A target fails only on a crash, a sanitizer report, a leak, a hang or a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::fuzz {

using RunFn = void (*)(std::string_view data);
using SeedsFn = std::vector<std::string> (*)();

struct Target {
  const char* name;
  RunFn run;
  SeedsFn seeds;
};

// The replay runner's targets, in registration order.
std::vector<Target>& targets();
bool add_target(Target target);
// libFuzzer's start: with OMBRIX_FUZZ_WRITE_SEEDS=<dir> set, writes the seeds there and exits.
int initialize(const char* name, SeedsFn seeds);

// A broken invariant: says what broke and aborts (the input is kept by the runner).
[[noreturn]] void broken(std::string_view what);
// Called by broken() before it aborts (the replay runner saves the input there).
inline void (*on_broken)() = nullptr;
inline void check(bool ok, std::string_view what) {
  if (!ok) broken(what);
}

// The layout every target reads: a selector byte (which variant of the target), two bytes that
// say how the body is cut into pieces, then the body.
struct Input {
  std::uint8_t select = 0;
  std::uint16_t cut = 0;
  std::string_view body;
};
Input split_input(std::string_view data);
std::string make_input(std::uint8_t select, std::uint16_t cut, std::string_view body);

// The body cut as `cut` says: low two bits 0 whole, 1 byte by byte, 2 pieces of 1..16 bytes,
// 3 pieces of 1..1024 bytes; the other bits seed the lengths.
std::vector<std::string_view> pieces(std::string_view body, std::uint16_t cut);
// Cuts a seed is given with: whole, byte by byte, short and long random pieces.
inline constexpr std::uint16_t kSeedCuts[] = {0, 1, 2 | (7 << 2), 3 | (11 << 2)};

// Seeds for `body` under `select`: one per cut of kSeedCuts.
void add_seeds(std::vector<std::string>& out, std::uint8_t select, std::string_view body);

// Recorded service traffic under OMBRIX_SHARED_DIR/real-traffic, read once; empty when absent.
struct RecordedBody {
  enum class Kind : std::uint8_t { Stream, Whole, EventStream };
  std::string provider;  // the folder: "openai", "anthropic", ...
  Kind kind = Kind::Whole;
  int status = 200;
  std::string body;
};
const std::vector<RecordedBody>& recorded_bodies();
inline constexpr std::size_t kMaxSeedBody = 16 * 1024;
// At most `limit` recorded bodies (their first kMaxSeedBody bytes) of `kind` from the provider folder `provider`.
std::vector<std::string_view> recorded(std::string_view provider, RecordedBody::Kind kind, std::size_t limit,
                                       bool errors_only = false);

// AWS event-stream frames in `bytes` with their two checksums recomputed, frame by frame as their
// length fields say, so that mutated frames reach the decoder's later checks.
std::string repair_event_stream(std::string_view bytes);

}  // namespace ombrix::fuzz

#if defined(OMBRIX_LIBFUZZER)
#define OMBRIX_FUZZ_TARGET(name, run_fn, seeds_fn)                                              \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {           \
    run_fn(std::string_view(reinterpret_cast<const char*>(data), size));                        \
    return 0;                                                                                   \
  }                                                                                             \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { return ::ombrix::fuzz::initialize(#name, seeds_fn); }
#else
#define OMBRIX_FUZZ_TARGET(name, run_fn, seeds_fn) \
  [[maybe_unused]] static const bool ombrix_fuzz_target_##name = ::ombrix::fuzz::add_target({#name, run_fn, seeds_fn});
#endif
