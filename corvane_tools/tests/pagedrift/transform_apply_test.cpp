// Applying transform steps, and the small response helpers.
#include <gtest/gtest.h>

#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"
#include "corvane_tools/pagedrift/transforms.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pagedrift;

namespace {

// Turns steps written as JSON into parsed ones for the tests below. A step that does not parse
// marks the test as failed and is left out, so the remaining steps still run.
std::vector<ValueTransform> steps_of(const Json& written) {
    std::vector<ValueTransform> steps;
    // A single step may be written bare, as "len" or {"take": 2}; wrapping it in an array gives
    // the loop one shape to handle.
    const Json list = written.is_array() ? written : Json::array({written});
    for (const auto& item : list) {
        auto step = parse_transform(item);
        EXPECT_TRUE(step) << item.dump() << (step ? "" : step.error());
        if (step) steps.push_back(*step);
    }
    return steps;
}

}  // namespace

// The table pins what each step does with a value of the wrong type. Take leaves text alone, len
// gives 0 for it, and lookup, which compares keys by their text so that 5 finds "5" and true finds
// "true", passes null through. A miss in a lookup gives "?".
TEST(TransformApply, Steps) {
    auto env = build_jinja({});
    const Json input = {{"n", 2}, {"neg", -1}};
    // A count may be a template, so the resolver needs the environment and the input; it holds
    // both by reference, and they have to outlive it. "{{ input.n }}" resolves to 2, while -1 and
    // "letters" resolve to 0, which makes take return an empty array.
    const CountResolver counts = [&](const TransformCount& c) { return resolve_count(c, *env, input); };
    // Truncate counts characters, not bytes: 3 of "Привет" is "При", six bytes long. Int cuts
    // toward zero, so "-3.9" gives -3, and clamps at the signed 64-bit limits where 1e300 or the
    // unsigned maximum would not fit. It ignores blanks around a number, whereas bool does not: "
    // true" is false.
    struct Case {
        Json steps;
        Json value;
        Json result;
    } cases[] = {
        {{{"lookup", {{"5", "five"}}}}, 5, "five"},
        {{{"lookup", {{"5", "five"}}}}, 6, "?"},
        {{{"lookup", {{"true", "yes"}}}}, true, "yes"},
        {{{"lookup", {{"a", "b"}}}}, nullptr, nullptr},
        {{{"lookup", Json::object()}}, "a", "?"},
        {{{"truncate", 3}}, "Привет", "При"},
        {{{"truncate", 3}}, 123456, "123"},
        {{{"truncate", 0}}, "abc", ""},
        {{{"truncate", 10}}, "abc", "abc"},
        {{{"take", 2}}, Json::array({1, 2, 3}), Json::array({1, 2})},
        {{{"take", 5}}, Json::array({1, 2}), Json::array({1, 2})},
        {{{"take", "{{ input.n }}"}}, Json::array({1, 2, 3}), Json::array({1, 2})},
        {{{"take", "{{ input.neg }}"}}, Json::array({1, 2, 3}), Json::array()},
        {{{"take", "letters"}}, Json::array({1, 2, 3}), Json::array()},
        {{{"take", "+2"}}, Json::array({1, 2, 3}), Json::array({1, 2})},
        {{{"take", 1}}, "text", "text"},
        {{{"skip", 1}}, Json::array({1, 2, 3}), Json::array({2, 3})},
        {{{"skip", 9}}, Json::array({1, 2, 3}), Json::array()},
        {"len", Json::array({1, 2, 3}), 3},
        {"len", "text", 0},
        {"not_null", nullptr, false},
        {"not_null", 0, true},
        {"bool", "TRUE", true},
        {"bool", "yes", false},
        {"bool", " true", false},
        {"bool", "1", true},
        {"bool", 0.0, false},
        {"bool", 2, true},
        {"bool", Json::array(), true},
        {"bool", nullptr, false},
        {"int", " 42 ", 42},
        {"int", "3.9", 3},
        {"int", "-3.9", -3},
        {"int", "+7", 7},
        {"int", "abc", 0},
        {"int", nullptr, nullptr},
        {"int", true, 1},
        {"int", 2.7, 2},
        {"int", 1e300, std::numeric_limits<std::int64_t>::max()},
        {"int", -1e300, std::numeric_limits<std::int64_t>::min()},
        {"int", "99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"int", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"int", Json::object(), 0},
        {"transliterate", "Москва Сити", "moskva-city"},
        {"strip_html", "<p>a</p><p>b</p>", "a b"},
        {Json::array({"len", {{"lookup", {{"2", "two"}}}}}), Json::array({1, 2}), "two"},
    };
    for (const auto& c : cases) {
        // Steps run in the order written, each on the result of the one before: in the last row
        // len turns [1,2] into 2, and the lookup finds that under "2" and gives "two".
        const Json out = apply_transforms(c.value, steps_of(c.steps), counts, &input, env.get());
        // The message names the steps and the value, as one loop covers the whole table.
        EXPECT_EQ(to_json_text(out), to_json_text(c.result)) << c.steps.dump() << " on " << c.value.dump();
    }
}

// A filter step renders its condition per item, which takes both the input and an environment. If
// either is absent, the items come back whole instead of being dropped.
TEST(TransformApply, FilterNeedsInputAndEnvironment) {
    auto env = build_jinja({});
    const Json input = {{"min", 2}};
    const auto steps = steps_of({{"filter", "{{ item.n >= input.min }}"}});
    const Json items = Json::parse(R"([{"n":1},{"n":2},{"n":3},{"m":5}])");
    // No step here takes a count, so a resolver left empty is enough.
    const CountResolver none;
    // With min 2 the items 2 and 3 stay. The item without n is dropped, since its condition does
    // not hold, and the call goes on.
    EXPECT_EQ(to_json_text(apply_transforms(items, steps, none, &input, env.get())), R"([{"n":2},{"n":3}])");
    EXPECT_EQ(apply_transforms(items, steps, none), items);
    // The input is given but the environment is null, which is the second way to lack what the
    // filter needs.
    EXPECT_EQ(apply_transforms(items, steps, none, &input, nullptr), items);
    const Json object = {{"n", 5}};
    // A value that is no array is not filtered, even if it has the member the condition reads.
    EXPECT_EQ(apply_transforms(object, steps, none, &input, env.get()), object);
    // Alone, the step leaves every value as it is.
    EXPECT_EQ(apply_transform(steps[0], items, none), items);
}

// Two ways to reach into a document are compared: select_pointer returns the JSON found,
// read_text_at returns text and finds nothing where the value is an object.
TEST(ResponseHelpers, PathsAndTexts) {
    const Json doc = Json::parse(R"({"data":{"name":"Ann","count":5,"big":1e20,"half":1.5,"neg":-3},
        "items":[{"name":"a"},{"name":"b"}],"b":{"z":1,"a":2},"s":"x"})");
    // Segments are read leniently: empty ones are skipped, the leading slash is optional, and "+0"
    // and "000" both mean index 0. "*" and "~first" take the first element. For the object b that
    // is the value of key a, 2, because keys are held sorted and not as written. A bare "+", a
    // negative index or one too large finds nothing.
    struct PathCase {
        std::string path;
        std::optional<Json> found;
    } paths[] = {
        {"/items/*/name", Json("a")},     {"/items/~first/name", Json("a")}, {"/items/+0/name", Json("a")},
        {"/items/000/name", Json("a")},   {"items/1/name", Json("b")},       {"//items//1//name", Json("b")},
        {"/items/-1", std::nullopt},      {"/items/2", std::nullopt},        {"/items/+", std::nullopt},
        {"/items/99999999999999999999", std::nullopt},                       {"/b/*", Json(2)},
        {"/s/0", std::nullopt},           {"/data/missing", std::nullopt},   {"/items/x", std::nullopt},
    };
    for (const auto& c : paths) EXPECT_EQ(select_pointer(doc, c.path), c.found) << c.path;
    // An empty path and a lone slash both select the whole document, as neither has a segment to
    // follow.
    EXPECT_EQ(select_pointer(doc, ""), doc);
    EXPECT_EQ(select_pointer(doc, "/"), doc);

    // Paths work with dots or slashes. Numbers are written out in plain digits: 1e20 becomes a 1
    // with twenty zeros, without an exponent.
    struct TextCase {
        std::string path;
        std::optional<std::string> text;
    } texts[] = {
        {"data.name", "Ann"}, {"data.count", "5"},  {"data", std::nullopt}, {"/data/name", "Ann"},
        {"data.nope.x", std::nullopt}, {"data.big", "100000000000000000000"}, {"data.half", "1.5"},
        {"data.neg", "-3"}, {"items.0", std::nullopt},
    };
    for (const auto& c : texts) EXPECT_EQ(read_text_at(doc, c.path), c.text) << c.path;
}

