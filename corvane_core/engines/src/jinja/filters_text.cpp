// Text filters: capitalize center format indent lower upper replace split
// string title trim truncate wordcount wordwrap.
#include <algorithm>

#include "builtin_util.hpp"
#include "corvane/util/unicode.hpp"
#include "format.hpp"
#include "text_ops.hpp"

namespace corvane::jinja::detail {

namespace {

std::size_t char_count(std::string_view s) { return util::utf8_length(s); }

// Returns the first n characters, cutting at a character boundary, or the whole text if it is
// shorter. n counts code points, while the loop index i counts bytes.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, k = 0;
    while (i < s.size() && k < n) {
        char32_t c;
        i += util::decode_utf8_at(s, i, c);
        ++k;
    }
    return std::string(s.substr(0, i));
}

// The returned views point into s, so the caller's text must outlive them and stay unchanged while
// they are used.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            lines.push_back(s.substr(start, i - start));
            // A carriage return followed by a line feed is one break; without the skip it would
            // add an empty line.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Text after the last break forms a final line, but a trailing break adds none: "a\n" gives
    // one line, while "a\n\nb" gives three with an empty one in the middle.
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

Result<Value, Error> do_center(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"width"}, a, 0, "center"); !r) return Err{r.error()};
    auto width = int_arg(a[0], 80, "width");
    if (!width) return Err{width.error()};
    // Rejected before any padding is allocated, since the width comes straight from the template.
    if (*width > static_cast<Int>(kMaxTextBytes)) return too_large();
    std::string s = in.to_display();
    const Int len = static_cast<Int>(char_count(s));
    if (*width <= len) return Value(std::move(s));
    const Int marg = *width - len;
    // An odd margin puts the spare space on the left only when the width is odd as well. "ab" in
    // width 5 has marg = 3 and gets 2 left, 1 right; "abc" in width 6 also has marg = 3 but gets 1
    // left, 2 right.
    const Int left = marg / 2 + (marg & *width & 1);
    std::string out(static_cast<std::size_t>(left), ' ');
    out += s;
    out.append(static_cast<std::size_t>(marg - left), ' ');
    return Value(std::move(out));
}

Result<Value, Error> do_format(State&, const Value& in, Args& args) {
    if (!args.positional.empty() && !args.keyword.empty())
        return bad_arg("format() takes either positional or keyword arguments, not both");
    Result<std::string, Error> r = std::string();
    if (!args.keyword.empty()) {
        std::vector<std::pair<Value, Value>> named;
        for (auto& [k, v] : args.keyword) named.emplace_back(Value(k), v);
        // m has to stay alive through the call below, which receives a pointer to the map inside
        // it.
        Value m = Value::map(std::move(named));
        r = printf_format(in.to_display(), {}, &m.as_map());
    } else {
        r = printf_format(in.to_display(), args.positional, nullptr);
    }
    if (!r) return Err{std::move(r.error())};
    return Value(std::move(*r));
}

Result<Value, Error> do_indent(State&, const Value& in, Args& args) {
    const Value* a[3];
    if (auto r = bind_args(args, {"width", "first", "blank"}, a, 0, "indent"); !r) return Err{r.error()};
    std::string indention;
    // A string width is itself the indentation text, for example "> "; otherwise width is a number
    // of spaces, and zero or less means none.
    if (a[0] && a[0]->is_string()) {
        indention = a[0]->as_string();
    } else {
        auto w = int_arg(a[0], 4, "width");
        if (!w) return Err{w.error()};
        if (*w > 10000) return bad_arg("indent width too large");
        if (*w > 0) indention.assign(static_cast<std::size_t>(*w), ' ');
    }
    const bool first = flag_arg(a[1], false);
    const bool blank = flag_arg(a[2], false);
    std::string s = in.to_display();
    // split_lines drops one trailing break, so one is added for it to drop. The input "a\n" then
    // yields "a" and an empty line, and joining them restores the final newline.
    s += '\n';
    auto lines = split_lines(s);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
            if (blank || !lines[i].empty()) out += indention;
        }
        out += lines[i];
        if (out.size() > kMaxTextBytes) return too_large();
    }
    // The first line is indented even if it is empty; the blank flag has no say in it.
    if (first) out.insert(0, indention);
    return Value(std::move(out));
}

Result<Value, Error> do_replace(State&, const Value& in, Args& args) {
    const Value* a[3];
    if (auto r = bind_args(args, {"old", "new", "count"}, a, 2, "replace"); !r) return Err{r.error()};
    // Negative counts are all passed on as -1, and large ones are capped at 2^40 so that narrowing
    // from Int to long long keeps the value.
    auto count = int_arg(a[2], -1, "count");
    if (!count) return Err{count.error()};
    auto out = replace_text(in.to_display(), a[0]->to_display(), a[1]->to_display(),
                            *count < 0 ? -1 : static_cast<long long>(std::min<Int>(*count, Int(1) << 40)), kMaxTextBytes);
    if (!out) return too_large();
    return Value(std::move(*out));
}

