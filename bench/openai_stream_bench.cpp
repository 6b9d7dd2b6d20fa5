// Throughput of the OpenAI-dialect stream parser on one core: bytes of a typical streamed chat
// reply in, chunks out. Prints MB/s and chunks/s for text deltas, tool-call pieces and, when a
// file is given, a recorded body ("data: ..." lines, or bare payload lines).
//
//   openai_stream_bench [recorded-body-file]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One event of the shape the service sends (about 250 bytes, a token or two of text).
std::string text_event(int i) {
  static const char* words[] = {"Hello", " world", ",", " the", " quick", " brown", " fox", " caf\xC3\xA9", " \xE4\xB8\x96"};
  return "data: {\"id\":\"chatcmpl-D8Z5oo6uDh67AD85p73ksdT1KxhE0\",\"object\":\"chat.completion.chunk\","
         "\"created\":1770933892,\"model\":\"gpt-4.1-nano-2025-04-14\",\"service_tier\":\"default\","
         "\"system_fingerprint\":\"fp_de604bd877\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
         std::string(words[i % 9]) +
         "\"},\"logprobs\":null,\"finish_reason\":null}],\"usage\":null,\"obfuscation\":\"yhjoJbEF\"}\n\n";
}

std::string tool_event(int i) {
  return "data: {\"id\":\"chatcmpl-9Xtj47S36iWNBARmBocBaifGBbjtw\",\"object\":\"chat.completion.chunk\","
         "\"created\":1717866062,\"model\":\"gpt-3.5-turbo-0125\",\"system_fingerprint\":null,\"choices\":"
         "[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":" +
         std::to_string(i % 3) + ",\"function\":{\"arguments\":\"{\\\"location\\\":\\\"San\"}}]},\"logprobs\":null,"
         "\"finish_reason\":null}]}\n\n";
}

std::string body_of(std::string (*event)(int), std::size_t target_bytes) {
  std::string body;
  for (int i = 0; body.size() < target_bytes; ++i) body += event(i);
  return body + "data: [DONE]\n\n";
}

struct Figures {
  double mb_per_s;
  double chunks_per_s;
  std::size_t chunks;
};

Figures measure(const std::string& body, std::size_t piece_size, int rounds) {
  std::size_t chunks = 0;
  auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    ombrix::OpenAIStreamParser parser;
    for (std::size_t at = 0; at < body.size(); at += piece_size) {
      parser.feed(std::string_view(body).substr(at, piece_size));
      while (auto item = parser.pop()) chunks += item->has_value();
    }
    parser.finish();
    while (auto item = parser.pop()) chunks += item->has_value();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double bytes = double(body.size()) * rounds;
  return {bytes / seconds / 1e6, double(chunks) / seconds, chunks / static_cast<std::size_t>(rounds)};
}

// Best of three runs after a warm-up pass, so that page faults and frequency ramp-up do not count.
void report(const char* name, const std::string& body, int rounds) {
  measure(body, 16384, 1);
  for (std::size_t piece : {std::size_t{16384}, std::size_t{1500}, std::size_t{256}}) {
    Figures f = measure(body, piece, rounds);
    for (int i = 0; i < 2; ++i) {
      Figures again = measure(body, piece, rounds);
      if (again.mb_per_s > f.mb_per_s) f = again;
    }
    std::printf("%-24s pieces of %5zu B: %8.1f MB/s  %11.0f chunks/s  (%zu chunks per body of %zu B)\n", name, piece,
                f.mb_per_s, f.chunks_per_s, f.chunks, body.size());
  }
}

std::string frame_if_bare(std::string text) {
  if (text.starts_with("data:")) return text;
  std::string body;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) body += "data: " + line + "\n\n";
  }
  return body + "data: [DONE]\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  report("text deltas", body_of(text_event, 8 << 20), 5);
  report("tool-call pieces", body_of(tool_event, 8 << 20), 5);
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string one = frame_if_bare(text.str());
    std::string body;
    while (body.size() < (8u << 20)) body += one;
    report("recorded body", body, 5);
  }
  return 0;
}
