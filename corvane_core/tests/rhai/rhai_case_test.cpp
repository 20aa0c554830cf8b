// Case mapping of strings and characters over the whole of Unicode.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

// A string may grow when mapped, as "straße" becomes "STRASSE", but a character has room for one
// code point, so 'ß' stays as it is. The make_ forms change the variable in place and return (),
// which is why they fail on a constant while to_upper and to_lower give back a new value.
TEST(RhaiCase, UnicodeCaseMapping) {
    Engine engine;
    expect_rows(engine, {
        {"\"Hi\".to_upper()", "\"HI\""},
        {"\"héllo wörld\".to_upper()", "\"HÉLLO WÖRLD\""},
        {"\"ΑΒΓ Straße\".to_lower()", "\"αβγ straße\""},
        {"\"straße\".to_upper()", "\"STRASSE\""},
        {"\"ПРИВЕТ\".to_lower()", "\"привет\""},
        {"let s = \"çà\"; s.make_upper(); s", "\"ÇÀ\""},
        {"let s = \"ÇÀ\"; s.make_lower(); s", "\"çà\""},
        {"let s = \"x\"; let r = s.make_upper(); [r, s]", "[(), \"X\"]"},
        {"['é'.to_upper(), 'Ж'.to_lower(), 'a'.to_upper(), '1'.to_upper()]", "['É', 'ж', 'A', '1']"},
        {"'ß'.to_upper()", "'ß'"},
        {"const S = \"a\"; S.make_upper();", "ERR Cannot modify constant: S (line 1, position 18)"},
    });
}

}  // namespace
}  // namespace corvane::rhai
