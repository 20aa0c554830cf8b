// Browser tool calls on local pages with Debian's chromium.
#include <gtest/gtest.h>

#include "browser/browser_support.hpp"
#include "corvane/util/base64.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::tools::testkit::BrowserTest;

namespace {

// A tool file of the given steps (YAML lines, indented by the caller).
std::string tool_file(const std::string& steps, const std::string& extra = "") {
    // The `extra` text lands above `steps:` at the top level of the YAML, so it must be made of
    // whole lines that each end in a newline. With no steps the `steps` key is left out altogether
    // rather than written empty. The timeout is fixed at 5 seconds, so tests that need another one
    // write their YAML out in full.
    return "kind: browser_tool\nname: web\ntimeout_secs: 5\n" + extra + (steps.empty() ? "" : "steps:\n" + steps);
}

// Checks the shape shared by failed calls, which is no success, no data, no visual and a fixed
// prefix, and hands back what follows the prefix. The checks are EXPECTs, so the caller still gets
// a text to compare after one of them fails.
std::string error_of(const ToolResult& result) {
    EXPECT_FALSE(result.success) << result.content;
    EXPECT_FALSE(result.data);
    EXPECT_FALSE(result.visual);
    const std::string prefix = "browser_tool 'web' error: ";
    EXPECT_EQ(result.content.rfind(prefix, 0), 0u) << result.content;
    // `substr` throws when its start lies past the end, so the start is capped for a content
    // shorter than the prefix.
    return result.content.substr(std::min(prefix.size(), result.content.size()));
}

}  // namespace

TEST_F(BrowserTest, BlankPageWithoutSteps) {
    // No step navigates and nothing is evaluated, so the answer falls back to the text of the
    // blank page and carries no data.
    auto result = call(tool_file(""));
    EXPECT_TRUE(result.success) << result.content;
    EXPECT_EQ(result.content, "Page loaded (empty body).");
    EXPECT_FALSE(result.data);
    EXPECT_FALSE(result.visual);
}

TEST_F(BrowserTest, PageTextAfterGoto) {
    // The address is put together from the call's input, so this also covers templates in `url`.
    // The two parts of the page come back separated by a blank line.
    auto result = call(tool_file("  - type: goto\n    url: '{{ input.base }}/text'\n"), {{"base", url("")}});
    EXPECT_TRUE(result.success) << result.content;
    EXPECT_EQ(result.content, "Hello\n\nWorld");
    EXPECT_FALSE(result.data);

    // A page without a body reads as empty.
    auto bodiless = call(tool_file("  - type: goto\n    url: '" + url("/nobody") + "'\n"));
    EXPECT_EQ(bodiless.content, "Page loaded (empty body).");
}

TEST_F(BrowserTest, EvaluatedValues) {
    // `content` is the text of the answer, `data` the compact dump of the value, and a null
    // `visual` means that no block is expected. Strings appear bare in the content but quoted in
    // the data, and `undefined` becomes a JSON null that still counts as data. Object keys come
    // out sorted: `{b: 1, a: ...}` is shown with `a` first.
    struct Case {
        const char* script;
        const char* content;
        const char* data;
        const char* visual;
    } cases[] = {
        {"undefined", "null", "null", nullptr},
        {"'ok'", "ok", "\"ok\"", nullptr},
        {"Promise.resolve(5)", "5", "5", nullptr},
        {"[{b: 1, a: {d: 1, c: 2}}, 3]", "[\n  {\n    \"a\": {\n      \"c\": 2,\n      \"d\": 1\n    },\n    \"b\": 1\n  },\n  3\n]",
         R"([{"a":{"c":2,"d":1},"b":1},3])",
         R"([{"columns":[{"key":"a"},{"key":"b"}],"rows":[{"a":{"c":2,"d":1},"b":1},3],"type":"table"}])"},
        {"[{}, {x: 1}]", "[\n  {},\n  {\n    \"x\": 1\n  }\n]", R"([{},{"x":1}])", nullptr},
    };
    for (const auto& c : cases) {
        // The script sits inside a double-quoted YAML string, so the scripts in the table use
        // single quotes; a bare double quote would end the YAML string early.
        auto result = call(tool_file("  - type: eval\n    script: \"" + std::string(c.script) + "\"\n"));
        EXPECT_TRUE(result.success) << c.script << ": " << result.content;
        EXPECT_EQ(result.content, c.content) << c.script;
        ASSERT_TRUE(result.data) << c.script;
        EXPECT_EQ(result.data->dump(), c.data) << c.script;
        // The word "none" stands for a missing visual on both sides, so one comparison covers the
        // cases with a table and those without.
        EXPECT_EQ(result.visual ? result.visual->dump() : "none", c.visual ? c.visual : "none") << c.script;
    }
}