// These helpers work on text and have a plain fallback: a URL that cannot be parsed does not raise
// an error but yields a usable string.
TEST(ResponseHelpers, UrlsStatusAndFailureTexts) {
    EXPECT_EQ(resolve_against("http://h.example/a/b", "../c"), "http://h.example/c");
    EXPECT_EQ(resolve_against("http://h.example/a/b", "/next"), "http://h.example/next");
    // An absolute second argument replaces the base altogether. It is normalised on the way:
    // scheme and host in lower case, and a slash for the empty path.
    EXPECT_EQ(resolve_against("http://h.example/a/b", "HTTP://Other.example"), "http://other.example/");
    // With a base that does not parse, the second argument is returned as given.
    EXPECT_EQ(resolve_against("not a url", "../c"), "../c");

    // The old pair is removed and the new one goes last, so page moves behind b. The other pairs
    // keep their written form, "x+y" included, and the new value is form-encoded, with a plus for
    // its space.
    EXPECT_EQ(set_query_param("http://h/p?a=1&page=2&b=x+y", "page", "3 4"), "http://h/p?a=1&b=x+y&page=3+4");
    EXPECT_EQ(set_query_param("http://h/p", "page", "д"), "http://h/p?page=%D0%B4");
    // Both earlier page pairs give way to the one new pair, "%2F" is not decoded and written anew,
    // and the fragment stays behind the query.
    EXPECT_EQ(set_query_param("http://h/p?q=%2F&page=1&page=2#f", "page", "t"), "http://h/p?q=%2F&page=t#f");
    EXPECT_EQ(set_query_param("http://[bad", "page", "t"), "http://[bad");

    EXPECT_EQ(status_text(403), "HTTP 403 Forbidden — the server refused the request.");
    EXPECT_EQ(status_text(404), "Page not found (404).");
    // A status without a sentence of its own falls back to "HTTP" and the number.
    EXPECT_EQ(status_text(429), "HTTP 429");
    EXPECT_EQ(status_text(302), "HTTP 302");
    EXPECT_EQ(status_text(503), "Server error — try again later.");

    // The facts are the status, the final URL and the content type, in that order.
    ResponseFacts facts{404, "http://u", std::nullopt};
    // An unknown content type is written as null, so the key is present either way.
    EXPECT_EQ(error_json(facts, "m"), R"({"content_type":null,"error":"m","final_url":"http://u","status":404})");
    // Without response facts there is nothing to wrap, and the message stays plain text.
    EXPECT_EQ(error_json(std::nullopt, "plain"), "plain");
    facts.content_type = "text/html";
    EXPECT_EQ(error_json_with_preview(facts, "m", "p"),
              R"({"content_type":"text/html","error":"m","final_url":"http://u","preview":"p","status":404})");

    EXPECT_TRUE(reports_status_401(R"({"status":401})"));
    // The status has to be the integer 401: neither the float 401.0 nor the string counts.
    EXPECT_FALSE(reports_status_401(R"({"status":401.0})"));
    EXPECT_FALSE(reports_status_401(R"({"status":"401"})"));
    EXPECT_FALSE(reports_status_401("not json"));
    EXPECT_TRUE(reports_zero_count(R"({"count":0})"));
    // A count may also be the string "0", but no other spelling of zero: "00" and 0.0 are both
    // refused, and a missing count is not a zero one.
    EXPECT_TRUE(reports_zero_count(R"({"count":"0"})"));
    EXPECT_FALSE(reports_zero_count(R"({"count":0.0})"));
    EXPECT_FALSE(reports_zero_count(R"({"count":"00"})"));
    EXPECT_FALSE(reports_zero_count(R"({"total":0})"));

    HeaderList pairs{{"authorization", "a"}, {"Authorization", "b"}, {"X", "c"}, {"Authorization", "d"}};
    // Names are compared with their case, so the lower-case pair stays; both exact matches go,
    // though they are not adjacent, and the rest keep their order.
    remove_pairs_named(pairs, "Authorization");
    EXPECT_EQ(pairs, (HeaderList{{"authorization", "a"}, {"X", "c"}}));
}

// The config is built up step by step, and each check relies on the fields set before it.
TEST(ResponseHelpers, PageInfo) {
    FetchConfig config;
    // Without a pagination section there is no page record at all, not an empty one.
    EXPECT_FALSE(page_info(config, Json::object()));
    config.pagination = PaginationConfig{};
    config.pagination->token_field = "/next";
    // An empty token counts as no token: next_token is null and has_more false. The document is an
    // object and no items field is set yet, so the number returned is unknown and null.
    EXPECT_EQ(to_json_text(*page_info(config, Json::parse(R"({"next":""})"))),
              R"({"has_more":false,"next_token":null,"returned":null})");
    // Without an items field a document that is itself an array is counted, here 3.
    EXPECT_EQ(to_json_text(*page_info(config, Json::parse(R"([1,2,3])"))),
              R"({"has_more":false,"next_token":null,"returned":3})");
    // From here the count comes from the array at this path: one item, though the document around
    // it is an object.
    config.pagination->items_field = "/items";
    EXPECT_EQ(to_json_text(*page_info(config, Json::parse(R"({"next":"t2","items":[1]})"))),
              R"({"has_more":true,"next_token":"t2","returned":1})");
}
