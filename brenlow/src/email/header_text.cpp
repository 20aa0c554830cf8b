#include "header_text.hpp"

#include "corvane_tools/mailer/gmime_support.hpp"

#include <memory>

#include "corvane/util/text.hpp"

namespace brenlow::email {
namespace {

using corvane::tools::mailer::ensure_gmime;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

bool is_lwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One encoded word "=?charset?B|Q?text?=" at `at`: its end, charset and bytes.
struct EncodedWord {
    std::size_t end = 0;
    std::string charset;  // without an RFC 2231 language
    std::string bytes;
};

// The bytes of an encoded word's text by one of GMime's decoders.
using DecodeStep = std::size_t (*)(const unsigned char*, std::size_t, unsigned char*, int*, guint32*);
std::string decoded(std::string_view text, DecodeStep step) {
    std::string out(text.size() + 3, '\0');
    int state = 0;
    guint32 save = 0;
    const std::size_t n = step(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                               reinterpret_cast<unsigned char*>(out.data()), &state, &save);
    out.resize(n);
    return out;
}

// Q encoding (RFC 2047 4.2): quoted-printable with "_" for a space.
std::string q_decode(std::string_view text) {
    std::string in(text);
    for (char& c : in)
        if (c == '_') c = ' ';
    return decoded(in, g_mime_encoding_quoted_decode_step);
}

std::optional<EncodedWord> encoded_word_at(std::string_view s, std::size_t at) {
    if (s.compare(at, 2, "=?") != 0) return std::nullopt;
    const std::size_t q1 = s.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 == at + 2) return std::nullopt;
    if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    const char kind = s[q1 + 1];
    if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return std::nullopt;
    const std::size_t close = s.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view charset = s.substr(at + 2, q1 - at - 2);
    const std::string_view text = s.substr(q1 + 3, close - q1 - 3);
    for (char c : charset)
        if (is_lwsp(c)) return std::nullopt;
    for (char c : text)
        if (is_lwsp(c)) return std::nullopt;
    EncodedWord word;
    word.end = close + 2;
    word.charset = std::string(charset.substr(0, charset.find('*')));
    word.bytes = kind == 'B' || kind == 'b' ? decoded(text, g_mime_encoding_base64_decode_step) : q_decode(text);
    return word;
}

std::string b_encode(const std::string& bytes) {
    GText text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text ? std::string(text.get()) : std::string();
}

// The value with every run of adjacent encoded words in one charset made
// one encoded word. GMime decodes such a run as one stream, which ends at
// the first word's base64 padding; one word per run decodes whole, and a
// character split between two words comes together again.
std::string join_encoded_words(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto word = s[i] == '=' ? encoded_word_at(s, i) : std::nullopt;
        if (!word) {
            out += s[i++];
            continue;
        }
        std::string charset = word->charset;
        std::string bytes = std::move(word->bytes);
        std::size_t end = word->end;
        std::size_t words = 1;
        for (;;) {
            std::size_t next = end;
            while (next < s.size() && is_lwsp(s[next])) ++next;
            auto following = next < s.size() ? encoded_word_at(s, next) : std::nullopt;
            if (!following || g_ascii_strcasecmp(following->charset.c_str(), charset.c_str()) != 0) break;
            bytes += following->bytes;
            end = following->end;
            ++words;
        }
        if (words == 1) {
            out.append(s.substr(i, end - i));
        } else {
            out += "=?" + charset + "?B?" + b_encode(bytes) + "?=";
        }
        i = end;
    }
    return out;
}

std::string unfolded(std::string_view raw) {
    const std::string value(raw);
    GText text(g_mime_utils_header_unfold(value.c_str()));
    return text ? std::string(text.get()) : value;
}

// Control characters as spaces, the ends trimmed.
std::string tidy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(corvane::util::trim_unicode(out));
}

}  // namespace

std::string decode_header_text(std::string_view raw) {
    ensure_gmime();
    const std::string joined = join_encoded_words(unfolded(raw));
    GText text(g_mime_utils_header_decode_text(nullptr, joined.c_str()));
    return tidy(text ? std::string_view(text.get()) : std::string_view(joined));
}

SenderMailbox first_mailbox(std::string_view raw) {
    ensure_gmime();
    const std::string joined = join_encoded_words(unfolded(raw));
    InternetAddressList* list = internet_address_list_parse(nullptr, joined.c_str());
    if (!list) return {};
    SenderMailbox found;
    // The list, then a group's members: the first mailbox met.
    InternetAddressList* level = list;
    for (int depth = 0; level && depth < 2; ++depth) {
        InternetAddressList* group = nullptr;
        for (int i = 0; i < internet_address_list_length(level); ++i) {
            InternetAddress* address = internet_address_list_get_address(level, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
                const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
                const char* name = internet_address_get_name(address);
                found.address = tidy(addr ? addr : "");
                found.name = tidy(name ? name : "");
                break;
            }
            if (!group && INTERNET_ADDRESS_IS_GROUP(address))
                group = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
        }
        if (!found.address.empty()) break;
        level = group;
    }
    g_object_unref(list);
    return found;
}

std::vector<std::string> message_ids(std::string_view raw) {
    ensure_gmime();
    const std::string value(raw);
    std::vector<std::string> ids;
    GMimeReferences* refs = g_mime_references_parse(nullptr, value.c_str());
    if (!refs) return ids;
    for (int i = 0; i < g_mime_references_length(refs); ++i) {
        const char* id = g_mime_references_get_message_id(refs, i);
        if (!id || !*id) continue;
        const std::string_view text(id);
        if (text.size() + 2 > kMaxMessageIdLength) continue;
        bool plain = true;
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') plain = false;
        }
        if (plain) ids.push_back("<" + std::string(text) + ">");
    }
    g_mime_references_free(refs);
    return ids;
}

}  // namespace brenlow::email
