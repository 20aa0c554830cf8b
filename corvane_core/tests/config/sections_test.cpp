// Sections that another layer registers for a record: read under their keys,
// written after the record's own keys in rank order (also when they hold
// their default), compared by ==, and known to the check for unknown keys;
// a key nobody registered stays unknown; a section's check warns of values
// that read but will not do what they say.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/readers.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/config/write.hpp"
#include "corvane/config/yaml_document.hpp"

namespace {

struct SectionHost {
    std::string name;
    corvane::config::Sections sections;
    friend bool operator==(const SectionHost&, const SectionHost&) = default;
};

struct HostPager {
    std::string number;
    bool loud = false;
    friend bool operator==(const HostPager&, const HostPager&) = default;
};

struct CheckedHost {
    std::string name;
    corvane::config::Sections sections;
    friend bool operator==(const CheckedHost&, const CheckedHost&) = default;
};

}  // namespace

namespace corvane::config {

template <>
struct Describe<SectionHost> {
    using T = SectionHost;
    static constexpr std::string_view name = "SectionHost";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name, kRequired)};
    static constexpr auto sections = &T::sections;
};

template <>
struct Describe<CheckedHost> {
    using T = CheckedHost;
    static constexpr std::string_view name = "CheckedHost";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name)};
    static constexpr auto sections = &T::sections;
};

template <>
struct Describe<HostPager> {
    using T = HostPager;
    static constexpr std::string_view name = "HostPager";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(number), CORVANE_FIELD(loud)};
};

}  // namespace corvane::config