TEST_F(BrowserTest, ScriptReplacesEvalValues) {
    // The step evaluates to 1 and the top-level script to a string. Both content and data must
    // come from the script, so the step's value leaves no trace in either.
    auto result = call(tool_file("  - type: eval\n    script: '1'\n", "script: \"'from script'\"\n"));
    EXPECT_EQ(result.content, "from script");
    EXPECT_EQ(result.data->dump(), "\"from script\"");
}

TEST_F(BrowserTest, LongAnswersAreCutWithDataWhole) {
    // Each é takes two bytes in UTF-8, so the answer is 100002 bytes long. The content stops at
    // 100000 bytes with no marker added, while the data keeps all 50001 characters.
    auto result = call(tool_file("  - type: eval\n    script: \"'é'.repeat(50001)\"\n"));
    ASSERT_TRUE(result.success) << result.content.substr(0, 200);
    EXPECT_EQ(result.content.size(), 100000u);  // 50,000 two-byte characters
    EXPECT_EQ(result.data->get<std::string>().size(), 100002u);
}

TEST_F(BrowserTest, ScreenshotsPdfsAndTableInOrder) {
    // The files come in the order of their steps and the table of the evaluated value comes last.
    // The screenshot's name is a template too: `stem` is "first", which gives "first.png".
    auto result = call(tool_file("  - type: goto\n    url: '" + url("/text") +
                                 "'\n"
                                 "  - type: screenshot\n    name: '{{ input.stem }}.png'\n"
                                 "  - type: pdf\n    name: page.pdf\n"
                                 "  - type: eval\n    script: '[{n: 1}]'\n"),
                       {{"stem", "first"}});
    ASSERT_TRUE(result.success) << result.content;
    ASSERT_TRUE(result.visual);
    ASSERT_EQ(result.visual->size(), 3u);
    const Json& shot = (*result.visual)[0];
    const Json& pdf = (*result.visual)[1];
    EXPECT_EQ(shot["name"], "first.png");
    EXPECT_EQ(shot["mime"], "image/png");
    EXPECT_EQ(pdf["name"], "page.pdf");
    EXPECT_EQ(pdf["mime"], "application/pdf");
    EXPECT_EQ((*result.visual)[2]["type"], "table");
    for (const Json* block : {&shot, &pdf}) {
        // Four keys means type, name, mime and data, and nothing besides.
        EXPECT_EQ(block->size(), 4u);
        EXPECT_EQ((*block)["type"], "file");
        auto bytes = util::base64_decode((*block)["data"].get<std::string>());  // padding required
        ASSERT_TRUE(bytes) << bytes.error();
        // Only the leading signature is compared, 8 bytes for the PNG and 5 for the PDF, since the
        // rest depends on how the browser renders the page.
        EXPECT_EQ(bytes->substr(0, block == &shot ? 8 : 5), block == &shot ? "\x89PNG\r\n\x1a\n" : "%PDF-");
    }
}

