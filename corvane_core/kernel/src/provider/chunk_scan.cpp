#include "chunk_scan.hpp"

#include <utility>

#include "corvane/util/utf8.hpp"

namespace corvane::openai {
namespace {

// Deeper values go to the general reader.
constexpr int kDepth = 32;

// A validating reader of one JSON text that gives up (ok = false) wherever it
// is not sure to agree with the general reader.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool ok() const { return ok_; }
    bool fail() { return ok_ = false; }

    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool at_end() {
        space();
        return at_ == s_.size();
    }
    // The next significant character, not taken.
    char peek() {
        space();
        return at_ < s_.size() ? s_[at_] : '\0';
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }

    // A string; its text goes to `out` when given, and its length in bytes
    // is added to `bytes` when that is given.
    bool string(std::string* out, std::size_t* bytes = nullptr) {
        const auto put = [&](std::string_view text) {
            if (out) out->append(text);
            if (bytes) *bytes += text.size();
        };
        if (!take('"')) return fail();
        std::size_t run = at_;
        for (;;) {
            if (at_ >= s_.size()) return fail();
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                put(s_.substr(run, at_ - run));
                ++at_;
                return true;
            }
            if (c < 0x20) return fail();  // the general reader refuses it; let it say so
            if (c != '\\') {
                ++at_;
                continue;
            }
            put(s_.substr(run, at_ - run));
            if (++at_ >= s_.size()) return fail();
            if (s_[at_] == 'u') {
                if (!unicode_escape(out, bytes)) return fail();
                run = at_;
                continue;
            }
            char decoded = 0;
            switch (s_[at_]) {
                case '"': decoded = '"'; break;
                case '\\': decoded = '\\'; break;
                case '/': decoded = '/'; break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                default: return fail();  // the general reader refuses it; let it say so
            }
            put(std::string_view(&decoded, 1));
            run = ++at_;
        }
    }

    // The character of a \uXXXX escape (at the 'u') appended to `out` and
    // counted in `bytes`, each when given; false for one the general reader
    // refuses. Out of the string's loop, which most strings never leave.
    [[gnu::noinline]] bool unicode_escape(std::string* out, std::size_t* bytes) {
        char32_t code = 0;
        if (!escaped_char(code)) return false;
        if (out) {
            const std::size_t from = out->size();
            util::append_utf8(*out, code);
            if (bytes) *bytes += out->size() - from;
        } else if (bytes) {
            *bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        }
        return true;
    }

    // A character written as \uXXXX (at the 'u'), or as the pair of them a
    // character beyond the first plane takes, into `code`; false for what
    // writes no character (half of a pair alone, a digit that is none),
    // which the general reader refuses.
    bool escaped_char(char32_t& code) {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (s_.substr(at_, 2) != "\\u") return false;
            ++at_;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        code = static_cast<char32_t>(unit);
        return true;
    }

    // The four hex digits after the 'u' at the scanner's place, past them.
    bool hex4(std::uint32_t& code) {
        if (at_ + 5 > s_.size()) return false;
        for (std::size_t i = at_ + 1; i < at_ + 5; ++i) {
            const char c = s_[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            code = code << 4 | static_cast<std::uint32_t>(digit);
        }
        at_ += 5;
        return true;
    }

    // Integers of up to 15 digits, with an optional fraction; anything else
    // (exponents, long numbers) goes to the general reader.
    bool number() {
        space();
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        const std::size_t digits = at_ - start;
        if (digits == 0 || digits > 15 || (digits > 1 && s_[start] == '0')) return fail();
        if (at_ < s_.size() && s_[at_] == '.') {
            const std::size_t frac = ++at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == frac || at_ - frac > 15) return fail();
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) return fail();
        return true;
    }

    // A count: a plain non-negative integer goes to `out` (its low 32
    // bits), any value that is no number leaves `out` empty; a negative,
    // fractional or long number is the general reader's.
    bool count(std::optional<std::uint32_t>& out) {
        const char c = peek();
        if (c == '-') return fail();
        if (c < '0' || c > '9') return skip();
        const std::size_t start = at_;
        if (!number()) return false;
        std::uint64_t value = 0;
        for (std::size_t i = start; i < at_; ++i) {
            if (s_[i] < '0' || s_[i] > '9') return fail();  // a fraction
            value = value * 10 + static_cast<std::uint64_t>(s_[i] - '0');
        }
        out = static_cast<std::uint32_t>(value);
        return true;
    }

    bool word(std::string_view w) {
        space();
        if (s_.substr(at_, w.size()) != w) return fail();
        at_ += w.size();
        return true;
    }

