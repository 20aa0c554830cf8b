/*
 * Parses a raw mail with GMime into sender, subject, identifiers, text and attachments.
 * parse_mail_text reads the headers, then gather walks the MIME tree and sorts its parts into
 * plain texts, HTML texts and attachments. Text parts pass through transfer decoding, charset
 * conversion and line end cleanup, HTML ones through html_text as well. Plain texts win over HTML
 * ones when the body is put together. GMime objects reached from the message are borrowed and are
 * used only while it lives.
 */
#include "message_text.hpp"

#include "corvane_tools/mailer/gmime_support.hpp"

#include <cerrno>
#include <memory>

#include "automatic.hpp"
#include "corvane/util/text.hpp"
#include "header_text.hpp"
#include "html_text.hpp"

namespace brenlow::email {
namespace {

using corvane::tools::mailer::ensure_gmime;
using corvane::tools::mailer::GPtr;

// The raw value of the first header of that name (any ASCII case).
std::optional<std::string> raw_header(GMimeObject* object, const char* name) {
    GMimeHeader* h = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (!h) return std::nullopt;
    const char* value = g_mime_header_get_raw_value(h);
    return std::string(value ? value : "");
}

std::string decoded_header(GMimeObject* object, const char* name) {
    auto raw = raw_header(object, name);
    return raw ? decode_header_text(*raw) : std::string();
}

// Lower case, so that gather can compare types exactly; a missing type or half of one falls back
// to text/plain.
std::string content_type(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type) return "text/plain";
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    return corvane::util::to_lower(std::string(media ? media : "text") + "/" + (sub ? sub : "plain"));
}

// Text from `charset` to UTF-8 through iconv; nothing when it does not convert.
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A first guess that the loop doubles when it is too small: 10 bytes start with room for 36,
    // then 72.
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // An offset and not a pointer, because growing the string may move its buffer.
    std::size_t done = 0;
    bool ok = true;
    for (;;) {
        char* dst = out.data() + done;
        std::size_t out_left = out.size() - done;
        // Advances in and in_left itself, so a retry after growing the buffer continues where it
        // stopped. Empty input passes a null source, which converts nothing and ends the loop.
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
    // Reached on success and on failure alike, so the converter is closed before either return.
    g_mime_iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(done);
    return out;
}

// The part's content decoded from its transfer encoding.
std::optional<std::string> decoded_content(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    // A part without content is an empty text, while a failed decoding is nullopt.
    if (!content) return std::string();
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return std::nullopt;
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // Copied because the byte array belongs to the stream, which is released on return.
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Measures by writing into a null stream, which counts the bytes without holding them in memory. A
// part counts its decoded content, an attached message its whole written form. A failed write or
// missing content gives 0.
std::uint64_t decoded_size(GMimeObject* object) {
    GPtr<GMimeStream> counter(g_mime_stream_null_new());
    gint64 written = 0;
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content) written = g_mime_data_wrapper_write_to_stream(content, counter.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) written = g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, counter.get());
    }
    return written > 0 ? static_cast<std::uint64_t>(written) : 0;
}

// A text part as UTF-8: US-ASCII (and no charset) read as UTF-8, its
// superset, so that an undeclared 8-bit text still comes through; empty
// when the charset is unknown or the bytes are not in it.
std::string part_text(GMimePart* part) {
    auto bytes = decoded_content(part);
    if (!bytes) return {};
    std::string charset = "UTF-8";
    if (const char* declared = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
        declared && *declared && g_ascii_strcasecmp(declared, "us-ascii") != 0 &&
        g_ascii_strcasecmp(declared, "ascii") != 0)
        charset = declared;
    auto text = to_utf8(*bytes, charset);
    if (!text) return {};
    std::string out;
    out.reserve(text->size());
    // Turns CRLF into LF and drops a CR at the very end, while a lone CR inside stays:
    // "a\r\nb\rc\r" becomes "a\nb\rc".
    for (std::size_t i = 0; i < text->size(); ++i)
        if ((*text)[i] != '\r' || (i + 1 < text->size() && (*text)[i + 1] != '\n')) out += (*text)[i];
    return out;
}

