#include "corvane_tools/pagedrift/extractor.hpp"

#include <unordered_map>
#include <vector>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/regex.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {
namespace {

const util::Regex& script_pattern() {
    static const util::Regex re = *util::Regex::compile("<script[^>]*>(.*?)</script>");
    return re;
}

const util::Regex& json_ld_pattern() {
    static const util::Regex re =
        *util::Regex::compile(R"((?s)<script[^>]*type\s*=\s*["']application/ld\+json["'][^>]*>(.*?)</script>)");
    return re;
}

bool type_matches(const Json& type, std::string_view wanted) {
    if (!type.is_string()) return false;
    std::string_view t = type.get_ref<const std::string&>();
    if (t == wanted) return true;
    const auto slash = t.rfind('/');
    return slash != std::string_view::npos && t.substr(slash + 1) == wanted;
}

std::optional<Json> select(const Json& value, std::string_view wanted, bool graph, std::size_t depth) {
    if (depth > kMaxJsonDepth) return std::nullopt;
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto found = select(element, wanted, graph, depth + 1)) return found;
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    if (auto type = value.find("@type"); type != value.end()) {
        if (type_matches(*type, wanted)) return value;
        if (type->is_array())
            for (const auto& t : *type)
                if (type_matches(t, wanted)) return value;
    }
    if (graph) {
        if (auto inner = value.find("@graph"); inner != value.end()) return select(*inner, wanted, true, depth + 1);
    }
    return std::nullopt;
}

// A reference: a non-negative whole number written without fraction.
std::optional<std::size_t> reference_of(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<std::size_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::size_t>(value.get<std::int64_t>());
    return std::nullopt;
}

struct Devalue {
    const Json& table;
    std::unordered_map<std::size_t, Json> memo;
    bool failed = false;

    Json hydrate(std::size_t index, std::size_t depth) {
        if (failed) return nullptr;
        if (index >= table.size() || depth > kMaxJsonDepth) {
            failed = true;
            return nullptr;
        }
        if (auto it = memo.find(index); it != memo.end()) return it->second;
        memo.emplace(index, nullptr);  // a cycle back here gives null
        Json out = decode(table[index], depth);
        memo[index] = out;
        return out;
    }

    Json resolve(const Json& member, std::size_t depth) {
        if (auto ref = reference_of(member)) return hydrate(*ref, depth + 1);
        return member;
    }

    Json decode(const Json& element, std::size_t depth) {
        if (element.is_object()) {
            Json out = Json::object();
            for (const auto& [key, member] : element.items()) out[key] = resolve(member, depth);
            return out;
        }
        if (element.is_array()) {
            if (!element.empty() && element[0].is_string()) {
                if (element[0].get_ref<const std::string&>() == "EmptyRef") return nullptr;
                if (element.size() >= 2) {
                    if (auto ref = reference_of(element[1])) return hydrate(*ref, depth + 1);
                }
                return nullptr;
            }
            Json out = Json::array();
            for (const auto& member : element) out.push_back(resolve(member, depth));
            return out;
        }
        return element;
    }
};

}  // namespace

std::optional<std::string> script_blocks(std::string_view page, std::string_view contains, std::uint64_t min_length) {
    for (const auto& match : script_pattern().find_all(page)) {
        if (!match[0] || !match[1]) continue;
        if (match[0]->find(contains) == std::string_view::npos) continue;
        if (match[1]->size() < min_length) continue;
        return std::string(*match[1]);
    }
    return std::nullopt;
}

std::optional<Json> parse_script_json(std::string_view page, std::string_view contains, std::uint64_t min_length) {
    auto content = script_blocks(page, contains, min_length);
    if (!content) return std::nullopt;
    auto parsed = read_json(*content);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<Json> json_ld_blocks(std::string_view page, std::string_view type_selector, bool graph) {
    for (const auto& match : json_ld_pattern().find_all(page)) {
        if (!match[1]) continue;
        auto parsed = read_json(util::trim_unicode(*match[1]));
        if (!parsed) continue;
        if (auto found = select(*parsed, type_selector, graph, 0)) return found;
    }
    return std::nullopt;
}

std::optional<Json> select_by_type(const Json& value, std::string_view type_selector, bool graph) {
    return select(value, type_selector, graph, 0);
}

std::optional<Json> decode_devalue(const Json& payload) {
    if (!payload.is_array()) return std::nullopt;
    Devalue decoder{payload, {}, false};
    Json root = decoder.hydrate(0, 0);
    if (decoder.failed) return std::nullopt;
    return root;
}

}  // namespace corvane::tools::pagedrift