TEST_F(BrowserTest, InputIsThereOnlyBeforeTheFirstNavigation) {
    // `JSON.stringify` writes keys in the order the page's object holds them, so `a` before `z`
    // shows that the input arrives with its keys sorted. A navigation gives the page a new global
    // object, which is why the second call finds no `input`.
    auto result = call(tool_file("  - type: eval\n    script: 'JSON.stringify(input)'\n"), {{"z", 1}, {"a", "x"}});
    EXPECT_EQ(result.content, R"({"a":"x","z":1})");
    auto after = call(tool_file("  - type: goto\n    url: '" + url("/text") + "'\n",
                                "script: 'typeof globalThis.input'\n"),
                      {{"a", 1}});
    EXPECT_EQ(after.content, "undefined");
}

TEST_F(BrowserTest, FormSteps) {
    // The steps build on each other: the click comes last, and its output "clicked Ann" proves
    // that the name was filled in before it. The note's text `a"b\c` holds a quote and a
    // backslash, which must reach the page unchanged.
    const std::string steps = "  - type: goto\n    url: '" + url("/form") +
                              "'\n"
                              "  - type: type\n    selector: '#name'\n    text: '{{ input.who }}'\n"
                              "  - type: type\n    selector: '#note'\n    text: 'a\"b\\c'\n"
                              "  - type: type\n    selector: '#color'\n    text: '{{ input.color }}'\n"
                              "  - type: check\n    selector: '#agree'\n"
                              "  - type: click\n    selector: '#go'\n";
    const std::string script =
        "script: \"({out: document.getElementById('out').textContent, note: document.getElementById('note').value, "
        "color: document.getElementById('color').value, agree: document.getElementById('agree').checked, "
        "events: window.events})\"\n";
    auto by_value = call(tool_file(steps, script), {{"who", "Ann"}, {"color", "b"}});
    ASSERT_TRUE(by_value.success) << by_value.content;
    // The order of events is part of the check. Filling a field gives input and then change, while
    // ticking the box gives change and then input.
    EXPECT_EQ(by_value.data->dump(),
              R"({"agree":true,"color":"b","events":["name:input","name:change","color:input","color:change",)"
              R"("agree:change","agree:input"],"note":"a\"b\\c","out":"clicked Ann"})");
    // A select takes either an option's value or its label. The first call passed the value `b`;
    // this one passes the label "Green", and the field ends up with the value `g`.
    auto by_label = call(tool_file(steps, script), {{"who", "Bo"}, {"color", "Green"}});
    ASSERT_TRUE(by_label.success) << by_label.content;
    EXPECT_EQ((*by_label.data)["color"], "g");

    // The extra step runs after the shared steps have ticked the box, so false here means it was
    // unticked again, not that it was never touched.
    auto unchecked = call(tool_file(steps + "  - type: check\n    selector: '#agree'\n    checked: false\n",
                                    "script: \"document.getElementById('agree').checked\"\n"),
                          {{"who", "C"}, {"color", "r"}});
    EXPECT_EQ(unchecked.content, "false");

    auto no_option = call(tool_file(steps), {{"who", "D"}, {"color", "Purple"}});
    // Errors of a `type` step begin with "fill", not with the step's own name.
    EXPECT_EQ(error_of(no_option), "fill '#color': no option");
}

TEST_F(BrowserTest, WaitingForElements) {
    // With a selector, `ms` is an upper bound and not a pause: a full wait of 999999 ms would take
    // over sixteen minutes, yet the call goes on once `#late` is there.
    auto arrived = call(tool_file("  - type: goto\n    url: '" + url("/delayed") +
                                  "'\n  - type: wait\n    selector: '#late'\n    ms: 999999\n"
                                  "  - type: wait\n    ms: 10\n"),
                        Json::object());
    ASSERT_TRUE(arrived.success) << arrived.content;
    EXPECT_EQ(arrived.content, "waiting\n\narrived");

    // The step gives no `ms`, so the call's timeout limits the wait. A timeout of 0 seconds is
    // raised to the minimum of one second, hence the 1000ms in the message, which also shows the
    // selector after its template was filled in.
    auto never = call("kind: browser_tool\nname: web\ntimeout_secs: 0\nsteps:\n  - type: goto\n    url: '" +
                      url("/delayed") + "'\n  - type: wait\n    selector: '#{{ input.id }}'\n",
                      {{"id", "nope"}});
    EXPECT_EQ(error_of(never), "selector '#nope' did not appear within 1000ms");
}

