/*
 * Out-of-line helpers of the stream shell: the error message read from a body that yielded no
 * item, the Stream error used when none is found, and the field reader for line streams.
 */
#include "adapters/kit/stream_shell.hpp"

#include "json/reader.hpp"

namespace ombrix {

namespace {

std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> common_error_message(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  // A non-object body gives none; a string "error" wins, then its "message", then a top-level
  // "message".
  if (auto error = value->find("error"); error != value->end()) {
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
      if (auto message = string_at(*error, "message")) return message;
    }
  }
  return string_at(*value, "message");
}

Error no_stream_error(std::string_view content_type) {
  if (content_type.empty()) return Error::stream("no stream events in a reply without a content type");
  return Error::stream("no stream events in a reply of content type \"" + std::string(content_type) + "\"");
}

std::optional<std::string_view> line_field(std::string_view line, std::string_view name) {
  // "data:x" and "data: x" give "x"; "database: x" and a bare "data" give none.
  if (!line.starts_with(name) || line.substr(name.size(), 1) != ":") return std::nullopt;
  line.remove_prefix(name.size() + 1);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

}  // namespace ombrix
