// The binary framings of streamed replies: the AWS event-stream decoder and the Gemini array
// scanner. Any cut of a body gives what the whole body gives.
#include "adapters/google/json_array_framing.hpp"
#include "cloud/aws/event_stream.hpp"
#include "fuzz/fuzz.hpp"
#include "io/line_reader.hpp"

namespace {

using namespace ombrix;
using namespace ombrix::fuzz;

// Selector: bit 0 the framing, bit 1 (event stream) checksums repaired before decoding, the rest
// a cap on one unit (0: the default cap).
std::size_t cap_of(std::uint8_t select, std::size_t default_cap) {
  // For the seed 2 | (20 << 2), select >> 2 is 20, so the cap is 100 bytes; with none of the high
  // bits set, the default cap is used.
  const std::size_t small = select >> 2;
  return small == 0 ? default_cap : small * 5;
}

// Collects what one decode run produced, so runs over the cut body and the whole body can be
// compared; equality looks only at each message's headers and payload and at the outcome.
struct MessagesSeen {
  std::vector<aws::EventMessage> messages;
  bool ok = true;
  std::string error;
  bool operator==(const MessagesSeen& o) const {
    if (ok != o.ok || error != o.error || messages.size() != o.messages.size()) return false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].headers != o.messages[i].headers || messages[i].payload != o.messages[i].payload) return false;
    }
    return true;
  }
};

// Feeds the pieces in order through one decoder bounded by cap, and records every message, the
// overall success and the decoder's error text.
MessagesSeen decode_frames(const std::vector<std::string_view>& body, std::size_t cap) {
  aws::EventStreamDecoder decoder(cap);
  MessagesSeen seen;
  auto take = [&](aws::EventMessage& m) {
    // What was read writes back to a frame that reads the same.
    const std::string again = aws::encode_event_message(m);
    // The re-encoded frame must fit within the cap the decoder was given; the second decoder uses
    // its default cap.
    check(again.size() <= cap, "a message over the cap");
    aws::EventStreamDecoder redo;
    std::size_t n = 0;
    const bool ok = redo.feed(again, [&](aws::EventMessage& r) {
      ++n;
      check(r.headers == m.headers && r.payload == m.payload, "a message does not survive encoding");
    });
    check(ok && n == 1 && redo.finish([](aws::EventMessage&) {}), "an encoded message does not decode");
    seen.messages.push_back(m);
  };
  // feed is called before seen.ok is read, so short-circuiting never skips a piece after a
  // failure, and one failure still makes the whole run fail.
  for (auto piece : body) seen.ok = decoder.feed(piece, take) && seen.ok;
  seen.ok = decoder.finish(take) && seen.ok;
  seen.error = decoder.error();
  // A run fails exactly when the decoder reports a non-empty error.
  check(seen.ok == seen.error.empty(), "the decoder failed without saying why");
  return seen;
}

struct ElementsSeen {
  std::vector<std::string> elements;  // "]" for the closing bracket
  bool ok = true;
  std::string error;
  bool operator==(const ElementsSeen&) const = default;
};

// Does for the JSON array scanner what decode_frames does for the decoder: each item must be a
// braced element within the cap, and nothing may follow the closing bracket.
ElementsSeen scan_array(const std::vector<std::string_view>& body, std::size_t cap) {
  JsonArrayFraming framing(cap);
  ElementsSeen seen;
  auto take = [&](JsonArrayItem& item) {
    check(seen.elements.empty() || seen.elements.back() != "]", "an item after the closing bracket");
    // The end is recorded as ] so the comparison also checks where the array closes.
    if (item.end) return seen.elements.emplace_back("]"), void();
    check(item.element.size() <= cap, "an element over the cap");
    check(item.element.starts_with('{') && item.element.ends_with('}'), "an element is not braced");
    seen.elements.emplace_back(item.element);
  };
  for (auto piece : body) seen.ok = framing.feed(piece, take) && seen.ok;
  seen.ok = framing.finish(take) && seen.ok;
  seen.error = framing.error();
  check(seen.ok == seen.error.empty(), "the framing failed without saying why");
  return seen;
}

void run(std::string_view data) {
  const Input in = split_input(data);
  if (in.select & 1) {
    const std::size_t cap = cap_of(in.select, io::LineReader::default_max_line_bytes);
    const auto cut = pieces(in.body, in.cut);
    // The cut body must yield the same elements, outcome and error as one feed of the whole body.
    check(scan_array(cut, cap) == scan_array({in.body}, cap), "elements differ between the cut body and the whole");
    return;
  }
  // Repair happens before cutting, so both runs see the same bytes.
  const std::string repaired = (in.select & 2) ? repair_event_stream(in.body) : std::string(in.body);
  const std::size_t cap = cap_of(in.select, aws::EventStreamDecoder::kMaxMessageBytes);
  const auto cut = pieces(repaired, in.cut);
  check(decode_frames(cut, cap) == decode_frames({repaired}, cap), "messages differ between the cut body and the whole");
}

// Builds one encoded event-stream frame with message-type, event-type and JSON content-type
// headers, for use in seed bodies.
std::string frame(std::string_view type, std::string_view payload) {
  aws::EventMessage m;
  m.headers.push_back({":message-type", {std::string("event")}});
  m.headers.push_back({":event-type", {std::string(type)}});
  m.headers.push_back({":content-type", {std::string("application/json")}});
  m.payload = payload;
  return aws::encode_event_message(m);
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  const std::string frames = frame("messageStart", "{\"role\":\"assistant\"}") +
                             frame("contentBlockDelta", "{\"contentBlockIndex\":0,\"delta\":{\"text\":\"Hi\"}}") +
                             frame("messageStop", "{\"stopReason\":\"end_turn\"}");
  // Seeds the three-frame body with the default cap, with repair, and with repair and a 100-byte
  // cap.
  for (std::uint8_t select : {0, 2, 2 | (20 << 2)}) add_seeds(out, select, frames);
  // Recorded Bedrock event-stream bodies are seeded both as given and with repair.
  for (auto body : recorded("bedrock", RecordedBody::Kind::EventStream, 40)) {
    add_seeds(out, 0, body);
    add_seeds(out, 2, body);
  }
  const std::string_view arrays[] = {
      "[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a}\\\"{\"}]}}]}\r\n,\r\n{\"b\":{}}]",
      "{\"error\":{\"code\":400,\"message\":\"bad\"}}",
      "[{\"a\":1},\n{\"b\":\"\xC3\xA9\"}\n]trailing",
  };
  for (auto body : arrays) {
    add_seeds(out, 1, body);
    // 1 | (3 << 2) scans with a 15-byte cap, so the cap check is reached.
    add_seeds(out, 1 | (3 << 2), body);
  }
  for (auto provider : {"gemini", "vertex"}) {
    for (auto body : recorded(provider, RecordedBody::Kind::Stream, 20)) {
      // Only recorded Gemini and Vertex stream bodies that open with [ are fed to the array
      // scanner.
      if (body.starts_with('[')) add_seeds(out, 1, body);
    }
  }
  return out;
}

}  // namespace

OMBRIX_FUZZ_TARGET(framing, run, seeds)
