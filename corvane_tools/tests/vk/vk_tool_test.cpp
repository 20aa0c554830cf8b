#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

#include "corvane/platform/env.hpp"
#include "corvane_tools/vk/vk_tool.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

struct VkFixture : ::testing::Test {
    corvane::testkit::FixtureSite api;
    platform::ScopedEnv env;

    VkFixture() {
        env.set("CORVANE_VK_API_URL", api.url("/method"))
            .set("VK_GROUP_TOKEN", "group-token")
            .set("VK_SERVICE_TOKEN", "service token");
        for (const char* method : {"wall.get", "messages.send", "wall.post", "newsfeed.search"})
            api.set(std::string("/method/") + method, {200, {}, R"({"response":{"z":1,"a":[],"m":{}}})"});
    }
    std::shared_ptr<vk_tool::VkTool> tool(const std::string& extra = "") {
        auto parsed = vk_tool::parse_config("kind: vk_tool\nname: vk\n" + extra);
        EXPECT_TRUE(parsed && parsed->has_value());
        return std::make_shared<vk_tool::VkTool>(**parsed);
    }
    ToolResult call(Json args, const std::string& extra = "") {
        return corvane::testkit::run(tool(extra)->execute(std::move(args)));
    }
};

}  // namespace

TEST(VkTool, ArgumentsAndPairs) {
    EXPECT_EQ(vk_tool::arg_int({{"n", -1}}, "n"), -1);
    EXPECT_EQ(vk_tool::arg_int({{"n", "123"}}, "n"), std::nullopt);
    EXPECT_EQ(vk_tool::arg_int({{"n", 1.5}}, "n"), std::nullopt);
    EXPECT_EQ(vk_tool::arg_int({{"n", 18446744073709551615ull}}, "n"), std::nullopt);
    EXPECT_EQ(vk_tool::arg_str({{"s", ""}}, "s"), std::nullopt);
    auto pairs = vk_tool::params_to_pairs(Json::parse(R"({"z":true,"a":{"b":[1,null]},"m":"text","n":2.5,"o":null})"));
    EXPECT_EQ(pairs, (vk_tool::Pairs{{"a", R"({"b":[1,null]})"}, {"m", "text"}, {"n", "2.5"}, {"o", "null"},
                                     {"z", "true"}}));
    EXPECT_TRUE(vk_tool::params_to_pairs(Json::array({1})).empty());

    auto def = vk_tool::definition(vk_tool::parse_config("kind: vk_tool\nname: vk\nparameters: [1]\n")->value());
    EXPECT_EQ(def.parameters->at("properties").size(), 8u);
    EXPECT_FALSE(def.parameters->contains("required"));
    auto own = vk_tool::definition(vk_tool::parse_config("kind: vk_tool\nname: vk\nparameters: {}\n")->value());
    EXPECT_EQ(own.parameters, Json::object());
}

TEST(VkTool, RandomIdsStayUniqueUnderConcurrency) {
    std::vector<std::vector<std::uint64_t>> taken(8);
    std::vector<std::thread> threads;
    for (auto& list : taken)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) list.push_back(vk_tool::random_id());
        });
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& list : taken) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 8000u);
    const auto seconds = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(*all.begin() >> 30), static_cast<double>(seconds), 5.0);
}

TEST_F(VkFixture, RequestShapes) {
    auto r = call({{"method", "wall.get"}, {"params", {{"owner_id", -1}, {"count", 5}}}});
    ASSERT_TRUE(r.success) << r.content;
    EXPECT_EQ(r.content, "{\n  \"a\": [],\n  \"m\": {},\n  \"z\": 1\n}");
    EXPECT_EQ(r.data, Json::parse(R"({"a":[],"m":{},"z":1})"));
    auto req = api.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/method/wall.get");
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.body, "access_token=group-token&v=5.199&lang=ru&count=5&owner_id=-1");

    struct Case {
        Json args;
        std::string extra;
        std::string target;
        std::string body_prefix;
    } cases[] = {
        {{{"method", ""}, {"action", "search"}, {"q", "cats & dogs"}}, "", "/method/newsfeed.search",
         "access_token=service%20token&v=5.199&lang=ru&q=cats%20%26%20dogs&count=20"},
        {{{"action", "search"}, {"q", "x"}, {"count", -1}}, "", "/method/newsfeed.search",
         "access_token=service%20token&v=5.199&lang=ru&q=x&count=-1"},
        {{{"action", "wall_post"}}, "", "/method/wall.post", "access_token=group-token&v=5.199&lang=ru&owner_id=0&message="},
        {{{"action", "wall_post"}, {"message", "hi"}, {"attachments", "photo1_2"}}, "owner_id: -42\napi_version: '5.131'\n",
         "/method/wall.post", "access_token=group-token&v=5.131&lang=ru&owner_id=-42&message=hi&attachments=photo1_2"},
        {{{"action", "send_message"}, {"peer_id", 7}, {"message", "hello"}}, "", "/method/messages.send",
         "access_token=group-token&v=5.199&lang=ru&peer_id=7&message=hello&random_id="},
        {{{"method", "wall.get"}, {"params", {{"v", "1"}}}}, "", "/method/wall.get",
         "access_token=group-token&v=5.199&lang=ru&v=1"},
    };
    for (const auto& c : cases) {
        auto result = call(c.args, c.extra);
        EXPECT_TRUE(result.success) << c.args.dump() << result.content;
        auto sent = api.requests().back();
        EXPECT_EQ(sent.target, c.target);
        EXPECT_TRUE(sent.body.starts_with(c.body_prefix)) << sent.body;
    }
}

TEST_F(VkFixture, FailureTexts) {
    api.set("/method/wall.post", {200, {}, R"({"error":{"error_code":5,"error_msg":"User authorization failed"}})"});
    api.set("/method/wall.get", {500, {}, R"({"error":{"error_msg":7}})"});
    api.set("/method/groups.get", {200, {}, R"({"ok":1})"});
    api.set("/method/users.get", {200, {}, "<html>"});
    struct Case {
        Json args;
        std::string content;
    } cases[] = {
        {Json::object(), "Error: either 'method' or 'action' is required"},
        {{{"action", "Search"}}, "Error: unknown action 'Search' (send_message | wall_post | search)"},
        {{{"action", "send_message"}, {"peer_id", "123"}}, "Error: send_message: 'peer_id' is required"},
        {{{"action", "search"}}, "Error: search: 'q' is required"},
        {{{"action", "wall_post"}}, "Error: wall.post error 5: User authorization failed"},
        {{{"method", "wall.get"}}, "Error: wall.get error 0: unknown"},
        {{{"method", "groups.get"}}, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.args).content, c.content) << c.args.dump();
    EXPECT_TRUE(call({{"method", "users.get"}}).content.starts_with("Error: users.get bad response: "));

    env.unset("VK_GROUP_TOKEN").unset("VK_SERVICE_TOKEN");
    EXPECT_EQ(call({{"action", "send_message"}, {"peer_id", 1}}).content,
              "Error: env var 'VK_GROUP_TOKEN' is not set");
    EXPECT_EQ(call({{"action", "search"}}).content, "Error: search: 'q' is required");
    EXPECT_EQ(call({{"action", "search"}, {"q", "x"}}).content, "Error: env var 'VK_SERVICE_TOKEN' is not set");
    env.set("VK_GROUP_TOKEN", "t").set("CORVANE_VK_API_URL", "http://127.0.0.1:1/method");
    EXPECT_TRUE(call({{"method", "wall.get"}}).content.starts_with("Error: wall.get network error: "));
}
