// Throughput of the line reader and the SSE decoder on typical OpenAI stream traffic, fed in
// network-sized pieces of varying length.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.hpp"
#include "io/sse.hpp"
#include "io/utf8.hpp"

using namespace ombrix::io;

namespace {

// Builds SSE data events until `target` bytes, so the last event may overshoot; every seventh
// token carries non-ASCII bytes, and the stream ends with a [DONE] event.
std::string make_stream(std::size_t target) {
  std::string s;
  int i = 0;
  while (s.size() < target) {
    s += "data: {\"id\":\"chatcmpl-AbCdEf0123456789\",\"object\":\"chat.completion.chunk\",\"created\":1718000000,"
         "\"model\":\"gpt-4o-2024-08-06\",\"system_fingerprint\":\"fp_abc123\",\"choices\":[{\"index\":0,\"delta\":"
         "{\"content\":\"";
    s += (i % 7 == 0) ? " caf\xC3\xA9" : " token";
    s += std::to_string(i++);
    s += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    // `i` was already incremented, so this follows the 50th, 100th... event.
    if (i % 50 == 0) s += ": keep-alive\n\n";
  }
  s += "data: [DONE]\n\n";
  return s;
}

// Runs `run` 20 times; throughput divides stream size times 20 by elapsed time, and items/s is
// whatever count the lambda returns.
template <class F>
void measure(const char* name, const std::string& stream, const std::vector<std::string_view>& pieces, F run) {
  constexpr int kRounds = 20;
  std::size_t items = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) items += run(pieces);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mb = static_cast<double>(stream.size()) * kRounds / 1e6;
  std::printf("%-28s %9.1f MB/s  %12.0f items/s\n", name, mb / seconds, static_cast<double>(items) / seconds);
}

}  // namespace

int main() {
  const std::string stream = make_stream(32u << 20);
  // A fixed seed gives the same split on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(200, 4000);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < stream.size();) {
    // Piece sizes are uniform in 200 to 4000 bytes, the last one cut to what remains; pieces are
    // views into `stream`, which must outlive them.
    const std::size_t n = std::min(size(rng), stream.size() - at);
    pieces.push_back(std::string_view(stream).substr(at, n));
    at += n;
  }
  std::printf("%zu bytes in %zu pieces\n", stream.size(), pieces.size());

  measure("utf8 validate", stream, pieces, [](const auto& ps) {
    std::size_t ok = 0;
    // Each piece is checked on its own, with no state carried across piece boundaries.
    for (auto p : ps) ok += is_valid_utf8(p);
    return ok;
  });
  measure("line reader", stream, pieces, [](const auto& ps) {
    LineReader reader;
    std::size_t lines = 0;
    auto count = [&lines](std::string_view) { ++lines; };
    for (auto p : ps) reader.feed(p, count);
    // Flushes whatever remains after the last feed.
    reader.finish(count);
    return lines;
  });
  measure("sse decoder (callback)", stream, pieces, [](const auto& ps) {
    SseDecoder decoder;
    std::size_t events = 0;
    // Events with empty data are not counted.
    auto count = [&events](SseEvent& e) { events += !e.data.empty(); };
    for (auto p : ps) decoder.feed(p, count);
    decoder.finish(count);
    return events;
  });
  measure("sse decoder (moved out)", stream, pieces, [](const auto& ps) {
    SseDecoder decoder;
    std::vector<SseEvent> events;
    std::size_t total = 0;
    for (auto p : ps) {
      // Events are appended to the vector and cleared after each piece; finish adds any last ones.
      decoder.feed(p, events);
      total += events.size();
      events.clear();
    }
    decoder.finish(events);
    return total + events.size();
  });
}
