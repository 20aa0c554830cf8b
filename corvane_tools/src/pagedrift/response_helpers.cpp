#include "corvane_tools/pagedrift/response_helpers.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "corvane/http/client.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"

namespace corvane::tools::pagedrift {
namespace {

std::optional<std::size_t> read_index(std::string_view segment) {
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : segment) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return static_cast<std::size_t>(n);
}

// The first member of an object in key order.
const Json* first_member(const Json& object) {
    const Json* best = nullptr;
    const std::string* best_key = nullptr;
    for (const auto& [key, value] : object.items()) {
        if (!best_key || key < *best_key) {
            best_key = &key;
            best = &value;
        }
    }
    return best;
}

std::string number_text(const Json& value) {
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(u);
    }
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(), std::chars_format::fixed);
    if (ec != std::errc()) return to_json_text(value);
    return std::string(buffer, end);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one name or value: "+" is a space, %XX a byte.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Json facts_object(const ResponseFacts& facts) {
    Json out = Json::object();
    out["content_type"] = facts.content_type ? Json(*facts.content_type) : Json(nullptr);
    return out;
}

}  // namespace

const Json* find_at_path(const Json& value, std::string_view path) {
    const Json* current = &value;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (segment.empty()) {
            if (slash == path.size()) break;
            continue;
        }
        if (segment == "*" || segment == "~first") {
            if (current->is_array()) {
                if (current->empty()) return nullptr;
                current = &(*current)[0];
            } else if (current->is_object()) {
                current = first_member(*current);
                if (!current) return nullptr;
            } else {
                return nullptr;
            }
        } else if (current->is_array()) {
            auto index = read_index(segment);
            if (!index || *index >= current->size()) return nullptr;
            current = &(*current)[*index];
        } else if (current->is_object()) {
            auto it = current->find(std::string(segment));
            if (it == current->end()) return nullptr;
            current = &*it;
        } else {
            return nullptr;
        }
        if (slash == path.size()) break;
    }
    return current;
}

std::optional<Json> select_pointer(const Json& value, std::string_view path) {
    const Json* found = find_at_path(value, path);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> read_text_at(const Json& document, std::string_view path) {
    const Json* found = nullptr;
    if (path.starts_with('/')) {
        found = find_at_path(document, path);
    } else {
        found = &document;
        std::size_t pos = 0;
        for (;;) {
            std::size_t dot = path.find('.', pos);
            if (dot == std::string_view::npos) dot = path.size();
            if (!found->is_object()) return std::nullopt;
            auto it = found->find(std::string(path.substr(pos, dot - pos)));
            if (it == found->end()) return std::nullopt;
            found = &*it;
            if (dot == path.size()) break;
            pos = dot + 1;
        }
    }
    if (!found) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) return number_text(*found);
    return std::nullopt;
}

std::string resolve_against(std::string_view base, std::string_view url) {
    auto normalised = [](boost::urls::url u) {
        u.normalize_scheme();
        if (!u.has_authority()) return std::string(u.buffer());
        u.normalize_authority();
        std::string text(u.buffer());
        // A URL with a host and no path has the path "/".
        if (!u.encoded_path().empty()) return text;
        const std::size_t origin = u.encoded_origin().size();
        std::string with_root;
        with_root.reserve(text.size() + 1);
        with_root.append(text, 0, origin).append("/").append(text, origin, std::string::npos);
        return with_root;
    };
    if (auto absolute = boost::urls::parse_uri(url)) return normalised(boost::urls::url(*absolute));
    auto parsed_base = boost::urls::parse_uri(base);
    if (!parsed_base) return std::string(url);
    auto reference = boost::urls::parse_uri_reference(url);
    if (!reference) return std::string(url);
    boost::urls::url joined;
    if (!boost::urls::resolve(*parsed_base, *reference, joined)) return std::string(url);
    return normalised(std::move(joined));
}