TEST_F(BrowserTest, GotoReturnsFromAPageThatNeverFinishes) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call("kind: browser_tool\nname: web\ntimeout_secs: 1\nsteps:\n  - type: goto\n    url: '" +
                       url("/never") + "'\nscript: 'document.readyState'\n");
    EXPECT_TRUE(result.success) << result.content;
    EXPECT_EQ(result.content, "loading");
    // The lower bound shows that goto waited out its full second before it let the script run,
    // instead of returning at once with the page still loading.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(BrowserTest, GotoAddressesFromTheInputMustBeWeb) {
    // The last address has a leading space. It is judged as it stands, without trimming, and the
    // message repeats it with the space.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", " http://127.0.0.1/"}) {
        auto refused = call(tool_file("  - type: goto\n    url: '{{ input.u }}'\n"), {{"u", address}});
        EXPECT_EQ(error_of(refused), std::string("goto: only http(s) URLs may come from the call's input: ") + address);
    }
    // The request never reached the page: nothing was navigated.
    auto fixed = call(tool_file("  - type: goto\n    url: 'data:text/html,<p>fixed</p>'\n"));
    // A `data:` address is accepted here because the tool file itself spells it out; the limit to
    // http(s) holds for addresses taken from the input.
    EXPECT_EQ(fixed.content, "fixed");
    // The scheme is compared without regard to case, so an address starting with "HTTP" passes.
    auto upper = call(tool_file("  - type: goto\n    url: '{{ input.u }}'\n"), {{"u", url("/text").replace(0, 4, "HTTP")}});
    EXPECT_EQ(upper.content, "Hello\n\nWorld");
    // An argument the call did not pass leaves its part empty.
    auto partial = call(tool_file("  - type: goto\n    url: '" + url("") + "/te{{ input.rest }}xt'\n"));
    EXPECT_EQ(partial.content, "Hello\n\nWorld");
}

// A host the input chose is checked before the browser goes there, and from
// then on every request of the page is, redirects included.
TEST_F(BrowserTest, AddressesFromTheInputPassTheAddressGuard) {
    // This is the same server under another host name. The guard lets the addresses of `url()`
    // through but refuses localhost, so one site can play both the permitted and the blocked host.
    const std::string local = "http://localhost:" + std::to_string(site.port());
    site.set("/secret", {200, {{"Content-Type", "text/html"}}, "<p>SECRET</p>"});
    site.set("/to-local", {302, {{"Location", local + "/secret"}}, ""});
    const std::string go = "  - type: goto\n    url: '{{ input.u }}'\n";
    // The text stops before the resolved address, which depends on how the machine resolves
    // localhost. The checks below therefore compare only the start of the message.
    const std::string refused = ": localhost resolves to a blocked address ";

    auto direct = error_of(call(tool_file(go), {{"u", local + "/secret"}}));
    EXPECT_EQ(direct.rfind("goto " + local + "/secret" + refused, 0), 0u) << direct;
    auto redirected = error_of(call(tool_file(go), {{"u", url("/to-local")}}));
    // After a refused redirect the message names the address that was asked for, not the one the
    // redirect led to.
    EXPECT_EQ(redirected.rfind("goto " + url("/to-local") + refused, 0), 0u) << redirected;
    auto fetched = call(tool_file(go, "script: \"fetch('" + local + "/secret').then(() => 'read', () => 'failed')\"\n"),
                        {{"u", url("/text")}});
    EXPECT_EQ(fetched.content, "failed");
    // A fetch from another origin can fail in the page even after the server has answered it, so
    // "failed" alone proves little. The request log shows that nothing arrived. This loop must
    // stay above the next call, which does reach `/secret`.
    for (const auto& request : site.requests()) EXPECT_NE(request.path(), "/secret");

    // A host the tool file fixes is the operator's.
    auto fixed = call(tool_file("  - type: goto\n    url: '" + local + "/secret?q={{ input.q }}'\n"), {{"q", "1"}});
    EXPECT_EQ(fixed.content, "SECRET");
}

