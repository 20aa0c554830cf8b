// What the configuration types answer beyond their keys: tag matching, kind
// claims, the schedule_cron spec, origin texts and failure framing. The front ends' sender and user filters are tested
// with their sections, in the server's tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/origin.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/hooks/hook_file.hpp"
#include "corvane/route/route_file.hpp"
#include "corvane/server_config/cron_job.hpp"

using namespace corvane;
using namespace corvane::config;

namespace {

// Whatever valid source the caller writes, the resulting job is marked Dynamic, from a script
// value and from JSON alike. Failures come back as text behind one fixed prefix.
TEST(ScheduleCron, SpecIsDynamicOrPrefixedFailure) {
    script::Value::Map job{{"name", script::Value("j")}, {"prompt", script::Value("p")},
                           {"interval_secs", script::Value(60)}, {"source", script::Value("config")}};
    auto from_script = schedule_cron_spec(script::Value(job));
    ASSERT_TRUE(from_script.ok()) << from_script.error();
    EXPECT_EQ(from_script->source, CronJobSource::Dynamic);
    EXPECT_EQ(from_script->interval_secs, 60u);

    // The array form is read by position, with the name at index 0 and the prompt at index 6. It
    // has 14 of the 16 elements, so the last two may be left out.
    Json array = Json::array({"j", nullptr, nullptr, nullptr, nullptr, nullptr, "p", false, nullptr, "skip", nullptr,
                              true, Json::array(), "config"});
    auto from_json = schedule_cron_spec(array);
    ASSERT_TRUE(from_json.ok()) << from_json.error();
    EXPECT_EQ(from_json->source, CronJobSource::Dynamic);

    // An unknown source is still refused, although a known one would be replaced by Dynamic
    // anyway.
    struct Failure {
        script::Value value;
        const char* text;
    } failures[] = {
        {script::Value(script::Value::Map{{"prompt", script::Value("p")}}), "schedule_cron: bad spec: missing field `name`"},
        {script::Value("job"), "schedule_cron: bad spec: invalid type: string \"job\", expected a map"},
        {script::Value(script::Value::Map{{"name", script::Value("j")},
                                          {"prompt", script::Value("p")},
                                          {"source", script::Value("static")}}),
         "schedule_cron: bad spec: source: unknown variant `static`, expected `config` or `dynamic`"},
    };
    for (const auto& f : failures) EXPECT_EQ(schedule_cron_spec(f.value).error(), f.text);
    // The same bare string is worded differently here: a script value is told that a map was
    // expected, JSON that the struct was.
    EXPECT_EQ(schedule_cron_spec(Json("job")).error(),
              "schedule_cron: bad spec: invalid type: string \"job\", expected struct CronJobSpec");
    // The length in the message is the index of the first required element that is missing:
    // elements 1 to 5 may be absent, the prompt at 6 may not.
    EXPECT_EQ(schedule_cron_spec(Json::array({"j"})).error(),
              "schedule_cron: bad spec: invalid length 6, expected struct CronJobSpec with 16 elements");
}

TEST(Origin, TextsInDeclaredOrder) {
    const Origin all[] = {Origin::Web, Origin::Telegram, Origin::Email, Origin::Vk,
                          Origin::Webhook, Origin::Cron, Origin::Unknown};
    Json written = Json::array();
    for (Origin o : all) written.push_back(to_json(o));
    EXPECT_EQ(written, Json::parse(R"(["web","telegram","email","vk","webhook","cron","unknown"])"));
    EXPECT_EQ(from_text<Origin>("vk"), Origin::Vk);
    // The lookup is case-sensitive, and an unknown text gives an empty result, not
    // Origin::Unknown.
    EXPECT_FALSE(from_text<Origin>("Web"));
}

TEST(HookKinds, ClaimedInLoaderOrder) {
    // An empty kind means that no built-in hook claims the document.
    struct Case {
        Json document;
        std::optional<HookKind> kind;
    } cases[] = {
        {Json(nullptr), HookKind::FaqCache},
        {Json::parse(R"({"name":"x"})"), HookKind::FaqCache},
        {Json::parse(R"({"kind":true})"), HookKind::FaqCache},
        {Json::parse(R"({"kind":"faq_cache"})"), HookKind::FaqCache},
        {Json::parse(R"({"kind":"inject"})"), HookKind::Inject},
        {Json::parse(R"({"kind":"escalate"})"), HookKind::Escalate},
        {Json::parse(R"({"kind":"memory"})"), HookKind::Memory},
        {Json::parse(R"({"kind":"script_hook"})"), HookKind::ScriptHook},
        {Json::parse(R"({"kind":"plugin_thing"})"), std::nullopt},
    };
    // A null document, a missing kind and a kind that is not a string all fall to FaqCache; an
    // unknown string is left unclaimed.
    for (const auto& c : cases) EXPECT_EQ(claim_hook_kind(c.document), c.kind) << c.document.dump();
    // Routes have no such default: without a kind nothing is claimed.
    EXPECT_FALSE(claim_route_kind(Json::parse(R"({"name":"x"})")));
    EXPECT_EQ(claim_route_kind(Json::parse(R"({"kind":"static_route"})")), RouteKind::StaticRoute);
}

TEST(HookFile, KeepsTheDocumentForTheLoader) {
    auto file = read_hook_file("kind: memory\nname: recall\nmax_candidates: 3\n");
    ASSERT_TRUE(file.ok()) << file.error().text();
    // There are two layers to check: the outer result says that the file could be read, the inner
    // one that a hook came out of it.
    ASSERT_TRUE(*file);
    EXPECT_EQ((*file)->document.at("name"), "recall");
    // std::get throws if the variant holds another config type, so a wrongly claimed kind fails
    // here too.
    EXPECT_EQ(std::get<MemoryConfig>((*file)->config).max_candidates, 3u);
}

TEST(FaqCacheConfig, BuiltInTexts) {
    // Pins the lengths of the built-in texts, so an edit that changes one has to be matched here.
    EXPECT_EQ(kFaqJudgeInstructions.size(), 360u);
    EXPECT_EQ(kFaqHitNotice.size(), 38u);
}

TEST(ConfigError, InvalidUtf8IsRefused) {
    auto yaml = config_yaml::parse_document("a: \xff\xfe\n");
    ASSERT_FALSE(yaml.ok());
    // Lines in the mark count from 1, so an error in the first line gives 1 and not 0.
    EXPECT_EQ(yaml.error().mark.line, 1u);
    auto json = CronJobSpec::from_json_text("{\"name\":\"\xff\",\"prompt\":\"p\"}");
    ASSERT_FALSE(json.ok());
    // The bad byte is the tenth of the text; the error names the column after it.
    EXPECT_EQ(json.error().text(), "invalid UTF-8 in string at line 1 column 11");
}

}  // namespace