std::string set_query_param(std::string_view url, std::string_view name, std::string_view value) {
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return std::string(url);
    boost::urls::url u(*parsed);
    std::string query;
    if (u.has_query()) {
        const std::string encoded(u.encoded_query());
        std::size_t pos = 0;
        while (pos <= encoded.size()) {
            std::size_t amp = encoded.find('&', pos);
            if (amp == std::string::npos) amp = encoded.size();
            const std::string_view pair(encoded.data() + pos, amp - pos);
            if (!pair.empty()) {
                const auto eq = pair.find('=');
                const std::string key = form_decode(pair.substr(0, eq));
                const std::string val = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
                if (key != name) {
                    if (!query.empty()) query += '&';
                    query += form_encode(key) + "=" + form_encode(val);
                }
            }
            if (amp == encoded.size()) break;
            pos = amp + 1;
        }
    }
    if (!query.empty()) query += '&';
    query += form_encode(name) + "=" + form_encode(value);
    u.set_encoded_query(query);
    return std::string(u.buffer());
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string status_text(int status) {
    if (status == 403) return "HTTP 403 Forbidden — the server refused the request.";
    if (status == 404) return "Page not found (404).";
    if (status >= 500) return "Server error — try again later.";
    return "HTTP " + std::to_string(status);
}

std::string error_json(const std::optional<ResponseFacts>& facts, std::string_view message) {
    if (!facts) return std::string(message);
    Json out = facts_object(*facts);
    out["error"] = std::string(message);
    out["final_url"] = facts->final_url;
    out["status"] = facts->status;
    return to_json_text(out);
}

std::string error_json_with_preview(const ResponseFacts& facts, std::string_view message, std::string_view preview) {
    Json out = facts_object(facts);
    out["error"] = std::string(message);
    out["final_url"] = facts.final_url;
    out["preview"] = std::string(preview);
    out["status"] = facts.status;
    return to_json_text(out);
}

bool reports_status_401(std::string_view content) {
    const auto read = read_json(content);
    if (!read || !read->is_object()) return false;
    const Json& parsed = *read;
    auto it = parsed.find("status");
    if (it == parsed.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 401;
    if (it->is_number_integer()) return it->get<std::int64_t>() == 401;
    return false;
}

bool reports_zero_count(std::string_view content) {
    const auto read = read_json(content);
    if (!read || !read->is_object()) return false;
    const Json& parsed = *read;
    auto it = parsed.find("count");
    if (it == parsed.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 0;
    if (it->is_number_integer()) return it->get<std::int64_t>() == 0;
    if (it->is_string()) return it->get_ref<const std::string&>() == "0";
    return false;
}

std::optional<Json> page_info(const FetchConfig& config, const Json& document) {
    if (!config.pagination) return std::nullopt;
    const Json* token = find_at_path(document, config.pagination->token_field);
    const bool has_more = token && token->is_string() && !token->get_ref<const std::string&>().empty();
    const Json* items = config.pagination->items_field ? find_at_path(document, *config.pagination->items_field)
                                                       : &document;
    Json out = Json::object();
    out["has_more"] = has_more;
    out["next_token"] = has_more ? *token : Json(nullptr);
    out["returned"] = items && items->is_array() ? Json(items->size()) : Json(nullptr);
    return out;
}

Json sort_keys(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> members;
        for (const auto& [key, member] : value.items()) members.emplace_back(key, &member);
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json out = Json::object();
        for (const auto& [key, member] : members) out[key] = sort_keys(*member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(sort_keys(element));
        return out;
    }
    return value;
}

std::string pretty_json(const Json& value) {
    return sort_keys(value).dump(2, ' ', false, Json::error_handler_t::replace);
}

void remove_pairs_named(HeaderList& pairs, std::string_view name) {
    std::erase_if(pairs, [&](const auto& pair) { return pair.first == name; });
}

}  // namespace corvane::tools::pagedrift
