// What the guide says a customer reads: the escalation hook's texts and a
// tool card, produced from the guide's own example files and compared with
// the text the pages quote; and every built-in Russian text of the chat in
// the README's list of them.
#include <gtest/gtest.h>

#include "brenlow/chat/sink.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/loaders.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "docs/docs_support.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit::docs;
using corvane::Json;

namespace {

corvane::HookContext context() {
    corvane::HookContext ctx;
    ctx.pid = corvane::Pid::new_random();
    ctx.agent = "shop";
    return ctx;
}

// The first fenced block of `page` after `marker`, without its fences and
// with the indentation of a list item taken off each line.
std::string block_after(const std::string& page, const std::string& marker) {
    const auto at = page.find(marker);
    if (at == std::string::npos) return "";
    const auto open = page.find("```", at);
    const auto start = page.find('\n', open) + 1;
    const auto close = page.find("```", start);
    std::string out;
    std::size_t pos = start;
    while (pos < close) {
        auto end = page.find('\n', pos);
        std::string line = page.substr(pos, end - pos);
        const auto first = line.find_first_not_of(' ');
        line = first == std::string::npos ? "" : line.substr(std::min<std::size_t>(first, 2));
        if (end >= close) break;
        out += line + "\n";
        pos = end + 1;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

Json tool_ui(const std::string& file) {
    for (const auto& factory : corvane::tools::tool_factories()) {
        auto outcome = factory->create((examples_dir() / file).string());
        if (outcome && outcome->has_value()) return corvane::config::value_or_null((**outcome).definition.ui);
    }
    ADD_FAILURE() << file << ": no tool factory took it";
    return Json();
}

}  // namespace

TEST(DocsCustomerTexts, TheEscalationExampleAnswersAsTheHooksPageShows) {
    const std::string page = read_file(docs_dir() / "hooks.md");
    auto loaded = corvane::hooks::load_builtin_hook((examples_dir() / "hooks/escalate.yaml").string());
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "declined" : loaded.error());
    auto& hook = *(**loaded).hook;

    const corvane::HookContext ctx = context();
    corvane::Message question = corvane::Message::user("Can you do my tax return?");
    const corvane::HookOutcome off_topic = corvane::testkit::run(hook.before_user_message(ctx, question));
    ASSERT_TRUE(off_topic.reply);
    EXPECT_EQ(*off_topic.reply, block_after(page, "With the file above"));

    // A useless answer: the notice is the built-in lead, a line break and the contact.
    auto notice = corvane::testkit::run(hook.after_turn(ctx, corvane::Message::user("Where is my order?"),
                                                        corvane::Message::assistant("I don't know.")));
    ASSERT_TRUE(notice);
    const std::string lead(corvane::hooks::kUselessAnswerLead);
    EXPECT_EQ(notice->substr(0, lead.size() + 1), lead + "\n");
    EXPECT_NE(page.find("\"" + lead + "\""), std::string::npos);
}

TEST(DocsCustomerTexts, TheWebFetchExamplesCardReadsAsTheToolsPageShows) {
    const std::string page = read_file(docs_dir() / "tools.md");
    Json ui = tool_ui("tools/web_fetch.yaml");
    ASSERT_TRUE(ui.is_object());
    const std::string result = Json{{"date", "2026-05-04"}, {"rate", 1.0842}}.dump(2);
    const std::string card = brenlow::chat::tool_result_body(&ui, result, true);
    EXPECT_EQ(card, "1 EUR = 1.0842, as of 2026-05-04");
    EXPECT_NE(page.find("its card then reads \"" + card + "\""), std::string::npos);

    // Without the template the customer reads the raw result.
    ui.erase("result_template");
    const std::string raw = brenlow::chat::tool_result_body(&ui, result, true);
    EXPECT_NE(page.find("`" + raw + "`"), std::string::npos) << raw;
}

TEST(DocsCustomerTexts, TheReadmeListsTheChatsBuiltInRussianTexts) {
    const std::string readme = read_file(source_dir() / "README.md");
    for (std::string_view text : {corvane::hooks::kOffTopicRefusal, corvane::hooks::kUselessAnswerLead,
                                  corvane::config::kFaqHitNotice})
        EXPECT_NE(readme.find("\"" + std::string(text) + "\""), std::string::npos) << text;
}
