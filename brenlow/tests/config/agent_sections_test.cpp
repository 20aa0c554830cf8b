// The front ends' sections of an agent template (`telegram`, `email`, `vk`),
// which their areas register with the template's reader: the cases of the
// fixture files that read or write them, and what the template does with a
// section beyond its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenlow/email/settings.hpp"
#include "brenlow/telegram/settings.hpp"
#include "brenlow/vk/settings.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/config/write.hpp"
#include "corvane/config/yaml_document.hpp"
#include "support/fixture_file.hpp"
#include "support/record_cases.hpp"

namespace {

using corvane::Json;
using corvane::config::AgentConfig;
using corvane::config::AgentsFile;
using corvane::testkit::RecordOutput;
using corvane::testkit::RecordReaders;

// Secret values are kept in the written output, so an expected record can state them and a misread
// secret shows up as a difference.
const corvane::config::WriteOptions kKeepSecrets{.keep_secrets = true};

// Reads the case's YAML text as a T and writes the result back as Json, so one fixture record
// covers both directions. A failed read is returned as the error instead of failing here, which
// lets a fixture expect a particular error.
template <class T>
RecordOutput read_written(const Json& c) {
    auto r = corvane::config::read_yaml_text<T>(corvane::testkit::text_of(c.at("yaml")));
    if (!r) return corvane::Err{std::move(r.error())};
    return corvane::config::to_json(*r, kKeepSecrets);
}

// Builds a reader whose result is the written text wrapped in a Json string, so spacing and key
// order count in the comparison as well as values.
template <class T, class W>
corvane::testkit::RecordReader written_text(W write) {
    // The writer is captured by value because the returned closure is kept in a static table and
    // outlives this call.
    return [write](const Json& c) -> RecordOutput {
        auto r = corvane::config::read_yaml_text<T>(corvane::testkit::text_of(c.at("yaml")));
        if (!r) return corvane::Err{std::move(r.error())};
        return Json(write(*r));
    };
}

// Maps the reader name used by a fixture record to the function that runs it. "agent_config" and
// "agent_config_text" read the same type, but the first yields a Json value and the second the
// exact text. A new fixture kind needs its entry here.
const RecordReaders& section_readers() {
    static const RecordReaders all{
        {"agent_config", read_written<AgentConfig>},
        {"agents_file", read_written<AgentsFile>},
        {"telegram", read_written<brenlow::telegram::TelegramConfig>},
        {"email", read_written<brenlow::email::EmailConfig>},
        {"vk", read_written<brenlow::vk::VkConfig>},
        {"agent_config_text", written_text<AgentConfig>([](const AgentConfig& a) { return a.write_json(); })},
        {"agent_config_value",
         written_text<AgentConfig>([](const AgentConfig& a) { return corvane::to_json_text(a.serialize()); })},
        {"email_text", written_text<brenlow::email::EmailConfig>(
                           [](const brenlow::email::EmailConfig& e) { return corvane::config::json_text(e); })},
    };
    return all;
}

// Called when the parameterised suite is set up, before any test body runs. Each record travels
// with its file name, so a case can be traced to its fixture file.
std::vector<corvane::testkit::RecordCase> section_cases() {
    std::vector<corvane::testkit::RecordCase> out;
    for (const char* file : {"agent_config.json", "channels.json", "scalars.json", "smtp.json", "writers.json"}) {
        const Json cases = corvane::testkit::load_json_file(std::string(BRENLOW_TEST_DIR) + "/fixtures/config/" + file);
        for (const auto& c : cases) out.push_back({file, c});
    }
    return out;
}

class AgentSectionFixture : public ::testing::TestWithParam<corvane::testkit::RecordCase> {};

TEST_P(AgentSectionFixture, ReadsAsExpected) {
    corvane::testkit::check_record_case(section_readers(), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(Config, AgentSectionFixture, ::testing::ValuesIn(section_cases()),
                         corvane::testkit::record_case_name);

// A section is read through its area's own accessor, and a section the YAML leaves out, here
// email, reads as empty instead of as a section of defaults.
TEST(AgentSections, AreTheAreasOwnAndComparedWithTheTemplate) {
    auto r = corvane::config::read_yaml_text<AgentConfig>(
        "name: a\ninstructions: b\ntelegram: {token_env: BOT, allowed_user_ids: [7]}\nvk: {group_id: -7}\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto& telegram = brenlow::telegram::kAgentTelegram.of(*r);
    ASSERT_TRUE(telegram.has_value());
    EXPECT_EQ(telegram->token_env, "BOT");
    EXPECT_TRUE(telegram->admits_user(7));
    EXPECT_FALSE(telegram->admits_user(8));
    EXPECT_EQ(brenlow::vk::kAgentVk.of(*r)->group_id, -7);
    EXPECT_FALSE(brenlow::email::kAgentEmail.of(*r).has_value());

    // Copying a template copies its sections too. Changing show_typing in the copy must make the
    // two unequal, which shows that comparison looks inside sections, and must leave the
    // original's value at true.
    AgentConfig changed = *r;
    EXPECT_EQ(changed, *r);
    brenlow::telegram::kAgentTelegram.in(changed)->show_typing = false;
    EXPECT_NE(changed, *r);
    EXPECT_TRUE(brenlow::telegram::kAgentTelegram.of(*r)->show_typing);  // the copy's own value changed
}

TEST(AgentSections, UnknownKeysInsideASectionAreNamedWithItsPath) {
    const std::string text = "name: a\ninstructions: b\ntelegram:\n  show_typin: false\nemial: {}\n";
    auto doc = corvane::config::parse_yaml(text);
    ASSERT_TRUE(doc.ok());
    std::vector<std::string> found;
    for (const auto& w : corvane::config::unknown_keys<AgentConfig>(doc->root()))
        found.push_back(w.path + ": " + w.message);
    EXPECT_EQ(found, (std::vector<std::string>{"telegram: unknown key 'show_typin' at line 4 — ignored",
                                               ": unknown key 'emial' at line 5 — ignored"}));
}

}  // namespace
