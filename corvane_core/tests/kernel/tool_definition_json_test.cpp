// The JSON objects of tool definitions that scripts receive.
#include <gtest/gtest.h>

#include "corvane/util/json.hpp"
#include "corvane/values/tool_definition.hpp"

using namespace corvane;

// An absent ui hint leaves the member out instead of writing null, while empty parameters are
// still written as {}.
TEST(ToolDefinitionJson, MembersInKeyOrderAndUiOnlyWhenPresent) {
    const ToolDefinition plain{"fetch", "Fetch a page", Json::object(), std::nullopt};
    const ToolDefinition hinted{"chart", "Draw", Json{{"type", "object"}}, Json{{"icon", "bar"}}};
    EXPECT_EQ(to_json_text(plain.to_json()), R"({"description":"Fetch a page","name":"fetch","parameters":{}})");
    EXPECT_EQ(to_json_text(hinted.to_json()),
              R"({"description":"Draw","name":"chart","parameters":{"type":"object"},"ui":{"icon":"bar"}})");
    const auto list = tool_definitions_to_json({hinted, plain});
    // The size must be asserted before the elements are read, since indexing a shorter list would
    // be out of range.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "chart");
    EXPECT_EQ(list[1]["name"], "fetch");
}
