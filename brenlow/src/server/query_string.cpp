/*
 * Splits the query part of a request target into decoded name and value pairs, in their order and
 * with repeats kept. Both public functions share decoded_pairs and differ in what they do with
 * bytes that are not UTF-8: one fails, the other replaces them.
 */
#include "brenlow/server/query_string.hpp"

#include "corvane/util/utf8.hpp"

namespace brenlow::server {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space; "%" with two hex digits is a byte; a "%"
// without them stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // `%41` gives 4 * 16 + 1 = 65, the letter A. The two digits are skipped here and the
            // loop's own step passes the "%".
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The raw pairs, decoded bytes that need not be UTF-8.
QueryPairs decoded_pairs(std::string_view target) {
    QueryPairs pairs;
    auto q = target.find('?');
    if (q == std::string_view::npos) return pairs;
    std::string_view query = target.substr(q + 1);
    // A fragment is no part of the query, so `?a=1#b=2` yields only a = 1.
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Doubled, leading or trailing "&" make empty parts, which yield no pair.
        if (part.empty()) continue;
        // The split is at the first "=" and comes before decoding: `a=b=c` gives the value "b=c",
        // and an encoded `%3D` or `%26` stays inside its name or value.
        auto eq = part.find('=');
        std::string name = form_decode(part.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string{} : form_decode(part.substr(eq + 1));
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

}  // namespace

corvane::Result<QueryPairs> parse_query_pairs(std::string_view target) {
    QueryPairs pairs = decoded_pairs(target);
    // The test has to follow decoding: `%FF` is plain ASCII as sent and becomes an invalid byte
    // only once decoded.
    for (const auto& [name, value] : pairs)
        if (!corvane::util::is_valid_utf8(name) || !corvane::util::is_valid_utf8(value))
            return corvane::Err{std::string("invalid UTF-8 in query string")};
    return pairs;
}

QueryPairs query_pairs_lossy(std::string_view target) {
    QueryPairs pairs = decoded_pairs(target);
    for (auto& [name, value] : pairs) {
        if (!corvane::util::is_valid_utf8(name)) name = corvane::util::to_utf8_lossy(name);
        if (!corvane::util::is_valid_utf8(value)) value = corvane::util::to_utf8_lossy(value);
    }
    return pairs;
}

}  // namespace brenlow::server
