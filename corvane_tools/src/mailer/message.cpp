#include "corvane_tools/mailer/message.hpp"

#include "corvane_tools/mailer/gmime_support.hpp"

#include <memory>
#include <mutex>

namespace corvane::tools::mailer {
namespace {

bool printable(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

bool has_long_line(std::string_view body) {
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        const std::size_t length = (end == std::string_view::npos ? body.size() : end + 1) - start;
        if (length > 76) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

bool fits_7bit(std::string_view body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c >= 0x80 || c == 0) return false;
        if (c == '\r' && (i + 1 == body.size() || body[i + 1] != '\n')) return false;
    }
    return !has_long_line(body);
}

GMimeContentEncoding gmime_encoding(BodyEncoding encoding) {
    switch (encoding) {
        case BodyEncoding::SevenBit:
            return GMIME_CONTENT_ENCODING_7BIT;
        case BodyEncoding::QuotedPrintable:
            return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
        case BodyEncoding::Base64:
            break;
    }
    return GMIME_CONTENT_ENCODING_BASE64;
}

void add_mailbox(GMimeMessage* message, GMimeAddressType type, const Mailbox& mailbox) {
    InternetAddress* address =
        internet_address_mailbox_new(mailbox.name ? mailbox.name->c_str() : nullptr, mailbox.address.c_str());
    internet_address_set_charset(address, "utf-8");
    internet_address_list_add(g_mime_message_get_addresses(message, type), address);
    g_object_unref(address);
}

bool valid_message_id(std::string_view id) {
    if (id.size() < 3 || id.front() != '<' || id.back() != '>') return false;
    for (char c : id.substr(1, id.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

}  // namespace

BodyEncoding choose_body_encoding(std::string_view body) {
    if (fits_7bit(body)) return BodyEncoding::SevenBit;
    std::size_t unprintable = 0;
    for (char ch : body)
        if (!printable(static_cast<unsigned char>(ch))) ++unprintable;
    return unprintable * 3 > body.size() ? BodyEncoding::Base64 : BodyEncoding::QuotedPrintable;
}

Result<std::string, std::string> build_message(const Mailbox& from, const Mailbox& to, std::string_view subject,
                                               std::string_view body, const ReplyHeaders& reply) {
    if (from.address.empty()) return Err{std::string("missing source address, invalid envelope")};
    if (to.address.empty()) return Err{std::string("missing destination address, invalid envelope")};
    std::string references;
    for (const auto& id : reply.references) {
        if (!valid_message_id(id)) return Err{"invalid message id in References: " + id};
        references += (references.empty() ? "" : " ") + id;
    }
    if (!reply.in_reply_to.empty() && !valid_message_id(reply.in_reply_to))
        return Err{"invalid message id in In-Reply-To: " + reply.in_reply_to};
    ensure_gmime();

    GPtr<GMimeMessage> message(g_mime_message_new(FALSE));
    add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, from);
    add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, to);
    const std::string subject_text(subject);
    g_mime_message_set_subject(message.get(), subject_text.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    GMimeObject* top = GMIME_OBJECT(message.get());
    if (!reply.in_reply_to.empty()) g_mime_object_set_header(top, "In-Reply-To", reply.in_reply_to.c_str(), nullptr);
    if (!references.empty()) g_mime_object_set_header(top, "References", references.c_str(), nullptr);
    if (reply.auto_replied) g_mime_object_set_header(top, "Auto-Submitted", "auto-replied", nullptr);

    GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), gmime_encoding(choose_body_encoding(body)));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));
    // A single text part: no MIME-Version header.
    g_mime_object_remove_header(GMIME_OBJECT(message.get()), "MIME-Version");

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* text = g_mime_object_to_string(GMIME_OBJECT(message.get()), options);
    g_mime_format_options_free(options);
    if (!text) return Err{std::string("the message could not be written")};
    std::string bytes(text);
    g_free(text);
    return bytes;
}

}  // namespace corvane::tools::mailer
