#pragma once
// A text too long for one message of a messaging service (Telegram, VK) as
// pieces that each fit its limit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brenlow::channels {

struct CutRules {
    std::size_t limit = 0;
    // What the limit counts: UTF-8 bytes (tags and entities included), or
    // UTF-16 code units of the text as shown (a tag counts nothing, an
    // entity one unit, a character outside the BMP two).
    enum class Measure { Bytes, Utf16 } measure = Measure::Bytes;
    // Html: the text is Telegram HTML; a cut falls outside every tag and
    // entity, and the elements open at a cut are closed at the end of the
    // piece and opened again, with their attributes, at the next one's start.
    bool html = false;
    // Cut at line ends only: a line longer than the limit is a piece of its own.
    bool lines_only = false;
};

// The text as pieces of at most `rules.limit`, in order; the text itself
// when it fits. A piece ends at the last line feed that fits, else after the
// last sentence that does (white space after ".", "!", "?" or "…", closing
// quotes and brackets between), else at the last white space, else after the
// last character that fits; never inside a UTF-8 character (so never inside
// a UTF-16 surrogate pair). The line feed or white space of a cut is dropped,
// and so are line feeds at a piece's start. Only one tag or character
// longer than the limit on its own makes a longer piece.
std::vector<std::string> cut_text(std::string_view text, const CutRules& rules);

// The text's length as `measure` counts it (`html`: tags and entities as above).
std::size_t measured_length(std::string_view text, CutRules::Measure measure, bool html);

}  // namespace brenlow::channels