Result<Value, Error> do_split(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"sep", "maxsplit"}, a, 0, "split"); !r) return Err{r.error()};
    auto sep = text_arg(a[0]);
    // Only a separator that was given and is empty is refused; a missing one is passed on as no
    // value, leaving the choice to split_text.
    if (sep && sep->empty()) return bad_arg("empty separator");
    auto maxsplit = int_arg(a[1], -1, "maxsplit");
    if (!maxsplit) return Err{maxsplit.error()};
    std::vector<Value> out;
    for (auto& piece : split_text(in.to_display(), sep,
                                  *maxsplit < 0 ? -1 : static_cast<long long>(std::min<Int>(*maxsplit, Int(1) << 40))))
        out.emplace_back(std::move(piece));
    return Value::list(std::move(out));
}

Result<Value, Error> do_truncate(State&, const Value& in, Args& args) {
    const Value* a[4];
    if (auto r = bind_args(args, {"length", "killwords", "end", "leeway"}, a, 0, "truncate"); !r) return Err{r.error()};
    auto length = int_arg(a[0], 255, "length");
    if (!length) return Err{length.error()};
    const bool killwords = flag_arg(a[1], false);
    const std::string end = a[2] ? a[2]->to_display() : std::string("...");
    auto leeway = int_arg(a[3], 5, "leeway");
    if (!leeway) return Err{leeway.error()};
    // The end marker is measured in characters, as are the length and the text, so a multi-byte
    // ellipsis counts as one.
    const Int end_len = static_cast<Int>(char_count(end));
    if (*length < end_len - 1) return bad_arg("expected length >= " + std::to_string(static_cast<long long>(end_len)));
    if (*leeway < 0) return bad_arg("expected leeway >= 0");
    std::string s = in.to_display();
    const Int len = static_cast<Int>(char_count(s));
    // Text that is over the limit by no more than the leeway is left whole: 15 characters with
    // length 11 and leeway 5 stay as they are, since 15 <= 16.
    if (len <= *length + *leeway) return Value(std::move(s));
    // Room for the end marker comes out of the length. The max stops a negative difference from
    // becoming a huge size_t.
    const std::size_t keep = static_cast<std::size_t>(std::max<Int>(0, *length - end_len));
    std::string head = first_chars(s, keep);
    if (!killwords) {
        // Goes back to the last space so that no partial word remains. "foo bar baz qux" with
        // length 9 keeps "foo ba", then "foo", and returns "foo..."; with killwords it is "foo
        // ba...". A head without a space stays cut mid-word.
        const std::size_t sp = head.rfind(' ');
        if (sp != std::string::npos) head.resize(sp);
    }
    return Value(head + end);
}

Result<Value, Error> do_wordcount(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "wordcount"); !r) return Err{r.error()};
    const std::string s = in.to_display();
    Int count = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += util::decode_utf8_at(s, i, c);
        const bool word = c == '_' || util::is_unicode_alnum(c);
        // Counts only the step from outside a word to inside one. An apostrophe ends a word, so
        // "it's me" counts as three.
        if (word && !in_word) ++count;
        in_word = word;
    }
    return Value(count);
}

