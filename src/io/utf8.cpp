#include "io/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ombrix::io {
namespace {

enum class Seq { Valid, Invalid, Incomplete };

struct Scan {
  Seq kind;
  std::size_t length;  // Valid: sequence length; Invalid: bytes to replace; Incomplete: bytes present
};

// Classifies the sequence starting at p[0] (a non-ASCII byte); n >= 1 bytes are available.
// Ranges follow the well-formed byte sequences table of the Unicode standard.
Scan classify(const unsigned char* p, std::size_t n) noexcept {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {Seq::Invalid, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= n) return {Seq::Incomplete, n};
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {Seq::Invalid, i};
  }
  return {Seq::Valid, need};
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Walks `bytes`, appending valid runs and replacements to `out`. Returns the number of bytes at the
// end that form an incomplete (but so far valid) sequence, which are not consumed.
std::size_t sanitize_into(std::string_view bytes, std::string& out, bool keep_incomplete) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t run = 0;  // start of the pending valid run
  std::size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    const Scan s = classify(p + i, n - i);
    if (s.kind == Seq::Valid) {
      i += s.length;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    if (s.kind == Seq::Incomplete && keep_incomplete) return n - i;
    out.append(utf8_replacement);
    i += s.length;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    const Scan s = classify(p + i, n - i);
    if (s.kind != Seq::Valid) return false;
    i += s.length;
  }
  return true;
}

void append_sanitized_utf8(std::string_view bytes, std::string& out) { sanitize_into(bytes, out, false); }

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  sanitize_into(bytes, out, false);
  return out;
}

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  if (pending_size_ > 0) {
    // Complete (or refute) the held-back character with the first bytes of this piece.
    unsigned char buf[4];
    std::memcpy(buf, pending_, pending_size_);
    const std::size_t take = std::min<std::size_t>(4 - pending_size_, bytes.size());
    std::memcpy(buf + pending_size_, bytes.data(), take);
    const std::size_t held = pending_size_;
    const Scan s = classify(buf, held + take);
    switch (s.kind) {
      case Seq::Valid:
        out.append(reinterpret_cast<const char*>(buf), s.length);
        bytes.remove_prefix(s.length - held);
        pending_size_ = 0;
        break;
      case Seq::Invalid:
        // The held bytes were a valid prefix, so the fault lies in this piece.
        out.append(utf8_replacement);
        bytes.remove_prefix(s.length - held);
        pending_size_ = 0;
        break;
      case Seq::Incomplete:
        std::memcpy(pending_, buf, held + take);
        pending_size_ = held + take;
        return;
    }
  }
  const std::size_t rest = sanitize_into(bytes, out, true);
  std::memcpy(pending_, bytes.data() + bytes.size() - rest, rest);
  pending_size_ = rest;
}

void Utf8Decoder::finish(std::string& out) {
  if (pending_size_ > 0) out.append(utf8_replacement);
  pending_size_ = 0;
}

std::string Utf8Decoder::decode(std::string_view bytes) {
  std::string out;
  decode(bytes, out);
  return out;
}

std::string Utf8Decoder::finish() {
  std::string out;
  finish(out);
  return out;
}

}  // namespace ombrix::io
