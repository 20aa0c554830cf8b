// The web-fetch tool's text conversions.
#include <gtest/gtest.h>

#include "corvane_tools/pagedrift/text.hpp"

namespace pagedrift = corvane::tools::pagedrift;

// The rows fix the order of the steps. Tags go before entities are decoded, so "&lt;b&gt;"
// survives as "<b>". "&nbsp;" is replaced before "&amp;", so "&amp;nbsp;" ends as "&nbsp;", but
// "&lt;" after it, so "&amp;lt;" ends as "<". Tag names that leave a space are matched in lower
// case: "<BR>" vanishes and joins its neighbours.
TEST(PagedriftText, HtmlToText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>First</p><p>Second</p>", "First Second"},
        {"one<BR>two", "onetwo"},
        {"a<br>b<br/>c<br />d</div>e</li>f", "a b c d e f"},
        {"<script>var x = 1;</script><style>p{}</style>", "var x = 1;p{}"},
        {"a<!-- comment -->b", "ab"},
        {"a < b", "a < b"},
        {"x <y and later> z", "x z"},
        {"&amp;lt;", "<"},
        {"&amp;nbsp;", "&nbsp;"},
        {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"&#160;x&nbsp;y &quot;q&quot; &#39;s&#39;", "&#160;x y \"q\" 's'"},
        {"  <p> \n\t </p>  <br> ", ""},
        {"", ""},
        {"multi\nline\r\n\ttext\xC2\xA0here", "multi line text here"},
        {"<a\nhref='x'>link</a>", "link"},
    };
    for (const auto& c : cases) EXPECT_EQ(pagedrift::html_to_text(c.in), c.out) << c.in;
}

// "Некст" in just this casing becomes "next", while "НЕКСТ" is spelled out as "nekst", so the
// special word is matched before lowering. Letters outside the Russian alphabet are lowered and
// kept. Runs of spaces and hyphens become one hyphen, but a tab is dropped and joins its
// neighbours.
TEST(PagedriftText, Transliterate) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Москва Сити", "moskva-city"},
        {"Некст Про", "next-pro"},
        {"НЕКСТ ПРО", "nekst-pro"},
        {"  Привет,  мир! ", "privet-mir"},
        {"!?.,", ""},
        {"a_b", "ab"},
        {"Дмитрий", "dmitrii"},
        {"Щука Ъ Ь Ёж", "shchuka-ezh"},
        {"Київ і 2024", "kiїv-і-2024"},
        {"Élan Vital", "élan-vital"},
        {"a--b - c", "a-b-c"},
        {"tab\there", "tabhere"},
        {"Юля Ярослав Эхо Цирк Чай Шар Жук Хлеб Фото Ыы", "yulya-yaroslav-eho-tsirk-chai-shar-zhuk-hleb-foto-yy"},
    };
    for (const auto& c : cases) EXPECT_EQ(pagedrift::transliterate(c.in), c.out) << c.in;
}

// Encoding works on UTF-8 bytes, so one Cyrillic letter gives two escapes. A space becomes %20
// here, not a plus sign.
TEST(PagedriftText, UrlEncode) {
    EXPECT_EQ(pagedrift::url_encode("a b&c/d"), "a%20b%26c%2Fd");
    EXPECT_EQ(pagedrift::url_encode("д"), "%D0%B4");
    EXPECT_EQ(pagedrift::url_encode("-._~AZaz09"), "-._~AZaz09");
    EXPECT_EQ(pagedrift::url_encode("+=?#%"), "%2B%3D%3F%23%25");
    EXPECT_EQ(pagedrift::url_encode(""), "");
}
