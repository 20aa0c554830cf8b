// Standard library: strings and characters (positions and lengths count characters).
#include <algorithm>

#include "corvane/util/unicode.hpp"
#include "interp.hpp"
#include "native_helpers.hpp"
#include "text_util.hpp"

namespace corvane::rhai {

using K = ArgKind;
using Args = std::span<Value*>;
using script::Range;

namespace {

// Signed, so lengths compare directly with script integers, which may be negative.
std::int64_t clen(const std::u32string& s) { return static_cast<std::int64_t>(s.size()); }

// Relies on start_pos giving at most the length, since substr throws for a start beyond the end. A
// length reaching past the end is cut there, so callers may pass the whole length to mean "the
// rest".
std::u32string substring(const std::u32string& s, std::int64_t start, std::int64_t len) {
    auto b = start_pos(start, clen(s));
    if (len <= 0) return {};
    return s.substr(b, static_cast<std::size_t>(len));
}

// Lets one body serve both the string and the character overload. The value must be one of these
// two kinds, as the second pointer is not tested.
std::string needle(const Value& v) {
    if (auto* c = v.as<char32_t>()) return char_to_string(*c);
    return *v.as<std::string>();
}

// Searches the decoded text so that the result counts characters: "!" in "né!" is found at 2,
// although it is byte 3. No match gives -1.
std::int64_t index_of(const std::string& hay, const std::string& nd, std::int64_t start) {
    auto s = decode_utf8(hay);
    auto b = start_pos(start, clen(s));
    auto n = decode_utf8(nd);
    auto p = s.find(n, b);
    return p == std::u32string::npos ? -1 : static_cast<std::int64_t>(p);
}

// Counterpart of decode_utf8 for the functions that edit in place: they work on decoded characters
// and store the whole text back here.
void set_str(Args a, std::u32string s) { arg_str_mut(a, 0) = encode_utf8(s); }

// One list for trim, for split without a separator and for is_whitespace, so the three agree on
// what a space is.
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029; }

// Full Unicode case mapping for strings ("ß" upper is "SS"). A character keeps
// itself when its mapping is more than one character.
char32_t char_case(char32_t c, std::string (*map)(std::string_view)) {
    auto mapped = decode_utf8(map(char_to_string(c)));
    return mapped.size() == 1 ? mapped[0] : c;
}
char32_t upper(char32_t c) {
    // std::toupper is defined only for unsigned char values and EOF, so it sees ASCII alone;
    // everything else takes the Unicode path.
    if (c < 128) return static_cast<char32_t>(std::toupper(static_cast<int>(c)));
    return char_case(c, util::unicode_upper);
}
char32_t lower(char32_t c) {
    if (c < 128) return static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    return char_case(c, util::unicode_lower);
}

// Splits at each occurrence of sep and keeps empty pieces: "a,,b" gives "a", "", "b", and an empty
// text gives one empty string. A limit of 0 or less means none.
Value split_by(NativeContext& c, const std::string& s, const std::string& sep, std::int64_t limit) {
    Value::Array out;
    if (limit <= 0) limit = INT64_MAX;
    // An empty separator would match at every position without advancing, so this case gives one
    // string per character instead.
    if (sep.empty()) {
        auto chars = decode_utf8(s);
        c.state()->check_slots(chars.size(), kSlotBytes, ArgKind::Array, c.position());
        for (char32_t ch : chars) out.emplace_back(char_to_string(ch));
        return Value(std::move(out));
    }
    std::size_t b = 0;
    // The + 1 keeps room for the remainder added after the loop. "a,b,c" with limit 2 takes "a",
    // stops, and adds "b,c" as the last piece.
    while (static_cast<std::int64_t>(out.size()) + 1 < limit) {
        // A byte search is enough here: in valid UTF-8 a character's bytes never match in the
        // middle of another character.
        auto p = s.find(sep, b);
        if (p == std::string::npos) break;
        out.emplace_back(s.substr(b, p - b));
        b = p + sep.size();
        c.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, c.position());
    }
    out.emplace_back(s.substr(b));
    return Value(std::move(out));
}

}  // namespace

