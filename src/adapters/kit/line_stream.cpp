/*
 * Cuts trimmed stream lines into payloads and picks out payloads that report an error instead of
 * an event. take remembers the last "event:" name in event_ until a blank line clears it, so each
 * "data:" line inside an "error" event comes back as ErrorEvent. error_object makes a cheap text
 * test first and only then parses JSON.
 */
#include "adapters/kit/line_stream.hpp"

#include <nlohmann/json.hpp>

namespace ombrix {

namespace {

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\v\f\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Once `first` is found, find_last_not_of cannot return npos, so the slice is at least one
  // character.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The first member of `names` that holds a string.
std::optional<std::string> string_member(const nlohmann::json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> error_object(std::string_view payload) {
  // Most payloads are events; only those that name an error are parsed twice.
  if (payload.find("error") == std::string_view::npos) return std::nullopt;
  auto parsed = json::parse(payload);
  // Text that is not JSON, or JSON that is not an object (an array, a bare string), is never
  // treated as an error report.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto text = [&](std::optional<std::string> message) {
    // A report without a string message falls back to the whole payload text.
    return Error::stream(message ? std::move(*message) : std::string(payload));
  };
  // A null `error`, or one beside "choices", is left to be read as an ordinary event.
  if (auto error = object.find("error"); error != object.end() && !error->is_null() && !object.contains("choices")) {
    if (error->is_string()) return text(error->get<std::string>());
    if (error->is_object()) return text(string_member(*error, {"message"}));
    return text(std::nullopt);
  }
  // The optional compares false when neither member holds a string; "object" is looked at before
  // "type".
  if (string_member(object, {"object", "type"}) == "error") return text(string_member(object, {"message", "detail"}));
  return std::nullopt;
}

Error line_body_error(BodyFailure failure, Error error) {
  switch (failure) {
    case BodyFailure::Network:
      return error;
    case BodyFailure::Stream:
      return Error::stream("Stream error: " + error.message());
    case BodyFailure::Other:
      return Error::other(error.message());
  }
  return error;
}

LineSplitter::Taken LineSplitter::take(std::string_view line) {
  line = trim_space(line);
  if (line.empty()) {
    // A blank line ends the current event, so later "data:" lines no longer count as an error
    // event.
    event_.clear();
    return {};
  }
  std::string_view payload = line;
  switch (rules_.payload) {
    case LinePayload::WholeLine:
      break;
    case LinePayload::DataFieldOptional:
      // Under DataFieldOptional a line without a "data" field is itself the payload.
      if (auto data = line_field(line, "data")) payload = *data;
      break;
    case LinePayload::DataField:
      // An "event:" line only records its name and yields nothing.
      if (auto name = line_field(line, "event")) {
        event_ = *name;
        return {};
      }
      if (auto data = line_field(line, "data")) {
        payload = *data;
      } else {
        return {};
      }
      // An error event's payload is returned before the "[DONE]" test, so even "[DONE]" there is
      // an error.
      if (event_ == "error") return {Kind::ErrorEvent, payload};
      break;
  }
  // Only the payload is compared, after any "data" field name has been taken off.
  if (rules_.done != DoneMarker::None && payload == "[DONE]") return {Kind::Done, {}};
  return {Kind::Payload, payload};
}

}  // namespace ombrix
