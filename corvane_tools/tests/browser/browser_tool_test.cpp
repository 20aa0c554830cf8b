// The browser tool's file, definition and the pieces of its answer.
#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/base64.hpp"
#include "corvane_tools/browser/browser_tool.hpp"
#include "corvane_tools/browser/cdp.hpp"
#include "corvane_tools/browser/session.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// Parsing has three outcomes: an error, an empty optional for a file of another kind, or a
// configuration. The first two are recorded as failures and replaced by a default configuration,
// so the caller never dereferences an empty result.
BrowserToolConfig browser_config_of(const std::string& yaml) {
    auto parsed = browser_tool::parse_config(yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return parsed && parsed->has_value() ? **parsed : BrowserToolConfig{};
}

}  // namespace

TEST(BrowserToolFile, OtherKindsAreDeclined) {
    // Being declined is a success with an empty optional, not an error. It applies when `kind` is
    // missing, is not a string, differs in case, or when the top level of the file is a list.
    for (const char* text : {"kind: shell_tool\nname: s\ncommand: ls\n", "name: b\n", "kind: 5\nname: b\n",
                             "- kind: browser_tool\n", "kind: Browser_tool\nname: b\n"}) {
        auto parsed = browser_tool::parse_config(text);
        ASSERT_TRUE(parsed) << text << parsed.error();
        EXPECT_FALSE(parsed->has_value()) << text;
    }
}

TEST(BrowserToolFile, LoadingChecks) {
    // Once `kind` matches, a fault in the file is an error and no longer a decline. A name made
    // only of spaces counts as empty, and has its own message apart from that of a missing name.
    auto blank = browser_tool::parse_config("kind: browser_tool\nname: '  '\n");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "browser_tool requires a non-empty 'name'");
    auto nameless = browser_tool::parse_config("kind: browser_tool\n");
    ASSERT_FALSE(nameless);
    EXPECT_NE(nameless.error().find("missing field `name`"), std::string::npos) << nameless.error();
    auto capital = browser_tool::parse_config("kind: browser_tool\nname: b\nsteps:\n  - type: Goto\n    url: x\n");
    ASSERT_FALSE(capital);
    EXPECT_NE(capital.error().find("Goto"), std::string::npos) << capital.error();
    // Step types are case-sensitive, and so is this search: the message has to contain the
    // accepted spelling as well as the rejected one.
    EXPECT_NE(capital.error().find("goto"), std::string::npos) << capital.error();
    auto typeless = browser_tool::parse_config("kind: browser_tool\nname: b\nsteps:\n  - url: x\n");
    ASSERT_FALSE(typeless);
    EXPECT_NE(typeless.error().find("type"), std::string::npos) << typeless.error();
    auto unnamed_shot = browser_tool::parse_config("kind: browser_tool\nname: b\nsteps:\n  - type: pdf\n");
    ASSERT_FALSE(unnamed_shot);
    EXPECT_NE(unnamed_shot.error().find("missing field `name`"), std::string::npos) << unnamed_shot.error();
    // YAML that cannot be parsed is an error too, since its kind cannot be told.
    auto bad_yaml = browser_tool::parse_config("kind: [browser_tool\n");
    EXPECT_FALSE(bad_yaml);
}

