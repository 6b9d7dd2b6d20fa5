// The line reader, the SSE decoder and the UTF-8 decoder: any cut of a body gives what the whole
// body gives, and what comes out is well-formed.
#include <optional>

#include "fuzz/fuzz.hpp"
#include "io/line_reader.hpp"
#include "io/sse.hpp"
#include "io/utf8.hpp"

namespace {

using namespace ombrix;
using namespace ombrix::fuzz;

// Selector: low two bits the reader, the rest a cap on a line (0: the default cap).
std::size_t cap_of(std::uint8_t select) {
  // Bits 2..7 times three give the cap: select 0x11 is reader 1 with cap 12, and zero upper bits
  // mean the reader's default.
  const std::size_t small = select >> 2;
  return small == 0 ? io::LineReader::default_max_line_bytes : small * 3;
}

// All a reader run produced; the cut and whole runs must match field by field.
struct LinesSeen {
  std::vector<std::string> lines;
  bool ok = true;
  std::string error;
  bool operator==(const LinesSeen&) const = default;
};

LinesSeen read_lines(const std::vector<std::string_view>& body, std::size_t cap) {
  io::LineReader reader(cap);
  LinesSeen seen;
  auto take = [&](std::string_view line) {
    check(io::is_valid_utf8(line), "a line is not valid UTF-8");
    check(line.find_first_of("\r\n") == std::string_view::npos, "a line holds a line end");
    seen.lines.emplace_back(line);
  };
  // feed is evaluated before ok, so later pieces are still fed after a failure while ok stays
  // false.
  for (auto piece : body) seen.ok = reader.feed(piece, take) && seen.ok;
  seen.ok = reader.finish(take) && seen.ok;
  seen.error = reader.error();
  check(seen.ok == seen.error.empty(), "the reader failed without saying why");
  std::size_t more = 0;
  // Feeding after finish checks that a failed reader stays failed; a successful reader may deliver
  // the extra line, which is only counted, not recorded.
  reader.feed("more\n", [&](std::string_view) { ++more; });
  check(seen.ok || more == 0, "a failed reader delivered a line");
  return seen;
}

struct EventsSeen {
  std::vector<io::SseEvent> events;
  bool ok = true;
  std::string error;
  std::string last_id;
  std::optional<std::uint64_t> retry;
  bool operator==(const EventsSeen&) const = default;
};

EventsSeen read_events(const std::vector<std::string_view>& body, std::size_t cap) {
  io::SseDecoder decoder(cap);
  EventsSeen seen;
  auto take = [&](io::SseEvent& event) {
    check(!event.event.empty(), "an event without a type");
    check(io::is_valid_utf8(event.data) && io::is_valid_utf8(event.event), "an event is not valid UTF-8");
    // The cap bounds event data too, not only lines.
    check(event.data.size() <= cap, "an event's data is over the cap");
    seen.events.push_back(event);
  };
  for (auto piece : body) seen.ok = decoder.feed(piece, take) && seen.ok;
  seen.ok = decoder.finish(take) && seen.ok;
  seen.error = decoder.error();
  seen.last_id = decoder.last_event_id();
  seen.retry = decoder.retry();
  check(seen.ok == !decoder.failed(), "the decoder failed without saying why");
  return seen;
}

std::string decode_utf8(const std::vector<std::string_view>& body) {
  io::Utf8Decoder decoder;
  std::string out;
  for (auto piece : body) {
    decoder.decode(piece, out);
    // At most the three bytes of an unfinished character may wait for the next piece.
    check(decoder.pending() <= 3, "more than a character held back");
  }
  // finish flushes any held-back bytes into out.
  decoder.finish(out);
  check(decoder.pending() == 0, "bytes held back after the end");
  return out;
}

void run(std::string_view data) {
  const Input in = split_input(data);
  const auto cut = pieces(in.body, in.cut);
  const std::vector<std::string_view> whole{in.body};
  const std::size_t cap = cap_of(in.select);
  // Bits 0..1 pick the check: 0 lines, 1 SSE events, 2 and 3 UTF-8 decoding.
  switch (in.select & 3) {
    case 0:
      check(read_lines(cut, cap) == read_lines(whole, cap), "lines differ between the cut body and the whole");
      break;
    case 1:
      check(read_events(cut, cap) == read_events(whole, cap), "events differ between the cut body and the whole");
      break;
    default: {
      const std::string text = decode_utf8(cut);
      check(io::is_valid_utf8(text), "decoded text is not valid UTF-8");
      // Decoding in pieces must equal repairing the whole body at once.
      check(text == io::sanitize_utf8(in.body), "decoded pieces differ from the whole body repaired");
      break;
    }
  }
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  const std::string_view builtin[] = {
      "data: {\"a\":1}\n\ndata: [DONE]\n\n",
      "event: ping\r\ndata: x\r\n\r\n: comment\rdata:y\rid: 7\rretry: 1500\r\rdata: last",
      "data: one\ndata: two\n\nevent: error\ndata: {\"error\":{\"message\":\"boom\"}}\n\n",
      "{\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\"}\n{\"b\":2}\r\n\xFF\xC3 tail",
  };
  // Each built-in body goes to every reader twice: with the default cap, and with upper bits 4,
  // which is a 12-byte cap.
  for (std::uint8_t reader : {0, 1, 2}) {
    for (auto body : builtin) {
      add_seeds(out, reader, body);
      add_seeds(out, static_cast<std::uint8_t>(reader | (4 << 2)), body);  // a cap of 12 bytes
    }
  }
  // Up to three recorded stream bodies per folder, under each reader with the default cap; folders
  // without recordings add nothing.
  for (auto provider : {"openai", "anthropic", "mistral", "cohere", "gemini", "groq", "watsonx"}) {
    for (auto body : recorded(provider, RecordedBody::Kind::Stream, 3)) {
      add_seeds(out, 0, body);
      add_seeds(out, 1, body);
      add_seeds(out, 2, body);
    }
  }
  return out;
}

}  // namespace

// Registers with the replay runner, or defines the libFuzzer entry points when built for
// libFuzzer.
OMBRIX_FUZZ_TARGET(lines, run, seeds)
