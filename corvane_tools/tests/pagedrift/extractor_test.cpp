// Script blocks, JSON-LD nodes and devalue payloads.
#include <gtest/gtest.h>

#include "corvane_tools/pagedrift/extractor.hpp"

using namespace corvane;
using namespace corvane::tools::pagedrift;

TEST(Extractors, ScriptBlocks) {
    const std::string json = R"({"k":")" + std::string(4990, 'x') + R"("})";  // 4998 bytes
    ASSERT_EQ(json.size(), 4998u);
    auto page = [](const std::string& attrs, const std::string& content) {
        return "<html><script>var a = 1;</script><script" + attrs + ">" + content + "</script></html>";
    };
    EXPECT_FALSE(parse_script_json(page("", json + " "), "", 5000));           // 4999 bytes
    EXPECT_TRUE(parse_script_json(page("", json + "  "), "", 5000));           // 5000 bytes
    EXPECT_TRUE(parse_script_json(page(" id=\"__DATA__\"", json), "__DATA__", 10));  // found in the tag
    EXPECT_FALSE(parse_script_json(page("", json), "__DATA__", 10));
    // Content over two lines is no match; a script statement is no JSON.
    EXPECT_FALSE(script_blocks(page("", "{\"a\":\n1}"), "\"a\"", 1));
    EXPECT_TRUE(script_blocks(page("", "{\"a\":1}"), "\"a\"", 1));
    EXPECT_EQ(script_blocks(page("", " {\"a\":1} "), "\"a\"", 1), std::optional<std::string>(" {\"a\":1} "));
    EXPECT_FALSE(parse_script_json(page("", "window.x = {\"a\":1}"), "window", 1));
    // The first qualifying block wins, the lazy content ends at the first close.
    EXPECT_EQ(script_blocks("<script>ab</script>x</script><script>cd</script>", "", 1),
              std::optional<std::string>("ab"));
    EXPECT_EQ(script_blocks("<script>a</script><script>cdef</script>", "", 3), std::optional<std::string>("cdef"));
}

TEST(Extractors, JsonLd) {
    const std::string page =
        "<script type=\"application/ld+json\">not json</script>"
        "<script data-x type = 'application/ld+json' >\n{\"@type\":[\"Thing\",\"Product\"],\"n\":1}\n</script>"
        "<script type=\"application/ld+json\">{\"@type\":\"WebPage\",\"@graph\":[[{\"@type\":\"https://schema.org/"
        "Offer\",\"p\":2}]]}</script>";
    EXPECT_EQ(to_json_text(*json_ld_blocks(page, "Product", true)), R"({"@type":["Thing","Product"],"n":1})");
    EXPECT_EQ(to_json_text(*json_ld_blocks(page, "Offer", true)), R"({"@type":"https://schema.org/Offer","p":2})");
    EXPECT_FALSE(json_ld_blocks(page, "Offer", false));
    EXPECT_FALSE(json_ld_blocks(page, "Person", true));
    EXPECT_FALSE(json_ld_blocks("<script type=\"APPLICATION/LD+JSON\">{\"@type\":\"A\"}</script>", "A", true));
    // Hostile nesting finds nothing instead of exhausting the stack.
    std::string deep = "{\"@type\":\"B\",\"@graph\":";
    for (int i = 0; i < 100000; ++i) deep += "[";
    EXPECT_FALSE(json_ld_blocks("<script type=\"application/ld+json\">" + deep + "</script>", "A", true));
    Json nested = Json::array();
    for (int i = 0; i < 200; ++i) nested = Json::array({nested});
    EXPECT_FALSE(select_by_type(nested, "A", true));
}

TEST(Extractors, Devalue) {
    struct Case {
        std::string table;
        std::optional<std::string> document;
    } cases[] = {
        {R"([{"a":1},"x"])", R"({"a":"x"})"},
        {R"([["Ref",1],5])", "5"},
        {R"([["EmptyRef",1],5])", "null"},
        {R"([["Date"],5])", "null"},
        {R"([["Set",1,0],"s"])", R"("s")"},
        {R"([[1],[0]])", "[[null]]"},
        {R"([[1,-1,1.5,"t",[1],null],7])", R"([7,-1,1.5,"t",[1],null])"},
        {R"([7])", "7"},
        {R"([[2]])", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {R"([])", std::nullopt},
        {R"([{"x":2,"y":2},[1],"leaf"])", R"({"x":"leaf","y":"leaf"})"},
    };
    for (const auto& c : cases) {
        auto doc = decode_devalue(Json::parse(c.table));
        ASSERT_EQ(doc.has_value(), c.document.has_value()) << c.table;
        if (doc) {
            EXPECT_EQ(to_json_text(*doc), *c.document) << c.table;
        }
    }
    // A long chain of references cannot be decoded, without a stack overflow.
    Json chain = Json::array();
    for (int i = 0; i < 100000; ++i) chain.push_back(Json::array({i + 1}));
    chain.push_back(0);
    EXPECT_FALSE(decode_devalue(chain));
}