TEST(BrowserToolFile, DefaultsAndDefinition) {
    auto minimal = browser_config_of("kind: browser_tool\nname: web\nheadless: false\n");
    EXPECT_TRUE(minimal.steps.empty());
    EXPECT_FALSE(minimal.script);
    EXPECT_EQ(minimal.timeout_secs, 30u);
    EXPECT_EQ(minimal.description, "");
    EXPECT_TRUE(corvane::config::value_or_null(minimal.parameters).is_null());
    EXPECT_FALSE(minimal.ui);
    // An empty description and null parameters are still written into the definition, whereas an
    // unset `ui` is left out.
    EXPECT_EQ(browser_tool::definition(minimal).to_json().dump(),
              R"({"description":"","name":"web","parameters":null})");

    // Covers the defaults inside steps: a wait without fields has 0 ms and no selector, and a
    // check without `checked` ticks the box. The stray `url` on the click step does not stop the
    // file from loading.
    auto steps = browser_config_of(
        "kind: browser_tool\nname: web\ntimeout_secs: 0\nparameters: [a, b]\nui: {icon: x}\nsteps:\n"
        "  - type: wait\n  - type: check\n    selector: '#a'\n  - type: click\n    selector: '#b'\n    url: stray\n");
    // The zero is kept as written; `timeout_ms` applies the minimum later.
    EXPECT_EQ(steps.timeout_secs, 0u);
    ASSERT_EQ(steps.steps.size(), 3u);
    EXPECT_EQ(std::get<Step::Wait>(steps.steps[0].value), (Step::Wait{0, std::nullopt}));
    EXPECT_TRUE(std::get<Step::Check>(steps.steps[1].value).checked);
    EXPECT_EQ(std::get<Step::Click>(steps.steps[2].value).selector, "#b");
    EXPECT_EQ(browser_tool::definition(steps).to_json().dump(),
              R"({"description":"","name":"web","parameters":["a","b"],"ui":{"icon":"x"}})");
}

TEST(BrowserToolParts, TimeoutOfACall) {
    EXPECT_EQ(browser_tool::timeout_ms(0), 1000u);
    EXPECT_EQ(browser_tool::timeout_ms(1), 1000u);
    EXPECT_EQ(browser_tool::timeout_ms(30), 30000u);
    // Multiplying this many seconds by 1000 would overflow 64 bits, so the result stays at the
    // largest value instead of wrapping round to a short timeout.
    EXPECT_EQ(browser_tool::timeout_ms(UINT64_MAX / 999), UINT64_MAX);
}

TEST(BrowserToolParts, Templates) {
    const Json input = {{"q", "cats & dogs"}, {"n", 3}};
    // Values are inserted as they are: the ampersand and the spaces of "cats & dogs" are neither
    // HTML-escaped nor percent-encoded, even though the template looks like an address.
    EXPECT_EQ(*browser_tool::render_template("/s?q={{ input.q }}&n={{ input.n }}", input), "/s?q=cats & dogs&n=3");
    EXPECT_EQ(*browser_tool::render_template("[{{ input.missing }}]", input), "[]");
    // A missing field renders as empty text, but looking up a field inside a missing one is an
    // error.
    auto deeper = browser_tool::render_template("{{ input.missing.deeper }}", input);
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().rfind("template error: ", 0), 0u) << deeper.error();
    auto broken = browser_tool::render_template("{{ input.q", input);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("template error: ", 0), 0u) << broken.error();
}

TEST(BrowserToolParts, TableBlocks) {
    // The first object in the array decides the columns. Here the 3 is passed over, `{"a": 2, "b":
    // 1}` gives the columns a and b, and the later key `c` gets none. The rows still hold every
    // element unchanged.
    const Json objects = Json::parse(R"([3, {"a": 2, "b": 1}, {"c": true}])");
    auto table = browser_tool::table_block(objects);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->dump(), R"({"columns":[{"key":"a"},{"key":"b"}],"rows":[3,{"a":2,"b":1},{"c":true}],"type":"table"})");
    // No table comes from an array whose first object is empty, even if a later one has keys, nor
    // from arrays without objects, nor from values that are not arrays.
    for (const char* none : {R"([{}, {"x": 1}])", R"([1, 2])", R"({"a": 1})", "[]", R"("text")"})
        EXPECT_FALSE(browser_tool::table_block(Json::parse(none))) << none;
}