TEST_F(BrowserTest, FailureTexts) {
    const std::string form = "  - type: goto\n    url: '" + url("/form") + "'\n";
    // `error` is only the beginning of the expected message, because the browser's own wording may
    // follow. A failed click or check shows its reason in quotes, a failed fill without them. In
    // the screenshot case `error_of` also makes sure that the picture taken before the failure is
    // not handed out.
    struct Case {
        std::string steps;
        std::string extra;
        std::string error;
    } cases[] = {
        {form + "  - type: click\n    selector: '#nope'\n", "", "click '#nope': \"not found\""},
        {form + "  - type: type\n    selector: '#nope'\n    text: x\n", "", "fill '#nope': not found"},
        {form + "  - type: check\n    selector: '#nope'\n", "", "check '#nope': \"not found\""},
        {form + "  - type: click\n    selector: '{{ input.a.b }}'\n", "", "template error: "},
        {"  - type: eval\n    script: 'null.x'\n", "", "page script error: TypeError: Cannot read properties of null"},
        {"", "script: \"(() => { throw 'plain'; })()\"\n", "page script error: page script threw an exception"},
        {form + "  - type: screenshot\n    name: s.png\n  - type: click\n    selector: '#nope'\n", "",
         "click '#nope': \"not found\""},
        {"  - type: click\n    selector: '###'\n", "", "page script error: SyntaxError: "},
    };
    for (const auto& c : cases) {
        auto result = call(tool_file(c.steps, c.extra));
        const std::string error = error_of(result);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

// A page whose address the tool file fixes is the operator's, and reached
// wherever it lies; where it redirects and what it loads pass the address
// guard as if the call had chosen them.
TEST_F(BrowserTest, AnOperatorsPageLeadsNoFurtherThanAChosenOne) {
    const std::string local = "http://localhost:" + std::to_string(site.port());
    site.set("/secret", {200, {{"Content-Type", "text/html"}}, "<p>SECRET</p>"});
    site.set("/to-local", {302, {{"Location", local + "/secret"}}, ""});
    site.set("/loads-local", {200, {{"Content-Type", "text/html"}},
                              "<p>page</p><iframe src='" + local + "/secret'></iframe>"});
    const std::string refused = ": localhost resolves to a blocked address ";

    auto redirected = error_of(call(tool_file("  - type: goto\n    url: '" + url("/to-local") + "?q={{ input.q }}'\n"),
                                    {{"q", "1"}}));
    // The input fills only the query here, so the host remains the tool file's choice and the
    // first request is let through. It is the redirect to localhost that gets refused, and the
    // message shows the address with `q` filled in.
    EXPECT_EQ(redirected.rfind("goto " + url("/to-local") + "?q=1" + refused, 0), 0u) << redirected;
    auto fetched = call(tool_file("  - type: goto\n    url: '" + url("/loads-local") + "'\n",
                                  "script: \"fetch('" + local + "/secret').then(r => r.text(), () => 'failed')\"\n"));
    EXPECT_EQ(fetched.content, "failed");
    // The half second gives the frame time to attempt its load. `innerText` leaves out the
    // contents of frames, so the decisive check is the request log at the end, which would list a
    // load that got through.
    auto framed = call(tool_file("  - type: goto\n    url: '" + url("/loads-local") + "'\n",
                                 "script: \"new Promise(r => setTimeout(() => r(document.body.innerText), 500))\"\n"));
    EXPECT_EQ(framed.content, "page");
    for (const auto& request : site.requests()) EXPECT_NE(request.path(), "/secret");
}
