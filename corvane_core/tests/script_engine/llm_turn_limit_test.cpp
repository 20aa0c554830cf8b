// A script's model call in a chat session with the default budget: the
// answer length gives way so that the prompt's estimate and the answer fit
// one turn's limit together; only a prompt too long on its own is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/script_engine/host.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using nlohmann::json;

namespace {

struct LlmTurnLimit : ::testing::Test {
    testkit::FakeChatServer server;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    Pid pid;

    LlmTurnLimit() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", server.base_url(), "model"));
        kernel->set_self_handle(kernel);
    }
    // A chat session of no template and no budget of its own: its group has
    // the default limits (4000 tokens a turn).
    void open_session(const std::string& id) {
        auto created = testkit::run(kernel->create_session(id, "helper", std::string("u1"), std::nullopt));
        ASSERT_TRUE(created.ok());
        pid = created.value().first;
        session = id;
    }
    std::string session;
    ScriptCallContext ctx() const {
        ScriptCallContext c;
        c.model = ModelService{pid, kernel};
        c.session_id = session;
        c.user_id = "u1";
        c.template_ = "helper";
        return c;
    }
};

}  // namespace

TEST_F(LlmTurnLimit, TheAnswerGivesWayToThePrompt) {
    struct Case {
        std::size_t prompt_bytes;          // the estimate is a quarter of it (at least 1)
        std::optional<int> max_tokens;     // asked for; none: left out
        std::optional<int> sent;           // what the model is asked for; none: refused
    };
    const Case cases[] = {
        {1, 3000, 3000},       // fits as asked
        {1, 4096, 3999},       // the cap, less the prompt
        {1, 50000, 3999},      // cut to 4096, then to what the turn leaves
        {1, std::nullopt, 1024},
        {12000, 4096, 1000},   // a long prompt leaves less
        {16000, 4096, 0},      // the prompt alone takes the whole turn
        {16004, 4096, std::nullopt},  // the prompt alone does not fit
    };
    for (const bool javascript : {false, true}) {
        open_session(javascript ? "chat-js" : "chat-rhai");
        ASSERT_EQ(kernel->budgets().per_turn_limit(pid), std::optional<std::uint32_t>(4000));
        for (const auto& c : cases) {
            const std::string prompt(c.prompt_bytes, 'x');
            std::string options = "user: \"" + prompt + "\"";
            if (c.max_tokens) options += ", max_tokens: " + std::to_string(*c.max_tokens);
            const std::string call = javascript ? "llm({" + options + "})" : "llm(#{" + options + "})";
            const std::string label = std::string(javascript ? "js " : "rhai ") + std::to_string(c.prompt_bytes) +
                                      " bytes, max_tokens " + (c.max_tokens ? std::to_string(*c.max_tokens) : "none");
            const std::size_t before = server.requests().size();
            if (c.sent) server.enqueue_text({"the ", "answer"}, 1, 1);
            const std::string got = javascript ? testkit::js_try(call, ctx()) : testkit::rhai_try(call, ctx());
            if (!c.sent) {
                EXPECT_EQ(got, json("ERR:caller budget exhausted").dump()) << label;
                EXPECT_EQ(server.requests().size(), before) << label;
                continue;
            }
            EXPECT_EQ(got, R"("the answer")") << label;
            ASSERT_EQ(server.requests().size(), before + 1) << label;
            EXPECT_EQ(json::parse(server.requests().back().body)["max_tokens"], *c.sent) << label;
        }
    }
}
