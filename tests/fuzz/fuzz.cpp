/*
 * Shared support for the fuzz targets: a registry the replay runner walks, the seed-writing start
 * for libFuzzer builds, the abort path for broken invariants, the three-part input layout and its
 * repeatable cutting into pieces, and a table of recorded service bodies that targets draw seeds
 * from. A target calls split_input on its data, then pieces on the body, then check on its
 * invariants. Seeds are built with make_input or add_seeds, often from recorded(), which reads the
 * traffic folder once on first use.
 */
#include "fuzz/fuzz.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cloud/aws/event_stream.hpp"
#include "support/cassette.hpp"

namespace ombrix::fuzz {

std::vector<Target>& targets() {
  // A function-local static, so targets registered from static initializers in other translation
  // units always find the vector constructed, whatever order those units start in.
  static std::vector<Target> all;
  return all;
}

bool add_target(Target target) {
  targets().push_back(target);
  // The result exists only so the registration macro can store it in a static bool, which makes
  // the call run during static initialization.
  return true;
}

int initialize(const char* name, SeedsFn seeds) {
  const char* dir = std::getenv("OMBRIX_FUZZ_WRITE_SEEDS");
  // Without the variable, returning 0 lets libFuzzer go on with a normal run.
  if (!dir) return 0;
  std::filesystem::create_directories(dir);
  const auto all = seeds();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // One file per seed, named seed-0, seed-1 and so on; binary mode keeps line ends and high
    // bytes unchanged.
    std::ofstream(std::filesystem::path(dir) / ("seed-" + std::to_string(i)), std::ios::binary) << all[i];
  }
  std::fprintf(stderr, "%s: %zu seeds written to %s\n", name, all.size(), dir);
  // In this mode the process only exports the corpus and never fuzzes.
  std::exit(0);
}

void broken(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // The hook runs before abort so the runner can still write out the failing input.
  if (on_broken) on_broken();
  std::abort();
}

Input split_input(std::string_view data) {
  Input in;
  // Bytes past the end read as zero, so an empty input gives select 0, cut 0 and an empty body.
  auto byte = [&](std::size_t i) { return i < data.size() ? static_cast<std::uint8_t>(data[i]) : std::uint8_t{0}; };
  in.select = byte(0);
  // Little-endian: bytes 0x05 0x01 give cut 0x0105, which is 261.
  in.cut = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
  in.body = data.size() > 3 ? data.substr(3) : std::string_view{};
  return in;
}

// The inverse of split_input: make_input(2, 261, "ab") gives 02 05 01 'a' 'b', which splits back
// to the same values.
std::string make_input(std::uint8_t select, std::uint16_t cut, std::string_view body) {
  std::string out;
  out += static_cast<char>(select);
  out += static_cast<char>(cut & 0xff);
  out += static_cast<char>(cut >> 8);
  out += body;
  return out;
}

std::vector<std::string_view> pieces(std::string_view body, std::uint16_t cut) {
  std::vector<std::string_view> out;
  // Mode 0 yields one piece even for an empty body; the other modes yield no pieces for an empty
  // body.
  const unsigned mode = cut & 3u;
  if (mode == 0) {
    out.push_back(body);
    return out;
  }
  // The upper fourteen bits seed the generator, so a given cut always gives the same lengths and a
  // saved input replays exactly.
  std::uint64_t state = (cut >> 2) * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const std::size_t most = mode == 1 ? 1 : mode == 2 ? 16 : 1024;
  for (std::size_t at = 0; at < body.size();) {
    // Pieces are 1 to most bytes, clipped to what is left: with most 16 and 5 bytes left, a draw
    // of 12 becomes 5. No piece is empty, so the loop always advances.
    const std::size_t n = std::min<std::size_t>(1 + next() % most, body.size() - at);
    out.push_back(body.substr(at, n));
    at += n;
  }
  return out;
}

void add_seeds(std::vector<std::string>& out, std::uint8_t select, std::string_view body) {
  for (std::uint16_t cut : kSeedCuts) out.push_back(make_input(select, cut, body));
}

namespace {

// Matches a field only at the start of the body or right after a newline.
bool has_sse_line(std::string_view body) {
  for (std::string_view field : {"data:", "event:"}) {
    if (body.starts_with(field)) return true;
    if (body.find("\n" + std::string(field)) != std::string_view::npos) return true;
  }
  return false;
}

// Stream bodies are told from whole ones by their framing or by the request that asked for them.
RecordedBody::Kind kind_of(std::string_view body, std::string_view uri, std::string_view request) {
  if (has_sse_line(body)) return RecordedBody::Kind::Stream;
  const bool asked = uri.find("stream") != std::string_view::npos || request.find("\"stream\":true") != std::string_view::npos ||
                     request.find("\"stream\": true") != std::string_view::npos;
  return asked ? RecordedBody::Kind::Stream : RecordedBody::Kind::Whole;
}

// One payload per line (the SSE framing taken out by the recording) back into SSE.
std::string chunks_as_sse(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // Empty lines are dropped: "a\n\nb" becomes "data: a\n\ndata: b\n\n".
    if (end > at) out.append("data: ").append(text.substr(at, end - at)).append("\n\n");
    at = end + 1;
  }
  return out;
}

