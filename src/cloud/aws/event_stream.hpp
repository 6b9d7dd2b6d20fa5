// The AWS binary event-stream framing (application/vnd.amazon.eventstream), decoded
// incrementally: bytes in as they arrive, whole messages out.
//
// A message is a 12-byte prelude (total length, headers length, CRC32 of those 8 bytes), the
// headers, the payload and a CRC32 of everything before it. Both checksums are verified; a bad
// one, an impossible length or a body that ends inside a message fails the decoder.
//
//   aws::EventStreamDecoder decoder(16 << 20);
//   bool ok = decoder.feed(bytes, [](aws::EventMessage& m) {
//     if (m.string_header(":message-type") == "event") use(m.string_header(":event-type"), m.payload);
//   });
//   if (!ok || !decoder.finish([](aws::EventMessage&) {})) report(decoder.error());
//
// The decoder has the shape of a stream-shell framing (adapters/kit/stream_shell.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::aws {

// CRC-32 (IEEE 802.3, as zlib computes it), continuing from `crc`.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

struct EventHeaderValue {
  struct Bytes {
    std::string bytes;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  struct Timestamp {
    std::int64_t millis = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
  };
  using Uuid = std::array<std::uint8_t, 16>;
  // Types 0/1 (bool), 2 (byte), 3 (short), 4 (int), 5 (long), 6 (bytes), 7 (string),
  // 8 (timestamp), 9 (uuid).
  using Variant = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, Bytes, std::string,
                               Timestamp, Uuid>;
  Variant value;
  friend bool operator==(const EventHeaderValue&, const EventHeaderValue&) = default;
};

struct EventMessage {
  std::vector<std::pair<std::string, EventHeaderValue>> headers;
  std::string payload;

  // The value of the string header `name`; none when absent or of another type.
  std::optional<std::string_view> string_header(std::string_view name) const;
};

// One message in wire form (for fakes and tests).
std::string encode_event_message(const EventMessage& message);

class EventStreamDecoder {
 public:
  using Payload = EventMessage&;
  // A message longer than `max_message_bytes` fails the decoder.
  explicit EventStreamDecoder(std::size_t max_message_bytes = kMaxMessageBytes) : max_(max_message_bytes) {}

  // The service's own limit on one message.
  static constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

  // Calls `on_message` for every message completed by `bytes`; false once the stream is corrupt.
  template <class F>
  bool feed(std::string_view bytes, F&& on_message) {
    if (failed()) return false;
    buffer_.append(bytes);
    std::size_t used = 0;
    while (auto message = next(used)) on_message(*message);
    buffer_.erase(0, used);
    return !failed();
  }
  // The body ended: false when it ended inside a message.
  template <class F>
  bool finish(F&&) {
    if (failed()) return false;
    if (!buffer_.empty()) {
      error_ = "event stream ended inside a message (" + std::to_string(buffer_.size()) + " bytes left over)";
    }
    return !failed();
  }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  // The message at buffer_[used...] when it is complete and sound (advancing `used`).
  std::optional<EventMessage> next(std::size_t& used);

  std::size_t max_;
  std::string buffer_;
  std::string error_;
};

}  // namespace ombrix::aws
