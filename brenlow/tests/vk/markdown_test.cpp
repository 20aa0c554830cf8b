/*
 * Checks markdown_to_plain_text against a table of inputs and exact outputs, each run as a test of
 * its own through VkPlainText. A separate test converts one text twice, because the conversion is
 * not idempotent.
 */
#include <string>

#include <gtest/gtest.h>

#include "brenlow/vk/markdown.hpp"

namespace {

using brenlow::vk::markdown_to_plain_text;

struct Case {
    const char* name;
    std::string markdown;
    std::string expected;
};

class VkPlainText : public testing::TestWithParam<Case> {};

TEST_P(VkPlainText, ConvertsTheText) {
    EXPECT_EQ(markdown_to_plain_text(GetParam().markdown), GetParam().expected) << GetParam().name;
}

// The rows also fix results that look odd. "***x***" gives "x*": the leading three stars go, but
// just a pair of the trailing ones. "[a](b" is read as a link although its ')' is missing, and
// "-5" loses its sign because a leading '-' counts as a list marker.
const Case kCases[] = {
    {"heading", "## Итоги", "Итоги"},
    {"bold_list_item", "- **Цена:** 100", "Цена: 100"},
    {"link", "Подробности на [сайте](ссылка)", "Подробности на сайте (ссылка)"},
    {"link_without_address", "[пусто]()", "пусто"},
    {"rule", "---", ""},
    {"table_separator", "|---|---|", ""},
    {"lone_pipe", "|", ""},
    {"table_row", "| a | b |", "| a | b |"},
    {"aligned_separator_kept", "|:---|---:|", "|:---|---:|"},
    {"underline_pairs", "__init__", "init"},
    {"single_star", "2*3 = 6", "2*3 = 6"},
    {"hashtag", "#хэштег", "хэштег"},
    {"bracket_without_link", "[x] готово", "[x] готово"},
    {"empty", "", ""},
    {"only_blank_lines", " \n\t\n\u00a0\u3000\n\n", ""},
    {"crlf_and_blank_line", "a\r\n\r\nb\n", "a\nb"},
    {"marker_only_lines", "#\n***\n___\n- - -\n# * - _ ", ""},
    {"negative_number_loses_sign", "-5 градусов", "5 градусов"},
    {"triple_stars", "***x***", "x*"},
    {"unclosed_link", "[a](b", "a (b)"},
    {"only_second_bracket_links", "см. [1] и [2](u)", "см. [1] и 2 (u)"},
    {"link_text_kept_as_written", "[**a**](u) **b**", "**a** (u) b"},
    {"scanning_goes_on_after_link", "[a](b) и [c](d)", "a (b) и c (d)"},
    {"numbered_and_quote_kept", "1. один\n> цитата", "1. один\n> цитата"},
    {"inside_markers_kept", "`код` # не заголовок 🙂", "`код` # не заголовок 🙂"},
    {"lines_trimmed_after_build", "a ** \n  **  b", "a\nb"},
    {"paragraphs_on_consecutive_lines", "Первый.\n\n\nВторой.\n", "Первый.\nВторой."},
    {"link_marker_lost_on_second_pass", "[-x](u)", "-x (u)"},
};

// The case name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, VkPlainText, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The '-' survives the first pass because '[' stands before it; it then begins the line and the
// second pass strips it.
TEST(VkPlainText, ConvertingTwiceIsNotAlwaysTheSame) {
    const std::string once = markdown_to_plain_text("[-x](u)");
    EXPECT_EQ(once, "-x (u)");
    EXPECT_EQ(markdown_to_plain_text(once), "x (u)");
}

}  // namespace