void read_file_into(std::vector<RecordedBody>& out, const std::string& provider, const std::filesystem::path& path) {
  constexpr std::size_t kMaxBody = 256 * 1024;
  const std::string name = path.filename().string();
  auto text = test::read_file(path);
  // Unreadable and empty files add nothing.
  if (!text || text->empty()) return;
  auto add = [&](RecordedBody::Kind kind, int status, std::string body) {
    // Bodies that are empty or over 256 KiB are dropped, and this applies to each cassette
    // exchange as well.
    if (body.empty() || body.size() > kMaxBody) return;
    out.push_back({provider, kind, status, std::move(body)});
  };
  if (name.ends_with(".eventstream.bin")) return add(RecordedBody::Kind::EventStream, 200, std::move(*text));
  // This test must run before the generic .txt test below, or chunk files would be kept
  // unconverted.
  if (name.ends_with(".chunks.txt")) return add(RecordedBody::Kind::Stream, 200, chunks_as_sse(*text));
  if (name.ends_with(".yaml") || name.ends_with(".yml")) {
    for (auto& exchange : test::read_cassette(*text)) {
      add(kind_of(exchange.response_body, exchange.uri, exchange.request_body), exchange.status,
          std::move(exchange.response_body));
    }
    return;
  }
  // This runs before the suffix test so that a tapes file ending in .json is not read as a body.
  if (name.starts_with("tapes.")) return;  // whole exchanges, not bodies
  if (name.ends_with(".json") || name.ends_with(".txt") || name.ends_with(".sse")) {
    // A name containing "failure" gets status 400 unless it also contains "finish-reason".
    const bool failure = name.find("failure") != std::string::npos && name.find("finish-reason") == std::string::npos;
    add(kind_of(*text, name, ""), failure ? 400 : 200, std::move(*text));
  }
}

}  // namespace

const std::vector<RecordedBody>& recorded_bodies() {
  // The lambda runs on the first call only; every later call shares its vector.
  static const std::vector<RecordedBody> all = [] {
    std::vector<RecordedBody> out;
    const std::filesystem::path root = std::filesystem::path(OMBRIX_SHARED_DIR) / "real-traffic";
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return out;
    std::vector<std::filesystem::path> files;
    // The error_code overloads end the walk at the first filesystem error instead of throwing, and
    // keep the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // the same seeds in the same order on every machine
    for (const auto& path : files) {
      // The first component under root names the provider: root/x/y/file gives x.
      const std::string provider = path.lexically_relative(root).begin()->string();
      if (provider == "openapi") continue;
      read_file_into(out, provider, path);
    }
    return out;
  }();
  return all;
}

std::vector<std::string_view> recorded(std::string_view provider, RecordedBody::Kind kind, std::size_t limit,
                                       bool errors_only) {
  std::vector<std::string_view> out;
  for (const auto& body : recorded_bodies()) {
    // limit counts only the matching bodies; a limit of 0 returns nothing.
    if (out.size() >= limit) break;
    if (body.provider != provider || body.kind != kind) continue;
    // errors_only keeps only statuses of 400 and above, and without it those statuses are
    // excluded, so the two sets never overlap.
    if (errors_only ? body.status < 400 : body.status >= 400) continue;
    // Longer inputs slow every run down without reaching more of a parser.
    out.push_back(std::string_view(body.body).substr(0, kMaxSeedBody));
  }
  return out;
}

std::string repair_event_stream(std::string_view bytes) {
  std::string out(bytes);
  auto be32 = [&out](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(out[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 3]));
  };
  auto put32 = [&out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  for (std::size_t at = 0; out.size() - at >= 12;) {
    // The prelude checksum is rewritten before the length is checked, so even a frame with a bad
    // length reaches the decoder's length checks.
    put32(at + 8, aws::crc32(std::string_view(out).substr(at, 8)));
    const std::uint32_t total = be32(at);
    // A length under 16 or past the end stops the walk and leaves the rest unchanged. With total
    // 20 and 30 bytes left, the checksum goes at 16..19 and the next frame starts at 20.
    if (total < 16 || total > out.size() - at) break;
    put32(at + total - 4, aws::crc32(std::string_view(out).substr(at, total - 4)));
    at += total;
  }
  return out;
}

}  // namespace ombrix::fuzz