TEST(BrowserToolParts, FileBlocks) {
    const Json block = browser_tool::file_block("shot.png", "image/png", std::string("\x89PNG\r", 5));
    // Five bytes encode to eight characters, the last of them padding, which stays in the block.
    EXPECT_EQ(block.dump(), R"({"data":"iVBORw0=","mime":"image/png","name":"shot.png","type":"file"})");
}

TEST(BrowserParts, LimitOfLiveBrowsers) {
    // Whitespace around the number and a single leading plus sign are accepted. Zero, negative
    // numbers, other text, an inner space and a number too large for 64 bits all fall back to the
    // default of 4.
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t limit;
    } cases[] = {
        {std::nullopt, 4}, {"", 4}, {" 0 ", 4}, {"-1", 4}, {"four", 4}, {"99999999999999999999", 4},
        {" +6 ", 6}, {"1", 1}, {"+", 4}, {"6 6", 4}, {"\t12\n", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::max_browsers(c.value), c.limit) << (c.value ? std::string(*c.value) : "(unset)");
    platform::ScopedEnv env;
    // Without an argument the limit is read from the environment on each call, so setting and
    // unsetting the variable takes effect at once.
    env.set("CORVANE_MAX_BROWSERS", " +6 ");
    EXPECT_EQ(browser::max_browsers(), 6u);
    env.unset("CORVANE_MAX_BROWSERS");
    EXPECT_EQ(browser::max_browsers(), 4u);
}

TEST(BrowserParts, PageScriptsQuoteTheirTexts) {
    // The selector holds double quotes, a backslash and a newline. Each must be escaped in the
    // generated script: a bare quote would end the JavaScript string early, and a raw newline
    // inside it is a syntax error.
    const std::string selector = "a[title=\"x\\y\"]\n";
    const std::string quoted = R"("a[title=\"x\\y\"]\n")";
    EXPECT_EQ(browser::click_source(selector),
              "(function(){var el=document.querySelector(" + quoted +
                  "); if(!el) return 'not found'; el.click(); return 'ok';})()");
    // Setting `checked` from a script fires no events by itself, so the source dispatches change
    // and input on its own.
    EXPECT_EQ(browser::check_source("#c", false),
              "(function(){var el=document.querySelector(\"#c\"); if(!el) return 'not found'; el.checked=false; "
              "el.dispatchEvent(new Event('change',{bubbles:true})); el.dispatchEvent(new "
              "Event('input',{bubbles:true})); return 'ok';})()");
    const std::string fill = browser::fill_source("#s", "é\"");
    EXPECT_NE(fill.find("var v=\"é\\\"\";"), std::string::npos) << fill;
    EXPECT_NE(fill.find("d.set.call(el,\"é\\\"\");}else{el.value=\"é\\\"\";}}"), std::string::npos) << fill;
}

TEST(BrowserParts, DataOfACapture) {
    EXPECT_EQ(*browser::decode_cdp_data(Json{{"data", "aGk="}}), "hi");
    // A missing field, a field that is not a string and a result that is not an object all give
    // the same message.
    for (const Json& bad : {Json::object(), Json{{"data", 5}}, Json(nullptr)})
        EXPECT_EQ(browser::decode_cdp_data(bad).error(), "no data in CDP result");
    // "aGk=" decodes to "hi"; the same text without its padding is refused.
    auto unpadded = browser::decode_cdp_data(Json{{"data", "aGk"}});
    ASSERT_FALSE(unpadded);
    EXPECT_EQ(unpadded.error().rfind("decode base64: ", 0), 0u) << unpadded.error();
}

TEST(BrowserParts, SecondsOfAWait) {
    EXPECT_EQ(browser::seconds_text(std::chrono::seconds(60)), "60");
    // Fractions are written without trailing zeros. The timeout message of a DevTools call shows a
    // wait of 250 ms in the same form, as "0.25s".
    EXPECT_EQ(browser::seconds_text(std::chrono::milliseconds(250)), "0.25");
    EXPECT_EQ(browser::seconds_text(std::chrono::milliseconds(1005)), "1.005");
}
