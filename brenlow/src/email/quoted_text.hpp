#pragma once
// A reply's own words told apart from the earlier mail it quotes. Quoted
// are the lines that begin with ">" and everything from the first start
// of a quoted history on: an attribution line ("On … wrote:", "Am …
// schrieb …:", "… пишет:", "… написал(а):", "Le … a écrit :", "El …
// escribió:", or a date and an address ending in ">:") followed by quoted
// lines, a "-----Original Message-----" line (and its German, Russian,
// French and Spanish forms), or a line of underscores followed by a
// "From:" line (Outlook's header block).
#include <string>
#include <string_view>

namespace brenlow::email {

struct SplitText {
    std::string fresh;   // the new text, line breaks as LF, trailing blank lines dropped
    std::string quoted;  // the quoted part as written (LF), the same trimmed; empty when none
};

SplitText split_quoted(std::string_view text);

}  // namespace brenlow::email
