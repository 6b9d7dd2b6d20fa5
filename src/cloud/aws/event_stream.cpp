/*
 * Encodes and decodes AWS event-stream messages. A table-driven CRC-32 checks the 12-byte prelude
 * and the whole message, and big-endian helpers read and write the length fields. decode_headers
 * and encode_header_value map the typed header block to and from EventHeaderValue.
 * EventStreamDecoder::next works on the decoder's buffer from the offset `used`, returns one
 * message at a time and advances `used`, so feed can loop over every complete message in a chunk
 * and then drop the consumed prefix with one erase. Any failure is recorded in error_, and from
 * then on the decoder stays failed.
 */
#include "cloud/aws/event_stream.hpp"

#include <bit>
#include <cstring>

namespace ombrix::aws {
namespace {

// The prelude holds the total length, the headers length and the prelude CRC, 4 bytes each.
// kOverhead adds the 4-byte message CRC, so the smallest message, with no headers and no payload,
// is 16 bytes.
constexpr std::size_t kPrelude = 12;
constexpr std::size_t kOverhead = kPrelude + 4;

// Built at compile time: each entry is the remainder of one byte value after its 8 bits are
// shifted through the polynomial, least significant bit first, so crc32 consumes a whole byte per
// lookup.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

// Big-endian read of `width` bytes (at most 8) starting at `at`; callers check the bounds first.
// Bytes 00 00 01 02 with width 4 give 258.
std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Appends the low `width` bytes of v, most significant first: write_be(out, 258, 4) appends 00 00
// 01 02, and any higher bits are dropped.
void write_be(std::string& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The headers block; none (with `error` set) when it is malformed.
std::optional<std::vector<std::pair<std::string, EventHeaderValue>>> decode_headers(std::string_view block,
                                                                                    std::string& error) {
  std::vector<std::pair<std::string, EventHeaderValue>> headers;
  std::size_t at = 0;
  // True when at least n bytes remain after `at`; on false it records the error, so every exit
  // below reports it.
  auto need = [&](std::size_t n) {
    if (block.size() - at >= n) return true;
    error = "malformed event stream header";
    return false;
  };
  while (at < block.size()) {
    // Each header is a 1-byte name length, the name, a 1-byte type and a value whose size the type
    // fixes. A zero-length name is refused, and need(name_length + 1) covers the name and the type
    // byte together.
    std::size_t name_length = static_cast<unsigned char>(block[at++]);
    if (name_length == 0 || !need(name_length + 1)) {
      error = "malformed event stream header";
      return std::nullopt;
    }
    std::string name(block.substr(at, name_length));
    at += name_length;
    const int type = static_cast<unsigned char>(block[at++]);
    EventHeaderValue value;
    auto fixed = [&](std::size_t width) -> std::optional<std::uint64_t> {
      if (!need(width)) return std::nullopt;
      std::uint64_t v = read_be(block, at, width);
      at += width;
      return v;
    };
    // Types 6 and 7 carry a 2-byte big-endian length and then that many bytes, so one value holds
    // at most 65535 bytes.
    auto sized = [&]() -> std::optional<std::string> {
      auto length = fixed(2);
      if (!length || !need(*length)) return std::nullopt;
      std::string bytes(block.substr(at, *length));
      at += *length;
      return bytes;
    };
    switch (type) {
      case 0: value.value = true; break;
      case 1: value.value = false; break;
      // Integers are read unsigned and cast to the signed width, so a byte 0xFF yields -1.
      case 2: if (auto v = fixed(1)) value.value = static_cast<std::int8_t>(*v); else return std::nullopt; break;
      case 3: if (auto v = fixed(2)) value.value = static_cast<std::int16_t>(*v); else return std::nullopt; break;
      case 4: if (auto v = fixed(4)) value.value = static_cast<std::int32_t>(*v); else return std::nullopt; break;
      case 5: if (auto v = fixed(8)) value.value = static_cast<std::int64_t>(*v); else return std::nullopt; break;
      case 6: if (auto v = sized()) value.value = EventHeaderValue::Bytes{std::move(*v)}; else return std::nullopt; break;
      case 7: if (auto v = sized()) value.value = std::move(*v); else return std::nullopt; break;
      case 8:
        if (auto v = fixed(8)) value.value = EventHeaderValue::Timestamp{static_cast<std::int64_t>(*v)};
        else return std::nullopt;
        break;
      case 9: {
        if (!need(16)) return std::nullopt;
        EventHeaderValue::Uuid uuid{};
        std::memcpy(uuid.data(), block.data() + at, 16);
        at += 16;
        value.value = uuid;
        break;
      }
      // Any other type stops decoding, since the size of its value, and so where the next header
      // starts, is unknown.
      default:
        error = "unknown event stream header type " + std::to_string(type);
        return std::nullopt;
    }
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

void encode_header_value(std::string& out, const EventHeaderValue& value) {
  struct Visit {
    std::string& out;
    void sized(std::uint8_t type, std::string_view bytes) {
      out.push_back(static_cast<char>(type));
      write_be(out, bytes.size(), 2);
      out.append(bytes);
    }
    // Type 0 means true and type 1 means false, matching cases 0 and 1 of decode_headers.
    void operator()(bool v) { out.push_back(v ? 0 : 1); }
    void operator()(std::int8_t v) { out.push_back(2); write_be(out, static_cast<std::uint8_t>(v), 1); }
    void operator()(std::int16_t v) { out.push_back(3); write_be(out, static_cast<std::uint16_t>(v), 2); }
    void operator()(std::int32_t v) { out.push_back(4); write_be(out, static_cast<std::uint32_t>(v), 4); }
    void operator()(std::int64_t v) { out.push_back(5); write_be(out, static_cast<std::uint64_t>(v), 8); }
    void operator()(const EventHeaderValue::Bytes& v) { sized(6, v.bytes); }
    void operator()(const std::string& v) { sized(7, v); }
    void operator()(const EventHeaderValue::Timestamp& v) {
      out.push_back(8);
      write_be(out, static_cast<std::uint64_t>(v.millis), 8);
    }
    void operator()(const EventHeaderValue::Uuid& v) {
      out.push_back(9);
      out.append(reinterpret_cast<const char*>(v.data()), v.size());
    }
  };
  std::visit(Visit{out}, value.value);
}

}  // namespace

// The register is inverted on entry and on exit, so a checksum can be continued: crc32(b,
// crc32(a)) equals crc32 of a followed by b.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (unsigned char b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::optional<std::string_view> EventMessage::string_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key != name) continue;
    // The first header with the name decides: a non-string value gives none even if a later header
    // of the same name holds a string.
    if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string encode_event_message(const EventMessage& message) {
  std::string headers;
  for (const auto& [name, value] : message.headers) {
    headers.push_back(static_cast<char>(name.size()));
    headers += name;
    encode_header_value(headers, value);
  }
  std::string out;
  // The total length counts the whole frame. One string header "a" = "b" takes 1+1+1+2+1 = 6
  // bytes, so with a 3-byte payload the total is 16 + 6 + 3 = 25.
  write_be(out, kOverhead + headers.size() + message.payload.size(), 4);
  write_be(out, headers.size(), 4);
  // The prelude CRC covers only the 8 length bytes written so far. The final CRC covers everything
  // before it, the prelude CRC included.
  write_be(out, crc32(out), 4);
  out += headers;
  out += message.payload;
  write_be(out, crc32(out), 4);
  return out;
}

std::optional<EventMessage> EventStreamDecoder::next(std::size_t& used) {
  std::string_view rest = std::string_view(buffer_).substr(used);
  // Fewer than 12 bytes is not an error, only an incomplete message; feed keeps them for its next
  // call.
  if (rest.size() < kPrelude) return std::nullopt;
  const std::uint64_t total = read_be(rest, 0, 4);
  const std::uint64_t headers_length = read_be(rest, 4, 4);
  if (crc32(rest.substr(0, 8)) != read_be(rest, 8, 4)) {
    error_ = "event stream prelude checksum mismatch";
    return std::nullopt;
  }
  // These checks run before waiting for the body, so a frame that cannot fit, or that is over the
  // limit, fails as soon as its prelude arrives instead of growing the buffer.
  if (total < kOverhead || headers_length > total - kOverhead) {
    error_ = "event stream message with impossible lengths (total " + std::to_string(total) + ", headers " +
             std::to_string(headers_length) + ")";
    return std::nullopt;
  }
  if (total > max_) {
    error_ = "event stream message of " + std::to_string(total) + " bytes exceeds " + std::to_string(max_) + " bytes";
    return std::nullopt;
  }
  // Incomplete: `used` is left unchanged, so feed keeps these bytes.
  if (rest.size() < total) return std::nullopt;
  if (crc32(rest.substr(0, total - 4)) != read_be(rest, total - 4, 4)) {
    error_ = "event stream message checksum mismatch";
    return std::nullopt;
  }
  auto headers = decode_headers(rest.substr(kPrelude, headers_length), error_);
  if (!headers) return std::nullopt;
  // `used` moves past a message only once its checksum and headers are sound. The payload is what
  // lies between the headers and the final CRC.
  used += total;
  return EventMessage{std::move(*headers), std::string(rest.substr(kPrelude + headers_length, total - kOverhead - headers_length))};
}

}  // namespace ombrix::aws
