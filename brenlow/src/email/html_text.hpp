#pragma once
// The text a reader sees in an HTML mail part: the body's words with line
// breaks where blocks and <br> make them, list items as "- " lines, a
// link's address after its words, an image's alt text, and the lines of a
// <blockquote> marked "> " once for every level of quoting; no head,
// style or script. Read with gumbo (entities decoded as browsers do).
#include <string>
#include <string_view>

namespace brenlow::email {

// Empty for an HTML text nested past what the parser takes.
std::string html_text(std::string_view html);

}  // namespace brenlow::email
