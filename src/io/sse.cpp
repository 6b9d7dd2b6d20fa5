/*
 * Applies each decoded line to the event being assembled, and fills in its type and id just before
 * it is handed out.
 */
#include "io/sse.hpp"

#include <charconv>

namespace ombrix::io {

bool SseDecoder::take_line(std::string_view line) {
  if (at_start_) {
    at_start_ = false;
    // The byte-order mark is stripped only from the first line after construction or finish().
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    // A blank line with no data dispatches nothing but drops any pending type.
    if (has_data_) return true;
    event_.event.clear();
    return false;
  }
  if (line.front() == ':') return false;  // comment
  std::string_view field = line;
  std::string_view value;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The joining "\n" counts too. With a cap of 10, data "abcde" then "abcd" makes 5+1+4 = 10 and
    // passes, while one more byte fails.
    if (event_.data.size() + (has_data_ ? 1 : 0) + value.size() > lines_.max_line_bytes()) {
      error_ = "event exceeds " + std::to_string(lines_.max_line_bytes()) + " bytes";
      std::string().swap(event_.data);
      has_data_ = false;
      return false;
    }
    if (has_data_) event_.data.push_back('\n');
    event_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.event.assign(value);
  } else if (field == "id") {
    // An id containing NUL is ignored, so the previous id stays.
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (field == "retry") {
    std::uint64_t ms = 0;
    const char* const end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, ms);
    // Only a value made entirely of digits is taken; "10ms" or an empty value keeps the previous
    // retry.
    if (!value.empty() && ec == std::errc() && ptr == end) retry_ = ms;
  }
  return false;
}

void SseDecoder::prepare_dispatch() {
  if (event_.event.empty()) event_.event.assign("message");
  event_.id.assign(last_id_);
}

}  // namespace ombrix::io