    // Any value, checked and passed over.
    bool skip(int depth = 0) {
        if (depth > kDepth) return fail();
        switch (peek()) {
            case '"': return string(nullptr);
            case '{': {
                ++at_;
                if (take('}')) return true;
                do {
                    if (!string(nullptr) || !take(':') || !skip(depth + 1)) return fail();
                } while (take(','));
                return take('}') || fail();
            }
            case '[': {
                ++at_;
                if (take(']')) return true;
                do {
                    if (!skip(depth + 1)) return fail();
                } while (take(','));
                return take(']') || fail();
            }
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    // Reads an object, calling `member(key)` for each member with the
    // scanner placed at its value; `member` reads or skips that value.
    template <class Member>
    bool object(Member&& member) {
        if (!take('{')) return fail();
        if (take('}')) return true;
        std::string key;
        do {
            key.clear();
            if (!string(&key) || !take(':')) return fail();
            if (!member(key)) return fail();
        } while (take(','));
        return take('}') || fail();
    }

private:
    std::string_view s_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The members of a "usage" object that count; each may come once.
bool usage_object(Scanner& in, UsageFigures& out) {
    bool prompt = false, completion = false, details = false, hit = false, cached = false;
    auto once = [&](bool& seen, std::optional<std::uint32_t>& figure) {
        if (std::exchange(seen, true)) return in.fail();
        return in.count(figure);
    };
    return in.object([&](std::string_view key) {
        if (key == "prompt_tokens") return once(prompt, out.prompt_tokens);
        if (key == "completion_tokens") return once(completion, out.completion_tokens);
        if (key == "prompt_cache_hit_tokens") return once(hit, out.prompt_cache_hit_tokens);
        if (key == "cached_tokens") return once(cached, out.cached_tokens);
        if (key != "prompt_tokens_details") return in.skip();
        if (std::exchange(details, true)) return in.fail();
        if (in.peek() != '{') return in.skip();
        bool details_cached = false;
        return in.object([&](std::string_view dkey) {
            if (dkey != "cached_tokens") return in.skip();
            return once(details_cached, out.details_cached_tokens);
        });
    });
}

}  // namespace

std::optional<SimpleChunk> scan_simple_chunk(std::string_view json) {
    SimpleChunk out;
    if (!scan_simple_chunk(json, out)) return std::nullopt;
    return out;
}

bool scan_simple_chunk(std::string_view json, SimpleChunk& out) {
    Scanner in(json);
    out.has_delta = false;
    out.content.clear();
    out.refusal.clear();
    out.reasoning_bytes = 0;
    out.finish_reason.reset();
    out.usage.reset();
    bool seen_choices = false, seen_usage = false;
    if (in.peek() != '{') return false;
    const bool read = in.object([&](std::string_view key) {
        // An error and a server's own usage member are the general reader's.
        if (key == "error" || key == "x_groq") return in.fail();
        if (key == "usage") {
            if (seen_usage) return in.fail();
            seen_usage = true;
            if (in.peek() == 'n') return in.word("null");
            if (in.peek() != '{') return in.fail();
            return usage_object(in, out.usage.emplace());
        }
        if (key != "choices") return in.skip();
        if (seen_choices) return in.fail();
        seen_choices = true;
        if (in.peek() != '[') return in.skip();  // not a list: nothing to take
        in.take('[');
        if (in.take(']')) return true;
        bool first = true;
        do {
            if (!first) {
                if (!in.skip()) return false;
                continue;
            }
            first = false;
            if (in.peek() != '{') {
                if (!in.skip()) return false;
                continue;
            }
            bool seen_delta = false, seen_finish = false;
            const bool choice = in.object([&](std::string_view ckey) {
                if (ckey == "delta") {
                    if (seen_delta) return in.fail();
                    seen_delta = out.has_delta = true;
                    if (in.peek() != '{') return in.skip();
                    bool seen_content = false, seen_refusal = false, seen_calls = false, seen_reasoning = false;
                    return in.object([&](std::string_view dkey) {
                        if (dkey == "tool_calls") {
                            if (seen_calls || in.peek() != 'n') return in.fail();
                            seen_calls = true;
                            return in.word("null");
                        }
                        if (dkey == "reasoning_content" || dkey == "reasoning") {
                            if (seen_reasoning) return in.fail();
                            seen_reasoning = true;
                            if (in.peek() != '"') return in.skip();
                            out.reasoning_bytes = 0;
                            return in.string(nullptr, &out.reasoning_bytes);
                        }
                        std::string* text = dkey == "content" ? &out.content : dkey == "refusal" ? &out.refusal : nullptr;
                        if (!text) return in.skip();
                        bool& seen = text == &out.content ? seen_content : seen_refusal;
                        if (seen) return in.fail();
                        seen = true;
                        if (in.peek() == '"') return in.string(text);
                        return in.skip();
                    });
                }
                if (ckey == "finish_reason") {
                    if (seen_finish) return in.fail();
                    seen_finish = true;
                    if (in.peek() == '"') {
                        out.finish_reason.emplace();
                        return in.string(&*out.finish_reason);
                    }
                    return in.skip();
                }
                return in.skip();
            });
            if (!choice) return false;
        } while (in.take(','));
        return in.take(']') || in.fail();
    });
    return read && in.ok() && in.at_end();
}

}  // namespace corvane::openai
