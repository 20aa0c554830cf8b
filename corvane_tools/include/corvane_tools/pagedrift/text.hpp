#pragma once
// Text conversions of the web-fetch tool, used by its template filters and
// by its extraction transforms. Pure functions; they never fail.
#include <string>
#include <string_view>

namespace corvane::tools::pagedrift {

// One line of plain text from an HTML fragment: line-ending tags become
// spaces, every "<...>" is removed, six entities are decoded, white space
// is collapsed to single spaces and trimmed.
std::string html_to_text(std::string_view html);

// A lower-case Latin slug of a (typically Russian) text, words joined by
// "-": fixed word overrides, a Russian-to-Latin letter table, other letters
// and digits kept, everything else dropped.
std::string transliterate(std::string_view text);

// Percent-encoding of every UTF-8 byte except A-Z a-z 0-9 - . _ ~
// (upper-case hex; a space is %20).
std::string url_encode(std::string_view text);

}  // namespace corvane::tools::pagedrift
