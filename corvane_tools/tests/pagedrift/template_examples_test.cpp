// Examples the web-fetch tool relies on, rendered in its environment:
// JSON request bodies, extraction pointers, signing texts, item conditions
// and counts.
#include "corvane/jinja/retype.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::Json;
using corvane::jinja::testing::json_template;
using corvane::jinja::testing::render_with;
namespace jinja = corvane::jinja;
namespace pagedrift = corvane::tools::pagedrift;

// The rows follow a fetch from its request body to the pointer into the response and the text to
// sign. They also pin where an undefined value is tolerated and where it fails: printing one gives
// empty text, reading a member of one is an error.
TEST(JinjaPinned, FetchTemplates) {
    // An empty filter map still yields the additions, such as the tojson used below.
    auto env = pagedrift::build_fetch_environment({});
    const char* input = R"({"input":{"q":"x","n":3,"list":["a","b","c"],"i":2}})";
    // JSON request body
    EXPECT_EQ(json_template(env, R"({"q":"{{ input.q }}","n":"{{ input.n }}"})", input, jinja::RetypeRule::LiteralsThenJson),
              R"({"n":3,"q":"x"})");
    // Each leaf is rendered to text and then retyped: "4" becomes the number 4, "True" becomes
    // true, "None" becomes null, and the tojson text becomes an array. "03" is no valid JSON
    // number because of its leading zero, so it stays a string.
    EXPECT_EQ(json_template(env, R"({"a":"{{ input.n + 1 }}","b":"True","c":"0{{ input.n }}","d":"{{ input.list | tojson }}","e":"None"})",
                            input, jinja::RetypeRule::LiteralsThenJson),
              R"({"a":4,"b":true,"c":"03","d":["a","b","c"],"e":null})");
    // One bad element fails the whole value.
    EXPECT_EQ(json_template(env, R"({"ok":"{{ input.q }}","bad":["{{ input.q }}","{{ oops"]})", input,
                            jinja::RetypeRule::LiteralsThenJson)
                  .substr(0, 17),
              "ERR syntax error:");
    // Extraction pointer
    const std::string pointer = render_with(env, "/list/{{ input.i }}", input);
    EXPECT_EQ(pointer, "/list/2");
    // The rendered pointer is relative to the input member, so "/list/2" picks the third element,
    // "c".
    EXPECT_EQ(Json::parse(input)["input"].at(Json::json_pointer(pointer)), "c");
    // A missing member of a defined object prints as nothing, so the result is ".list" and not an
    // error.
    EXPECT_EQ(render_with(env, "{{ input.section }}.list", input), ".list");
    // Signing text: method as configured, empty body
    EXPECT_EQ(render_with(env, "{{ method }}{{ url }}{{ body }}", R"({"method":"get","url":"https://a/b?c=1","body":""})"),
              "gethttps://a/b?c=1");
    // A member's bare name is not a variable when only `input` is given.
    EXPECT_EQ(render_with(env, "[{{ q }}]", input), "[]");
    // Printing the undefined q gave "[]" above; going one member deeper is what fails.
    EXPECT_EQ(render_with(env, "{{ q.x }}", input), "ERR undefined error: 'q' is undefined (line 1)");
}

// A condition is judged by its rendered text and a count is read from its text, so both rules are
// checked on bare strings first and conditions then on rendered items.
TEST(JinjaPinned, ItemConditionsAndCounts) {
    auto env = pagedrift::build_fetch_environment({});
    struct Case {
        const char* text;
        bool holds;
    } texts[] = {{"", false},     {"0", false},   {" 0 ", false}, {"false", false}, {"False", false},
                 {"FALSE", true}, {"0.0", true},  {"no", true},   {"1", true},      {"true", true}};
    // The false texts are the empty one, "0", "false" and "False", with surrounding blanks
    // ignored. The match is literal and not numeric: "0.0" and "FALSE" both hold.
    for (const auto& c : texts) EXPECT_EQ(jinja::item_condition_text_holds(c.text), c.holds) << c.text;

    const Json items = Json::parse(R"([{"price":5},{"price":50},{"price":500}])");
    // Compiles the condition once, renders it for each item in a new context, and joins the prices
    // of the items kept, so one string shows both the choice and the order.
    auto keep = [&](const char* cond) {
        std::string kept;
        auto t = env->compile(cond, "<string>");
        for (const auto& item : items) {
            // A condition that does not compile keeps no item.
            if (!t) break;
            jinja::Context c;
            (void)c.set_json("item", item);
            (void)c.set_json("input", Json::object());
            auto r = t->render(c);
            // A failed render drops the item just as a false text does, so one odd item does not
            // end the loop.
            if (r && jinja::item_condition_text_holds(*r)) kept += std::to_string(item["price"].get<int>()) + ";";
        }
        return kept;
    };
    EXPECT_EQ(keep("{{ item.price > 10 }}"), "50;500;");
    EXPECT_EQ(keep("{{ item.missing.deeper }}"), "");
    // For the price 500 the template prints "0", which is one of the false texts.
    EXPECT_EQ(keep("{{ 'x' if item.price < 100 else 0 }}"), "5;50;");

    struct Count {
        const char* text;
        std::uint64_t n;
    } counts[] = {{"3", 3}, {" +7 ", 7}, {"", 0}, {"-1", 0}, {"2.5", 0}, {"12a", 0},
                  {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
    // Blanks and a plus sign are accepted. A negative, fractional or partly numeric text reads as
    // 0, and so does the first value past the 64-bit maximum: it neither wraps nor stops at the
    // limit.
    for (const auto& c : counts) EXPECT_EQ(jinja::read_count_text(c.text), c.n) << c.text;
}
