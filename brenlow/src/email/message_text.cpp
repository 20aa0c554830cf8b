#include "message_text.hpp"

#include "corvane_tools/mailer/gmime_support.hpp"

#include <cerrno>
#include <memory>
#include <mutex>

namespace brenlow::email {
namespace {

using corvane::tools::mailer::ensure_gmime;
using corvane::tools::mailer::GPtr;

std::string header(GMimeObject* object, const char* name) {
    // GMime compares header names without regard to ASCII case and gives
    // the first one's value unfolded, encoded words decoded.
    const char* value = g_mime_object_get_header(object, name);
    return value ? std::string(value) : std::string();
}

// The raw header value of the top-level part, when present.
std::optional<std::string> raw_header(GMimeObject* object, const char* name) {
    GMimeHeader* h = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (!h) return std::nullopt;
    const char* value = g_mime_header_get_value(h);
    return std::string(value ? value : "");
}

// The body as transmitted: everything after the blank line that ends the headers.
std::string_view transmitted_body(std::string_view raw, gint64 headers_end) {
    if (headers_end < 0 || static_cast<std::size_t>(headers_end) > raw.size()) return {};
    std::string_view rest = raw.substr(static_cast<std::size_t>(headers_end));
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with("\n")) rest.remove_prefix(1);
    return rest;
}

std::optional<std::string> decode_transfer(std::string_view body, GMimeContentEncoding encoding) {
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        case GMIME_CONTENT_ENCODING_UUENCODE:
            break;
        default:
            return std::string(body);
    }
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
    GPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    if (g_mime_stream_write(filtered.get(), body.data(), body.size()) < 0) return std::nullopt;
    if (g_mime_stream_flush(filtered.get()) < 0) return std::nullopt;
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Text from `charset` to UTF-8 through iconv; nothing when it does not convert.
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    bool ok = true;
    for (;;) {
        char* dst = out.data() + done;
        std::size_t out_left = out.size() - done;
        const std::size_t r = iconv(cd, in_left ? &in : nullptr, &in_left, &dst, &out_left);
        done = out.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) {
            if (in_left == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // an invalid or incomplete sequence
        break;
    }
    g_mime_iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(done);
    return out;
}

}  // namespace

std::optional<ParsedMail> parse_mail_text(std::string_view raw) {
    ensure_gmime();
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(raw.data()), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;
    GMimeObject* top = GMIME_OBJECT(message.get());

    ParsedMail mail;
    mail.from = header(top, "From");
    mail.subject = header(top, "Subject");
    mail.message_id = header(top, "Message-Id");

    GMimeObject* part = g_mime_message_get_mime_part(message.get());
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
    std::string charset = "us-ascii";
    if (part) {
        if (auto cte = raw_header(part, "Content-Transfer-Encoding"))
            encoding = g_mime_content_encoding_from_string(cte->c_str());
        if (const char* declared = g_mime_object_get_content_type_parameter(part, "charset"); declared && *declared)
            charset = declared;
    }
    auto decoded = decode_transfer(transmitted_body(raw, g_mime_parser_get_headers_end(parser.get())), encoding);
    if (!decoded) return mail;
    // US-ASCII is read as UTF-8, its superset: an undeclared 8-bit body in
    // UTF-8 still comes through.
    const bool ascii = g_ascii_strcasecmp(charset.c_str(), "us-ascii") == 0 ||
                       g_ascii_strcasecmp(charset.c_str(), "ascii") == 0;
    if (auto text = to_utf8(*decoded, ascii ? std::string("UTF-8") : charset)) mail.body = std::move(*text);
    return mail;
}

}  // namespace brenlow::email