// Greedy wrapping of one line, dropping white space at line ends.
void wrap_line(std::string_view line, std::size_t width, bool break_long, std::vector<std::string>& out) {
    struct Chunk {
        std::string text;
        std::size_t len;
        bool space;
    };
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < line.size();) {
        char32_t c;
        std::size_t n = util::decode_utf8_at(line, i, c);
        const bool sp = util::is_unicode_space(c);
        // A new chunk starts where white space and text alternate, so neighbouring chunks always
        // differ in kind.
        if (chunks.empty() || chunks.back().space != sp) chunks.push_back({"", 0, sp});
        chunks.back().text.append(line.substr(i, n));
        chunks.back().len += 1;
        i += n;
    }
    // Reversed so that the next chunk can be taken from, and an unfinished one put back on, the
    // cheap end of the vector.
    std::reverse(chunks.begin(), chunks.end());
    std::string cur;
    std::size_t cur_len = 0;
    auto flush = [&]() {
        while (!cur.empty() && cur.back() == ' ') cur.pop_back();
        std::string trimmed = strip_text(cur, std::nullopt, false, true);
        // A line that is empty after trimming is not emitted, so calling flush with nothing
        // collected does no harm.
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
        cur.clear();
        cur_len = 0;
    };
    while (!chunks.empty()) {
        Chunk ch = std::move(chunks.back());
        chunks.pop_back();
        // White space at the start of an output line is dropped, including any indentation of the
        // input line.
        if (ch.space && cur_len == 0) continue;
        if (cur_len + ch.len <= width) {
            cur += ch.text;
            cur_len += ch.len;
            continue;
        }
        // A word longer than a full line is cut to fill the room that is left. With width 4, "ab
        // cdefgh" becomes "ab c", "defg" and "h".
        if (!ch.space && ch.len > width && break_long) {
            const std::size_t room = width > cur_len ? width - cur_len : 0;
            // The current line is full, so it is flushed and the word retried. Next time cur_len
            // is 0 and room equals the width, which must be above zero for the loop to advance.
            if (room == 0) {
                chunks.push_back(std::move(ch));
                flush();
                continue;
            }
            const std::string head = first_chars(ch.text, room);
            cur += head;
            cur_len += room;
            chunks.push_back({ch.text.substr(head.size()), ch.len - room, false});
            flush();
            continue;
        }
        // Reached by a word that is too long when breaking is off: it gets a line of its own that
        // exceeds the width.
        if (cur_len == 0) {
            cur = ch.text;
            cur_len = ch.len;
            flush();
            continue;
        }
        flush();
        // The chunk that did not fit opens the next line; white space at the break is discarded.
        if (!ch.space) chunks.push_back(std::move(ch));
    }
    flush();
}

Result<Value, Error> do_wordwrap(State&, const Value& in, Args& args) {
    const Value* a[4];
    if (auto r = bind_args(args, {"width", "break_long_words", "wrapstring", "break_on_hyphens"}, a, 0, "wordwrap"); !r)
        return Err{r.error()};
    auto width = int_arg(a[0], 79, "width");
    if (!width) return Err{width.error()};
    // wrap_line cannot make progress with a width of zero, so such values are refused here.
    if (*width <= 0) return bad_arg("invalid width " + std::to_string(static_cast<long long>(*width)) + " (must be > 0)");
    const bool break_long = flag_arg(a[1], true);
    const std::string wrap = text_arg(a[2]).value_or("\n");
    const std::string s = in.to_display();
    std::string out;
    bool first_line = true;
    for (auto line : split_lines(s)) {
        std::vector<std::string> pieces;
        wrap_line(line, static_cast<std::size_t>(std::min<Int>(*width, Int(1) << 30)), break_long, pieces);
        // The separator is added for each input line, even one that produced no pieces, so blank
        // lines inside the text survive. Breaks already in the input are replaced by the wrap
        // string too.
        if (!first_line) out += wrap;
        first_line = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) out += wrap;
            out += pieces[i];
        }
        if (out.size() > kMaxTextBytes) return too_large();
    }
    return Value(std::move(out));
}

Result<Value, Error> do_trim(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"chars"}, a, 0, "trim"); !r) return Err{r.error()};
    // Without chars, strip_text receives no character set; the two flags ask for both ends to be
    // stripped, where wrap_line asks for the right end only.
    return Value(strip_text(in.to_display(), text_arg(a[0]), true, true));
}

// Wraps a plain text function as a filter that rejects arguments and works on the display form of
// any input. The lambda stores the name as a bare pointer, so it must outlive the filter; the
// string literals passed below do.
template <class F>
FilterFn no_arg_text(const char* name, F f) {
    return [name, f](State&, const Value& in, Args& args) -> Result<Value, Error> {
        if (auto r = check_max_args(args, 0, name); !r) return Err{r.error()};
        return Value(f(in.to_display()));
    };
}

}  // namespace

void register_text_filters(Registry& r) {
    filter(r, "capitalize", no_arg_text("capitalize", [](const std::string& s) { return capitalize(s); }));
    filter(r, "lower", no_arg_text("lower", [](const std::string& s) { return util::unicode_lower(s); }));
    filter(r, "upper", no_arg_text("upper", [](const std::string& s) { return util::unicode_upper(s); }));
    filter(r, "title", no_arg_text("title", [](const std::string& s) { return title_case(s); }));
    filter(r, "center", do_center);
    filter(r, "format", do_format);
    filter(r, "indent", do_indent);
    filter(r, "replace", do_replace);
    filter(r, "split", do_split);
    filter(r, "truncate", do_truncate);
    filter(r, "wordcount", do_wordcount);
    filter(r, "wordwrap", do_wordwrap);
    filter(r, "trim", do_trim);
    filter(r, "string", [](State&, const Value& in, Args& args) -> Result<Value, Error> {
        if (auto c = check_max_args(args, 0, "string"); !c) return Err{c.error()};
        // A string is returned as the same value, without passing through to_display.
        if (in.is_string()) return in;
        return Value(in.to_display());
    });
}

}  // namespace corvane::jinja::detail