// Functions that deal in positions decode the UTF-8 text to characters first and encode the result
// again; those that only search, copy or join work on the bytes. Entries with a trailing true
// change the string in place.
void register_string(NativeTable& t) {
    const K SC[] = {K::String, K::Char};
    // Counts characters while bytes counts storage: "né" has len 2 and bytes 3.
    std_fn(t, "len", {K::String}, [](NativeContext&, Args a) { return Value(clen(decode_utf8(arg_str(a, 0)))); });
    std_fn(t, "bytes", {K::String}, [](NativeContext&, Args a) { return Value(static_cast<std::int64_t>(arg_str(a, 0).size())); });
    std_fn(t, "is_empty", {K::String}, [](NativeContext&, Args a) { return Value(arg_str(a, 0).empty()); });
    // Registers each search function once for a string and once for a character argument; needle
    // sorts out which one arrived.
    for (K k : SC) {
        std_fn(t, "contains", {K::String, k}, [](NativeContext&, Args a) {
            return Value(arg_str(a, 0).find(needle(*a[1])) != std::string::npos);
        });
        std_fn(t, "index_of", {K::String, k}, [](NativeContext&, Args a) { return Value(index_of(arg_str(a, 0), needle(*a[1]), 0)); });
        std_fn(t, "index_of", {K::String, k, K::Int}, [](NativeContext&, Args a) {
            return Value(index_of(arg_str(a, 0), needle(*a[1]), arg_int(a, 2)));
        });
        std_fn(t, "remove", {K::String, k}, [](NativeContext&, Args a) {
            std::string& s = arg_str_mut(a, 0);
            std::string n = needle(*a[1]);
            // An empty needle matches at b without moving it, so the loop below would never end.
            if (n.empty()) return Value();
            std::string out;
            std::size_t b = 0;
            // A single pass from left to right: removing "an" from "banana" leaves "ba". Text that
            // joins up through a removal is not searched again, so "aabb" without "ab" is "ab".
            for (auto p = s.find(n); p != std::string::npos; p = s.find(n, b)) {
                out.append(s, b, p - b);
                b = p + n.size();
            }
            out.append(s, b);
            s = std::move(out);
            return Value();
        }, true);
        std_fn(t, "pad", {K::String, K::Int, k}, [](NativeContext& ctx, Args a) {
            auto s = decode_utf8(arg_str(a, 0));
            auto fill = decode_utf8(needle(*a[2]));
            auto target = arg_int(a, 1);
            // Nothing to pad with: the loop below could never reach the target.
            if (fill.empty()) return Value();
            // every new character takes a byte at least
            if (target > clen(s))
                ctx.state()->check_slots(static_cast<std::size_t>(target - clen(s)) + arg_str(a, 0).size(), 1,
                                         ArgKind::String, ctx.position());
            while (clen(s) < target) {
                for (char32_t c : fill) {
                    // Cuts the last repetition at the target: "ab" padded to 5 with "xy" becomes
                    // "abxyx".
                    if (clen(s) >= target) break;
                    s.push_back(c);
                }
            }
            set_str(a, std::move(s));
            return Value();
        }, true);
        for (K k2 : SC) {
            std_fn(t, "replace", {K::String, k, k2}, [](NativeContext& c, Args a) {
                std::string& s = arg_str_mut(a, 0);
                // needle returns copies, so both texts stay valid when s is overwritten at the
                // end.
                std::string find = needle(*a[1]), with = needle(*a[2]);
                if (find.empty()) return Value();
                std::string out;
                std::size_t b = 0;
                for (auto p = s.find(find); p != std::string::npos; p = s.find(find, b)) {
                    out.append(s, b, p - b);
                    out += with;
                    // Continues behind the match in the old text, so inserted text is not searched
                    // again: replacing "a" by "aa" in "aa" gives "aaaa" and ends.
                    b = p + find.size();
                    // Checked at every match, because the replacement may be longer than what it
                    // replaces; growth stops near the limit instead of after the whole text is
                    // built.
                    c.state()->check_slots(out.size(), 1, ArgKind::String, c.position());
                }
                out.append(s, b);
                s = std::move(out);
                return Value();
            }, true);
        }
    }
    std_fn(t, "starts_with", {K::String, K::String}, [](NativeContext&, Args a) { return Value(arg_str(a, 0).starts_with(arg_str(a, 1))); });
    std_fn(t, "ends_with", {K::String, K::String}, [](NativeContext&, Args a) { return Value(arg_str(a, 0).ends_with(arg_str(a, 1))); });
    std_fn(t, "get", {K::String, K::Int}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        auto i = arg_int(a, 1);
        // Negative positions count from the end, so -1 is the last character. One still outside
        // the text gives an empty Value, not an error.
        if (i < 0) i += clen(s);
        if (i < 0 || i >= clen(s)) return Value();
        return Value(s[static_cast<std::size_t>(i)]);
    });
    std_fn(t, "sub_string", {K::String, K::Int}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        return Value(encode_utf8(substring(s, arg_int(a, 1), clen(s))));
    });
    std_fn(t, "sub_string", {K::String, K::Int, K::Int}, [](NativeContext&, Args a) {
        return Value(encode_utf8(substring(decode_utf8(arg_str(a, 0)), arg_int(a, 1), arg_int(a, 2))));
    });
    std_fn(t, "sub_string", {K::String, K::Range}, [](NativeContext&, Args a) {
        const auto* r = a[1]->as<Range>();
        auto s = decode_utf8(arg_str(a, 0));
        std::int64_t end = r->inclusive ? r->end + 1 : r->end;
        return Value(encode_utf8(substring(s, r->start, end - r->start)));
    });
    std_fn(t, "split", {K::String, K::String}, [](NativeContext& c, Args a) { return split_by(c, arg_str(a, 0), arg_str(a, 1), 0); });
    std_fn(t, "split", {K::String, K::Char}, [](NativeContext& c, Args a) { return split_by(c, arg_str(a, 0), needle(*a[1]), 0); });
    std_fn(t, "split", {K::String, K::String, K::Int}, [](NativeContext& c, Args a) {
        return split_by(c, arg_str(a, 0), arg_str(a, 1), arg_int(a, 2));
    });
    std_fn(t, "split", {K::String, K::Int}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        auto p = start_pos(arg_int(a, 1), clen(s));
        // Always two strings, either of which may be empty, that join up to the original text.
        return Value(Value::Array{Value(encode_utf8(s.substr(0, p))), Value(encode_utf8(s.substr(p)))});
    });
    std_fn(t, "split", {K::String}, [](NativeContext& ctx, Args a) {
        Value::Array out;
        std::u32string cur;
        for (char32_t c : decode_utf8(arg_str(a, 0))) {
            // Runs of whitespace act as one separator and the ends yield nothing: "  a  b " gives
            // "a" and "b", where split by " " would keep the empty pieces.
            if (is_space(c)) {
                if (!cur.empty()) {
                    out.emplace_back(encode_utf8(cur));
                    ctx.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, ctx.position());
                }
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        // The last word has no space after it to trigger the store in the loop.
        if (!cur.empty()) out.emplace_back(encode_utf8(cur));
        return Value(std::move(out));
    });
    std_fn(t, "split_rev", {K::String, K::String}, [](NativeContext& c, Args a) {
        Value v = split_by(c, arg_str(a, 0), arg_str(a, 1), 0);
        // A reference into v, so the pieces are reversed in place before v is returned.
        auto& arr = *v.as<Value::Array>();
        std::reverse(arr.begin(), arr.end());
        return v;
    });
    std_fn(t, "to_upper", {K::String}, [](NativeContext&, Args a) { return Value(util::unicode_upper(arg_str(a, 0))); });
    std_fn(t, "to_lower", {K::String}, [](NativeContext&, Args a) { return Value(util::unicode_lower(arg_str(a, 0))); });
    std_fn(t, "to_upper", {K::Char}, [](NativeContext&, Args a) { return Value(upper(arg_char(a, 0))); });
    std_fn(t, "to_lower", {K::Char}, [](NativeContext&, Args a) { return Value(lower(arg_char(a, 0))); });
    std_fn(t, "make_upper", {K::String}, [](NativeContext&, Args a) {
        // The new text is complete before it replaces the old one; it may differ in length, as
        // some characters map to several.
        arg_str_mut(a, 0) = util::unicode_upper(arg_str(a, 0));
        return Value();
    }, true);
    std_fn(t, "make_lower", {K::String}, [](NativeContext&, Args a) {
        arg_str_mut(a, 0) = util::unicode_lower(arg_str(a, 0));
        return Value();
    }, true);
    // One body under two names. The elements are characters, while split with an empty separator
    // gives strings.
    auto chars = [](NativeContext& ctx, Args a) {
        Value::Array out;
        auto text = decode_utf8(arg_str(a, 0));
        ctx.state()->check_slots(text.size(), kSlotBytes, ArgKind::Array, ctx.position());
        for (char32_t c : text) out.emplace_back(c);
        return Value(std::move(out));
    };
    std_fn(t, "to_chars", {K::String}, chars);
    std_fn(t, "chars", {K::String}, chars);
    std_fn(t, "to_blob", {K::String}, [](NativeContext&, Args a) {
        const auto& s = arg_str(a, 0);
        // Takes the UTF-8 bytes as they are, so the blob's length equals bytes and not len.
        return Value(Value::Blob(s.begin(), s.end()));
    });
    std_fn(t, "trim", {K::String}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        std::size_t b = 0, e = s.size();
        while (b < e && is_space(s[b])) ++b;
        while (e > b && is_space(s[e - 1])) --e;
        set_str(a, s.substr(b, e - b));
        return Value();
    }, true);
    std_fn(t, "truncate", {K::String, K::Int}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        auto n = std::max<std::int64_t>(arg_int(a, 1), 0);
        // Only ever shortens: a count at or above the length leaves the string untouched, and a
        // negative count was raised to 0 and empties it.
        if (n < clen(s)) set_str(a, s.substr(0, static_cast<std::size_t>(n)));
        return Value();
    }, true);
    std_fn(t, "crop", {K::String, K::Int}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        // Keeps the part that sub_string would return and drops the rest; the two share substring,
        // so they treat positions alike.
        set_str(a, substring(s, arg_int(a, 1), clen(s)));
        return Value();
    }, true);
    std_fn(t, "crop", {K::String, K::Int, K::Int}, [](NativeContext&, Args a) {
        set_str(a, substring(decode_utf8(arg_str(a, 0)), arg_int(a, 1), arg_int(a, 2)));
        return Value();
    }, true);
    std_fn(t, "clear", {K::String}, [](NativeContext&, Args a) {
        arg_str_mut(a, 0).clear();
        return Value();
    }, true);
    std_fn(t, "set", {K::String, K::Int, K::Char}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        auto i = arg_int(a, 1);
        if (i < 0) i += clen(s);
        if (i < 0 || i >= clen(s)) return Value();
        // Done on decoded text because the new character may take a different number of bytes than
        // the old one. A position outside the string changes nothing.
        s[static_cast<std::size_t>(i)] = arg_char(a, 2);
        set_str(a, std::move(s));
        return Value();
    }, true);
    std_fn(t, "append", {K::String, K::Any}, [](NativeContext&, Args a) {
        // Takes a value of any kind and adds the same text that print would show for it.
        arg_str_mut(a, 0) += to_display(*a[1]);
        return Value();
    }, true);
    std_fn(t, "pop", {K::String}, [](NativeContext&, Args a) {
        auto s = decode_utf8(arg_str(a, 0));
        // An empty string gives an empty Value; the check is also needed because back() on an
        // empty string is undefined.
        if (s.empty()) return Value();
        char32_t c = s.back();
        s.pop_back();
        set_str(a, std::move(s));
        return Value(c);
    }, true);
    // A string is returned as it stands, without going through to_display.
    std_fn(t, "to_string", {K::String}, [](NativeContext&, Args a) { return *a[0]; });
    std_fn(t, "is_whitespace", {K::Char}, [](NativeContext&, Args a) { return Value(is_space(arg_char(a, 0))); });
    std_fn(t, "is_digit", {K::Char}, [](NativeContext&, Args a) {
        auto c = arg_char(a, 0);
        // ASCII digits only; digits of other scripts answer false.
        return Value(c >= '0' && c <= '9');
    });
    std_fn(t, "is_alphabetic", {K::Char}, [](NativeContext&, Args a) {
        auto c = arg_char(a, 0);
        return Value((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c > 127);
    });
}

}  // namespace corvane::rhai
