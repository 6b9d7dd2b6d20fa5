/*
 * Tests ToolBuilder, which collects a name, a description and typed parameter declarations, then
 * builds a ToolDefinition whose input schema is a JSON object with properties, required and type
 * keys. The dumped schema has sorted keys, so exact string comparisons hold whatever the
 * declaration order. Each declaration writes one property schema, replacing any earlier one of the
 * same name, and a required declaration adds its name to required only once and is never taken out
 * again.
 */
#include "core/tool_builder.hpp"

#include <gtest/gtest.h>

using namespace ombrix;
using nlohmann::json;

TEST(ToolBuilder, EmptyBuilderGivesAnEmptyObjectSchema) {
  ToolDefinition tool = ToolBuilder("noop").build();
  EXPECT_EQ(tool.name, "noop");
  EXPECT_EQ(tool.description, "");
  // Even with no parameters, the schema has an empty properties object and an empty required
  // array.
  EXPECT_EQ(tool.input_schema.dump(), R"({"properties":{},"required":[],"type":"object"})");
}

TEST(ToolBuilder, EveryDeclarationWritesItsSchemaWithSortedKeys) {
  // The second description replaces the first; only city is declared required, so required holds
  // one entry.
  ToolDefinition tool = ToolBuilder("get_weather")
                            .description("first")
                            .description("Current weather")
                            .string_param("city", "City name", true)
                            .enum_param("units", "Unit system", {"metric", "imperial"}, false)
                            .number_param("lat", "Latitude", false)
                            .integer_param("days", "Forecast days", false)
                            .boolean_param("alerts", "Include alerts", false)
                            .array_param("fields", "Fields", "integer", false)
                            .build();
  EXPECT_EQ(tool.description, "Current weather");
  EXPECT_EQ(tool.input_schema.dump(),
            R"({"properties":{)"
            R"("alerts":{"description":"Include alerts","type":"boolean"},)"
            R"("city":{"description":"City name","type":"string"},)"
            R"("days":{"description":"Forecast days","type":"integer"},)"
            R"("fields":{"description":"Fields","items":{"type":"integer"},"type":"array"},)"
            R"("lat":{"description":"Latitude","type":"number"},)"
            R"("units":{"description":"Unit system","enum":["metric","imperial"],"type":"string"})"
            R"(},"required":["city"],"type":"object"})");
}

TEST(ToolBuilder, RequiredListKeepsDeclarationOrderWithoutRepeats) {
  // Each case names the behaviour, the builder to build, the expected required list and the final
  // schema of parameter b.
  struct Case {
    const char* what;
    ToolBuilder builder;
    std::vector<std::string> required;
    json b_schema;  // schema stored under "b" at the end
  };
  const json b_string = {{"description", "B"}, {"type", "string"}};
  const json b_number = {{"description", "B2"}, {"type", "number"}};
  Case cases[] = {
      {"b before a stays b before a",
       ToolBuilder("t").string_param("b", "B", true).string_param("a", "A", true), {"b", "a"}, b_string},
      {"required twice: schema replaced, listed once",
       ToolBuilder("t").string_param("b", "B", true).number_param("b", "B2", true), {"b"}, b_number},
      {"required then optional stays required",
       ToolBuilder("t").string_param("b", "B", true).number_param("b", "B2", false), {"b"}, b_number},
      {"optional then required becomes required",
       ToolBuilder("t").string_param("b", "B", false).number_param("b", "B2", true), {"b"}, b_number},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // build is called on a moved builder, which is why the loop takes each case by non-const
    // reference.
    ToolDefinition tool = std::move(c.builder).build();
    EXPECT_EQ(tool.input_schema["required"], json(c.required));
    EXPECT_EQ(tool.input_schema["properties"]["b"], c.b_schema);
  }
  // Key order in "properties" is sorted regardless of declaration order.
  EXPECT_EQ(ToolBuilder("t").string_param("b", "B", true).string_param("a", "A", true).build()
                .input_schema["properties"].dump(),
            R"({"a":{"description":"A","type":"string"},"b":{"description":"B","type":"string"}})");
}

TEST(ToolBuilder, CustomParamStoresTheSchemaUnchanged) {
  json schema = {{"type", "object"},
                 {"properties", {{"x", {{"type", "number"}, {"minimum", 2.5}}}}},
                 {"additionalProperties", false},
                 {"$comment", "kept"}};
  // A non-object value is stored unchanged too, so raw maps to a bare JSON string.
  ToolDefinition tool = ToolBuilder("t").custom_param("point", schema, true).custom_param("raw", "text", false).build();
  EXPECT_EQ(tool.input_schema["properties"]["point"], schema);
  // nlohmann::json dumps object keys sorted, so $comment comes first and the nested keys are
  // sorted as well.
  EXPECT_EQ(tool.input_schema["properties"]["point"].dump(),
            R"({"$comment":"kept","additionalProperties":false,"properties":{"x":{"minimum":2.5,"type":"number"}},"type":"object"})");
  EXPECT_EQ(tool.input_schema["properties"]["raw"], "text");
  EXPECT_EQ(tool.input_schema["required"], json::array({"point"}));
}

TEST(ToolBuilder, CopiesBranchIndependently) {
  // Copies of a builder share nothing after the copy: each branch adds its own parameter, and the
  // base keeps just one.
  ToolBuilder base = ToolBuilder("t").description("d").string_param("common", "C", true);
  ToolDefinition left = ToolBuilder(base).integer_param("left", "L", true).build();
  ToolDefinition right = ToolBuilder(base).boolean_param("right", "R", false).build();
  ToolDefinition plain = std::move(base).build();

  // left is added to required after common, keeping declaration order.
  EXPECT_EQ(left.input_schema["required"], json::array({"common", "left"}));
  EXPECT_FALSE(left.input_schema["properties"].contains("right"));
  EXPECT_EQ(right.input_schema["required"], json::array({"common"}));
  EXPECT_TRUE(right.input_schema["properties"].contains("right"));
  EXPECT_EQ(plain.input_schema["properties"].size(), 1u);
  EXPECT_EQ(plain.description, "d");
}

TEST(ToolBuilder, EmptyNamesAndTextsAreTakenAsGiven) {
  // No validation applies: an empty tool name, parameter name, enum list and item type all reach
  // the schema as given.
  ToolDefinition tool = ToolBuilder("").enum_param("", "", {}, true).array_param("list", "", "", false).build();
  EXPECT_EQ(tool.name, "");
  EXPECT_EQ(tool.input_schema.dump(),
            R"({"properties":{"":{"description":"","enum":[],"type":"string"},)"
            R"("list":{"description":"","items":{"type":""},"type":"array"}},"required":[""],"type":"object"})");
}
