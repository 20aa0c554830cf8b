/*
 * Checks and parses JSON request bodies, turning a failure into a BodyRejection with an HTTP
 * status and a message. The content type is judged first (415), then how the body arrived (413 or
 * 400), then the syntax (400), and last the reading into a value (422, or 400 for a name over its
 * bound). Typed and free-form bodies share scanned_document, which scans the text before a tree is
 * built from it, so the depth is bounded ahead of the parser.
 */
#include "corvane/api/json_body.hpp"

#include "corvane/config/json_document.hpp"
#include "corvane/util/json_parse.hpp"
#include "json_scan.hpp"
#include "corvane/util/text.hpp"

namespace corvane::api {
namespace {

// Containers this deep hold nothing that a typed body reads; they can only
// be the values of unknown keys (skipped) or values of the wrong kind.
constexpr int kTypedBlankDepth = 64;

// One side of a media type. An empty side or a blank inside fails, so "application/ json" is not
// taken for JSON.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        const bool ok = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                        std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string position(const config::Mark& mark) {
    return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

BodyRejection syntax_rejection(const std::string& reason, const config::Mark& mark) {
    return {400, "Failed to parse the request body as JSON: " + reason + position(mark)};
}

Result<config::Document, BodyRejection> scanned_document(std::string_view bytes, const detail::ScanOptions& options) {
    auto text = detail::scan_json(bytes, options);
    if (!text) return Err{syntax_rejection(text.error().message, text.error().mark)};
    // The parser gets the scanner's text, not the received bytes. Blanking keeps lines and
    // columns, so a mark from the parser still fits what the client sent.
    auto doc = config::parse_json_text(*text);
    if (!doc) return Err{syntax_rejection(doc.error().message, doc.error().mark)};
    return std::move(*doc);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    // Parameters are cut off first: "application/json; charset=utf-8" is judged as
    // "application/json". Without a semicolon, find gives npos and the whole value stays.
    const std::string_view essence = trim_ows(value.substr(0, value.find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    if (!corvane::util::ascii_iequals(type, "application")) return false;
    if (corvane::util::ascii_iequals(subtype, "json")) return true;
    // More than five characters, so something must stand before the suffix: "problem+json" passes
    // and a bare "+json" does not.
    return subtype.size() > 5 && corvane::util::ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

namespace detail {

Result<void, BodyRejection> check_received(const std::optional<std::string_view>& content_type,
                                          const ReceivedBody& body) {
    // Comes before the outcome, so a wrong or absent content type answers 415 even when the body
    // was also too large.
    if (!content_type || !is_json_content_type(*content_type))
        return Err{BodyRejection{415, "Expected request with `Content-Type: application/json`"}};
    switch (body.outcome) {
        case ReceivedBody::Outcome::Complete:
            return {};
        case ReceivedBody::Outcome::TooLarge:
            return Err{BodyRejection{413, "Failed to buffer the request body: length limit exceeded"}};
        case ReceivedBody::Outcome::Failed:
            break;
    }
    return Err{BodyRejection{400, "Failed to buffer the request body: " + body.failure}};
}

// Containers that open at level 64 reach the parser as 0, so the tree holds at most 63 nested
// containers however deep the body went.
Result<config::Document, BodyRejection> typed_document(std::string_view bytes) {
    // What no body type reads is skipped, still within the bound of all outside JSON.
    return scanned_document(bytes,
                            ScanOptions{.max_depth = static_cast<int>(kMaxJsonDepth), .blank_depth = kTypedBlankDepth});
}

BodyRejection data_rejection(const config::ConfigError& error) {
    // A name longer than its bound: a bad request, refused before anything
    // is made or stored under it.
    if (error.over_limit) return {400, error.text()};
    return {422, "Failed to deserialize the JSON body into the target type: " + error.text()};
}

}  // namespace detail

Result<Json, BodyRejection> parse_json_value_body(std::string_view bytes) {
    // Nothing is blanked here, since the caller receives the whole value; kMaxBodyDepth alone
    // bounds the depth of the tree.
    auto doc = scanned_document(bytes, detail::ScanOptions{.max_depth = kMaxBodyDepth, .blank_depth = 0});
    if (!doc) return Err{std::move(doc.error())};
    auto value = config::read_document<Json>(*doc, config::Flavor::Json);
    if (!value) return Err{detail::data_rejection(value.error())};
    return std::move(*value);
}

Result<Json, BodyRejection> read_json_value_body(const std::optional<std::string_view>& content_type,
                                                 const ReceivedBody& body) {
    // The bytes are looked at only after this passes, that is, for a body that arrived completely.
    if (auto st = detail::check_received(content_type, body); !st) return Err{std::move(st.error())};
    return parse_json_value_body(body.bytes);
}

}  // namespace corvane::api
