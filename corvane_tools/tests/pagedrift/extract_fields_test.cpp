// Field extraction: values, warnings and path templates.
#include <gtest/gtest.h>

#include "corvane_tools/pagedrift/extract_fields.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pagedrift;

namespace {

config::OrderedMap<FieldConfig> extract_of(const std::string& yaml) {
    auto config = read_pagedrift_config("name: n\ndescription: d\nparameters: {}\nsource: {type: json}\nfetch: {}\n"
                                        "extract:\n" + yaml);
    EXPECT_TRUE(config) << (config ? "" : config.error().text());
    return config ? config->extract : config::OrderedMap<FieldConfig>{};
}

}  // namespace

TEST(ExtractFields, ValuesAndWarnings) {
    const Json doc = Json::parse(R"({"list":[{"s":"active","n":1,"name":"a","sub":{"x":1}},
        {"s":"idle","n":1.0,"name":"b"}],"empty":[],"obj":{"k":null},"flag":false})");
    auto env = build_jinja({});
    struct Case {
        std::string yaml;
        Json input;
        std::string value;
        std::vector<std::string> warnings;
    } cases[] = {
        {"  f: {pointer: /obj/k}\n", Json::object(), "null", {"f: resolved to null"}},
        {"  f: {pointer: /obj/k, fallback: x}\n", Json::object(), R"("x")", {}},
        {"  f: {pointer: /nope}\n", Json::object(), "null", {"f: pointer '/nope' not found in data"}},
        {"  f: {pointer: /list/0, value: /missing}\n", Json::object(), "null", {"f: sub-path '/missing' not found"}},
        {"  f: {pointer: /list/0, value: sub/x}\n", Json::object(), "1", {}},
        {"  f: {pointer: '/list/{{ input.i }}/name'}\n", {{"i", 1}}, R"("b")", {}},
        {"  f: {pointer: '{{ input.none }}', transform: len}\n", Json::object(), "0",
         {"f: pointer '{{ input.none }}' not found in data"}},
        {"  f: {pointer: /list, transform: [len]}\n", Json::object(), "2", {}},
        {"  f: {pointer: /obj, array_match: {}}\n", Json::object(), "null",
         {"f: pointer '/obj' not found or not an array"}},
        {"  f: {pointer: /list, array_match: {s: gone}, collect_all: true}\n", Json::object(), "[]",
         {"f: no items matched array_filter"}},
        {"  f: {pointer: /empty, collect_all: true}\n", Json::object(), "[]", {}},
        {"  f: {pointer: /empty, array_match: {}}\n", Json::object(), "null", {"f: no item matched array_filter"}},
        {"  f: {pointer: /list, array_match: {n: 1}, value: name}\n", Json::object(), R"("a")", {}},
        {"  f: {pointer: /list, array_match: {n: 1}, collect_all: true, value: name}\n", Json::object(), R"(["a"])",
         {}},
        {"  f: {pointer: /list, collect_all: true, item_fields: {t: {pointer: /name, transform: {lookup: {a: A}}}, "
         "u: /none}}\n",
         Json::object(), R"([{"t":"A","u":null},{"t":"?","u":null}])", {}},
        {"  f: {pointer: /list, collect_all: true, item_fields: {}}\n", Json::object(), "[{},{}]", {}},
        {"  f: {pointer: /list, collect_all: true, transform: {take: '{{ input.n }}'}}\n", {{"n", 1}},
         R"([{"s":"active","n":1,"name":"a","sub":{"x":1}}])", {}},
        {"  f: {compute: [{when: {op: not_null, pointer: /flag}, then: yes}], default: no}\n", Json::object(),
         R"("yes")", {}},
        {"  f: {compute: [{when: {op: not_null, pointer: /obj/k}, then: yes}], default: no}\n", Json::object(),
         R"("no")", {}},
        {"  f: {compute: [{when: {op: equals, pointer: /list/1/n, value: 1}, then: int}, {when: {op: equals, "
         "pointer: /list/1/n, value: 1.0}, then: float}]}\n",
         Json::object(), R"("float")", {}},
        {"  f: {compute: [{when: {op: not_null, pointer: /nope}, then: 1}]}\n", Json::object(), "null", {}},
    };
    for (const auto& c : cases) {
        auto extract = extract_of(c.yaml);
        auto out = extract_fields(doc, extract, *env, c.input);
        EXPECT_EQ(to_json_text(out.result["f"]), c.value) << c.yaml;
        EXPECT_EQ(out.warnings, c.warnings) << c.yaml;
    }
}