// Without a Content-Disposition the answer is no, so a bare text part counts as body.
bool is_attachment(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// What the gather of the MIME tree gathers.
struct Gathered {
    std::vector<std::string> plain;
    std::vector<std::string> html;
    std::vector<EmailAttachment> attachments;
    std::size_t unlisted = 0;
};

void attach(GMimeObject* object, Gathered& out) {
    // Parts past the limit are dropped here, before any work goes into decoding them for their
    // size.
    if (out.attachments.size() >= kMaxAttachments) return;
    EmailAttachment a;
    if (GMIME_IS_PART(object)) {
        const char* name = g_mime_part_get_filename(GMIME_PART(object));
        a.name = decode_header_text(name ? name : "");
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        // An attached message carries its subject as its name.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        const char* subject = inner ? g_mime_message_get_subject(inner) : nullptr;
        a.name = decode_header_text(subject ? subject : "");
    }
    a.type = content_type(object);
    a.size = decoded_size(object);
    out.attachments.push_back(std::move(a));
}

// Limits how deep gather recurses into nested multiparts; what lies deeper is left out.
constexpr int kMaxMimeDepth = 64;

// Walks the tree in order and adds to out. A multipart is descended into, an inline text/plain or
// text/html part becomes body text, and the rest is listed as an attachment. An attached message
// is listed as a whole, so its own text does not mix with the body.
void gather(GMimeObject* object, Gathered& out, int depth) {
    if (!object || depth > kMaxMimeDepth) return;
    const std::string type = content_type(object);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multi);
        if (type == "multipart/alternative") {
            // The plain alternative when there is one, else the last one (the richest).
            int chosen = -1;
            for (int i = 0; i < count && chosen < 0; ++i) {
                GMimeObject* child = g_mime_multipart_get_part(multi, i);
                // Looks at direct children only. For text/plain and text/html the first is chosen;
                // for text/html and multipart/related no plain child is found and the last is
                // taken.
                if (content_type(child) == "text/plain" && !is_attachment(child)) chosen = i;
            }
            // An empty multipart leaves this at -1, which matches no index, so nothing is
            // gathered.
            if (chosen < 0) chosen = count - 1;
            for (int i = 0; i < count; ++i)
                if (i == chosen) gather(g_mime_multipart_get_part(multi, i), out, depth + 1);
            return;
        }
        for (int i = 0; i < count; ++i) gather(g_mime_multipart_get_part(multi, i), out, depth + 1);
        return;
    }
    if (GMIME_IS_PART(object) && !is_attachment(object)) {
        if (type == "text/plain") {
            out.plain.push_back(part_text(GMIME_PART(object)));
            return;
        }
        if (type == "text/html") {
            out.html.push_back(html_text(part_text(GMIME_PART(object))));
            return;
        }
    }
    attach(object, out);
}

std::string joined_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        // Blank texts are skipped before the separator is added, so "a", " " and "b" join with a
        // single empty line between them.
        if (corvane::util::is_blank(t)) continue;
        if (!out.empty()) out += "\n\n";
        out += t;
    }
    return out;
}

// Collects raw header values, since automatic_reason gets them as they were sent. The content type
// is added by the caller, because a message may have no body part.
MailSignals signals_of(GMimeObject* top, const std::string& from_address) {
    MailSignals s;
    s.auto_submitted = raw_header(top, "Auto-Submitted");
    s.x_autoreply = raw_header(top, "X-Autoreply");
    s.precedence = raw_header(top, "Precedence");
    s.list_id = raw_header(top, "List-Id");
    s.list_unsubscribe = raw_header(top, "List-Unsubscribe");
    s.return_path = raw_header(top, "Return-Path");
    s.from_address = from_address;
    return s;
}

}  // namespace

std::optional<ParsedMail> parse_mail_text(std::string_view raw) {
    // GMime has to be initialised before any other call into it.
    ensure_gmime();
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(raw.data()), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // The input is a single bare message, not an mbox with several.
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;
    GMimeObject* top = GMIME_OBJECT(message.get());

    ParsedMail mail;
    if (auto from = raw_header(top, "From")) {
        auto sender = first_mailbox(*from);
        mail.from_address = std::move(sender.address);
        mail.from_name = std::move(sender.name);
    }
    mail.subject = decoded_header(top, "Subject");
    if (auto id = raw_header(top, "Message-Id"))
        mail.message_id = std::string(corvane::util::trim_unicode(decode_header_text(*id)));
    if (auto refs = raw_header(top, "References")) mail.references = message_ids(*refs);
    // In-Reply-To stands in only when References is missing or yields no usable identifier, so the
    // two are not mixed.
    if (mail.references.empty())
        if (auto parent = raw_header(top, "In-Reply-To")) mail.references = message_ids(*parent);

    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    auto signals = signals_of(top, mail.from_address);
    if (body) signals.content_type = content_type(body);
    mail.automatic = automatic_reason(signals);

    Gathered gathered;
    // A message without a body part passes null, which gather ignores; the text and the
    // attachments then stay empty.
    gather(body, gathered, 0);
    mail.text = gathered.plain.empty() ? joined_texts(gathered.html) : joined_texts(gathered.plain);
    mail.attachments = std::move(gathered.attachments);
    return mail;
}

}  // namespace brenlow::email
