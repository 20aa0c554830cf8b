// Roles, context messages and the model's tool calls.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/util/json.hpp"
#include "corvane/values/message.hpp"

using namespace corvane;

TEST(Role, LowerCaseNames) {
    EXPECT_EQ(role_name(Role::System), "system");
    EXPECT_EQ(role_name(Role::User), "user");
    EXPECT_EQ(role_name(Role::Assistant), "assistant");
    EXPECT_EQ(role_name(Role::Tool), "tool");
    EXPECT_EQ(parse_role("assistant"), Role::Assistant);
    // Parsing is case-sensitive: only the exact lower-case name is accepted.
    EXPECT_FALSE(parse_role("Assistant"));
}

TEST(Message, AbsentAndEmptyToolCallsDiffer) {
    Message a = Message::assistant("x");
    Message b = a;
    // An empty list is a value of its own, distinct from no list, and a copy must keep that
    // difference.
    b.tool_calls = std::vector<ToolCallRequest>{};
    EXPECT_NE(a, b);
    Message c = b;
    EXPECT_EQ(c, b);
    EXPECT_TRUE(c.tool_calls.has_value());
}

TEST(ToolCallRequest, JsonFormKeepsArgumentsAsText) {
    // The arguments are deliberately not valid JSON: they must come out as an escaped string,
    // neither parsed nor refused.
    ToolCallRequest call{"c1", "fetch", "{not json \"x\""};
    EXPECT_EQ(to_json_text(to_json(call)), R"({"id":"c1","name":"fetch","arguments":"{not json \"x\""})");
    EXPECT_EQ(to_json_text(to_json(std::vector<ToolCallRequest>{call, call})).front(), '[');
}