namespace {

// Declared in the opposite order of their ranks: the rank says where each is written.
const corvane::config::Section<SectionHost, std::vector<std::string>> kHostTags{"tags", 20};
const corvane::config::Section<SectionHost, std::optional<HostPager>> kHostPager{"pager", 10};

TEST(RecordSections, AreReadUnderTheirKeys) {
    auto r = corvane::config::read_yaml_text<SectionHost>(
        "name: a\ntags: [x, y]\npager:\n  number: '110'\n  loud: true\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->name, "a");
    EXPECT_EQ(kHostTags.of(*r), (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(kHostPager.of(*r).has_value());
    EXPECT_EQ(kHostPager.of(*r)->number, "110");
    EXPECT_TRUE(kHostPager.of(*r)->loud);

    auto json = corvane::config::read_json_text<SectionHost>(R"({"name":"b","pager":{"number":"7"}})");
    ASSERT_TRUE(json.ok()) << json.error().text();
    EXPECT_EQ(kHostPager.of(*json)->number, "7");
    EXPECT_TRUE(kHostTags.of(*json).empty());
}

TEST(RecordSections, AreWrittenAfterTheRecordsKeysByRankDefaultsIncluded) {
    SectionHost host;
    host.name = "a";
    EXPECT_EQ(corvane::config::json_text(host), R"({"name":"a","pager":null,"tags":[]})");
    EXPECT_EQ(corvane::config::to_json(host), corvane::Json::parse(R"({"name":"a","pager":null,"tags":[]})"));
    kHostTags.in(host) = {"x"};
    kHostPager.in(host).emplace().number = "110";
    const std::string text = R"({"name":"a","pager":{"number":"110","loud":false},"tags":["x"]})";
    EXPECT_EQ(corvane::config::json_text(host), text);
    EXPECT_EQ(corvane::config::to_json(host).dump(), text);

    auto back = corvane::config::read_json_text<SectionHost>(text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, host);
}

TEST(RecordSections, CompareByValueWithAnAbsentSectionAsItsDefault) {
    SectionHost a;
    a.name = "a";
    SectionHost b = a;
    EXPECT_EQ(a, b);
    kHostTags.in(b);  // set to its default: still equal
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, a);
    kHostTags.in(b).push_back("x");
    EXPECT_NE(a, b);
    EXPECT_NE(b, a);
    SectionHost c = b;  // a copy holds its own value
    kHostTags.in(c).push_back("y");
    EXPECT_EQ(kHostTags.of(b).size(), 1u);
    EXPECT_EQ(kHostTags.of(c).size(), 2u);
}

TEST(RecordSections, FailuresAndUnknownKeysNameTheSection) {
    struct Case {
        const char* yaml;
        const char* error;
    } cases[] = {
        {"name: a\npager:\n  loud: 3\n",
         "pager.loud: invalid type: integer `3`, expected a boolean at line 3 column 9"},
        {"name: a\ntags: []\ntags: [x]\n", "duplicate field `tags` at line 3 column 1"},
        {"name: a\npager: 5\n", "pager: invalid type: integer `5`, expected struct HostPager at line 2 column 8"},
    };
    for (const auto& c : cases) {
        auto r = corvane::config::read_yaml_text<SectionHost>(c.yaml);
        ASSERT_FALSE(r.ok()) << c.yaml;
        EXPECT_EQ(r.error().text(), c.error) << c.yaml;
    }

    const std::string text = "name: a\npager:\n  numbr: '1'\nbeeper: {}\n";
    auto doc = corvane::config::parse_yaml(text);
    ASSERT_TRUE(doc.ok());
    std::vector<std::string> found;
    for (const auto& w : corvane::config::unknown_keys<SectionHost>(doc->root(), "host.yaml"))
        found.push_back(w.path + ": " + w.message);
    EXPECT_EQ(found, (std::vector<std::string>{"pager: unknown key 'numbr' at line 3 — ignored",
                                               ": unknown key 'beeper' at line 4 — ignored"}));
    // The unregistered key is skipped as before.
    auto r = corvane::config::read_yaml_text<SectionHost>(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(kHostPager.of(*r)->number, "");
}

// A check that warns of every empty text in a list, located at the item.
void warn_empty(const std::vector<std::string>& items, const corvane::config::Node* node, const std::string& path,
                std::string_view file, std::vector<corvane::config::ConfigError>& out) {
    const corvane::config::Node* list = corvane::config::follow_aliases(node);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].empty()) continue;
        corvane::config::ConfigError w;
        w.message = "empty";
        w.path = path + "[" + std::to_string(i) + "]";
        w.file = std::string(file);
        if (list && i < list->items.size()) w.mark = list->items[i]->mark;
        out.push_back(std::move(w));
    }
}

const corvane::config::Section<CheckedHost, std::vector<std::string>, &warn_empty> kCheckedLate{"late", 20};
const corvane::config::Section<CheckedHost, std::vector<std::string>, &warn_empty> kCheckedEarly{"early", 10};
const corvane::config::Section<CheckedHost, std::vector<std::string>> kCheckedNot{"unchecked", 5};

TEST(RecordSections, ChecksWarnInRankOrderAtTheirValues) {
    auto warnings_of = [](const std::string& text) {
        std::vector<std::string> out;
        auto doc = corvane::config::parse_yaml(text);
        EXPECT_TRUE(doc.ok());
        auto r = corvane::config::read_yaml_text<CheckedHost>(text);
        EXPECT_TRUE(r.ok()) << r.error().text();
        if (!doc.ok() || !r.ok()) return out;
        std::vector<corvane::config::ConfigError> found;
        corvane::config::section_warnings(r->sections, "CheckedHost", doc->root(), "host.yaml", found);
        for (const auto& w : found) out.push_back(w.text());
        return out;
    };
    EXPECT_EQ(warnings_of("late: [a, '']\nunchecked: ['']\nearly: ['', b]\n"),
              (std::vector<std::string>{"host.yaml: early[0]: empty at line 3 column 9",
                                        "host.yaml: late[1]: empty at line 1 column 11"}));
    EXPECT_TRUE(warnings_of("").empty());  // absent sections hold their defaults: nothing to warn of
    // Through an alias: located where the value is written.
    EXPECT_EQ(warnings_of("early: &e ['']\nlate: *e\n"),
              (std::vector<std::string>{"host.yaml: early[0]: empty at line 1 column 12",
                                        "host.yaml: late[0]: empty at line 1 column 12"}));
}

TEST(RecordSections, ASecondSectionUnderATakenKeyIsRefused) {
    corvane::config::SectionKind copy = kHostTags.kind();
    EXPECT_FALSE(corvane::config::register_section_kind(copy));
    EXPECT_EQ(corvane::config::find_section_kind("SectionHost", "tags"), &kHostTags.kind());
    ASSERT_EQ(corvane::config::section_kinds("SectionHost").size(), 2u);
    EXPECT_EQ(corvane::config::section_kinds("SectionHost")[0]->key, "pager");
}

}  // namespace
