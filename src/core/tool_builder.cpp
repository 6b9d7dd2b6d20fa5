/*
 * Builds a ToolDefinition through chained rvalue-qualified calls. Each call consumes the builder
 * and returns it by move, so state passes from call to call without copies. The typed parameter
 * methods start from a description-and-type schema, may extend it, and hand it to declare, which
 * records the schema and the required name. build then moves everything into the definition.
 */
#include "core/tool_builder.hpp"

#include <algorithm>
#include <utility>

namespace ombrix {

ToolBuilder::ToolBuilder(std::string name) : name_(std::move(name)) {}

// Moving *this out hands the builder's state to the returned value and leaves the consumed
// temporary hollow.
ToolBuilder ToolBuilder::description(std::string text) && {
  description_ = std::move(text);
  return std::move(*this);
}

nlohmann::json ToolBuilder::typed_schema(std::string description, const char* type) {
  return {{"description", std::move(description)}, {"type", type}};
}

ToolBuilder ToolBuilder::declare(std::string name, nlohmann::json schema, bool required) && {
  // A JSON schema's "required" must not repeat a name, so a second required declaration of the
  // same parameter only replaces its schema.
  if (required && std::find(required_.begin(), required_.end(), name) == required_.end())
    required_.push_back(name);
  // operator[] inserts a new key or overwrites an existing one. Declaring "city" twice therefore
  // keeps only the second schema.
  properties_[std::move(name)] = std::move(schema);
  return std::move(*this);
}

ToolBuilder ToolBuilder::string_param(std::string name, std::string description, bool required) && {
  return std::move(*this).declare(std::move(name), typed_schema(std::move(description), "string"), required);
}

ToolBuilder ToolBuilder::number_param(std::string name, std::string description, bool required) && {
  return std::move(*this).declare(std::move(name), typed_schema(std::move(description), "number"), required);
}

ToolBuilder ToolBuilder::integer_param(std::string name, std::string description, bool required) && {
  return std::move(*this).declare(std::move(name), typed_schema(std::move(description), "integer"), required);
}

ToolBuilder ToolBuilder::boolean_param(std::string name, std::string description, bool required) && {
  return std::move(*this).declare(std::move(name), typed_schema(std::move(description), "boolean"), required);
}

ToolBuilder ToolBuilder::enum_param(std::string name, std::string description,
                                    std::vector<std::string> values, bool required) && {
  nlohmann::json schema = typed_schema(std::move(description), "string");
  schema["enum"] = std::move(values);
  return std::move(*this).declare(std::move(name), std::move(schema), required);
}

ToolBuilder ToolBuilder::array_param(std::string name, std::string description, std::string item_type,
                                     bool required) && {
  nlohmann::json schema = typed_schema(std::move(description), "array");
  // items takes the type string unchecked, so "string" yields {"type": "string"}.
  schema["items"] = {{"type", std::move(item_type)}};
  return std::move(*this).declare(std::move(name), std::move(schema), required);
}

ToolBuilder ToolBuilder::custom_param(std::string name, nlohmann::json schema, bool required) && {
  return std::move(*this).declare(std::move(name), std::move(schema), required);
}

// The builder's object keys sort by byte order, so the assignment order here does not affect the
// output. With no required parameters, "required" becomes an empty array.
ToolDefinition ToolBuilder::build() && {
  nlohmann::json schema = nlohmann::json::object();
  schema["properties"] = std::move(properties_);
  schema["required"] = std::move(required_);
  schema["type"] = "object";
  return ToolDefinition{std::move(name_), std::move(description_), std::move(schema)};
}

}  // namespace ombrix
