// Assembles a tool's JSON-schema input from typed parameter declarations.
//
//   ToolDefinition weather = ToolBuilder("get_weather")
//                                .description("Current weather for a city")
//                                .string_param("city", "City name", true)
//                                .enum_param("units", "Unit system", {"metric", "imperial"}, false)
//                                .build();
//   // weather.input_schema ==
//   //   {"properties": {"city": {...}, "units": {...}}, "required": ["city"], "type": "object"}
//
// Every method consumes the builder; copy it first to branch (`ToolBuilder(base).string_param(...)`).
// Nothing is validated: names, descriptions, item types and custom schemas are taken as given.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/request.hpp"

namespace ombrix {

class ToolBuilder {
 public:
  explicit ToolBuilder(std::string name);

  // Replaces the tool's description ("" until set).
  ToolBuilder description(std::string text) &&;

  // Each declaration stores the parameter's schema under `name`, replacing an earlier schema of
  // that name. `required` adds the name to the required list once; declaring it again as
  // optional does not remove it.
  ToolBuilder string_param(std::string name, std::string description, bool required) &&;
  ToolBuilder number_param(std::string name, std::string description, bool required) &&;
  ToolBuilder integer_param(std::string name, std::string description, bool required) &&;
  ToolBuilder boolean_param(std::string name, std::string description, bool required) &&;
  // {"description": d, "enum": [values...], "type": "string"}
  ToolBuilder enum_param(std::string name, std::string description, std::vector<std::string> values,
                         bool required) &&;
  // {"description": d, "items": {"type": item_type}, "type": "array"}
  ToolBuilder array_param(std::string name, std::string description, std::string item_type,
                          bool required) &&;
  // Stores `schema` unchanged.
  ToolBuilder custom_param(std::string name, nlohmann::json schema, bool required) &&;

  // {"properties": {...}, "required": [...], "type": "object"} with the builder's name and
  // description.
  ToolDefinition build() &&;

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  // JSON object from parameter name to schema; keys in ascending byte order.
  const nlohmann::json& properties() const { return properties_; }
  // Required parameter names in the order they were first declared required.
  const std::vector<std::string>& required() const { return required_; }

  friend bool operator==(const ToolBuilder&, const ToolBuilder&) = default;

 private:
  ToolBuilder declare(std::string name, nlohmann::json schema, bool required) &&;
  static nlohmann::json typed_schema(std::string description, const char* type);

  std::string name_;
  std::string description_;
  nlohmann::json properties_ = nlohmann::json::object();
  std::vector<std::string> required_;
};

}  // namespace ombrix
