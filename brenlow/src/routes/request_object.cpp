#include "brenlow/routes/request_object.hpp"

#include <map>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/server/query_string.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::routes {

using corvane::Json;

namespace {

template <class Map>
Json object_of(const Map& map) {
    Json out = Json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string request_path(std::string_view target) { return access_log::target_path(target); }

corvane::Result<Json, std::string> build_request_object(const RouteRequest& request, const Json& config) {
    std::map<std::string, std::string> headers;
    for (const auto& field : request.headers) {
        const std::string_view value(field.value().data(), field.value().size());
        if (!server::is_visible_ascii(value)) continue;
        headers[corvane::util::to_lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
            std::string(value);
    }
    std::map<std::string, std::string> query;
    for (auto& [name, value] : server::query_pairs_lossy(request.target)) query[std::move(name)] = std::move(value);

    std::string body = corvane::util::to_utf8_lossy(request.body);
    // What is built from a value (copies, the engines' conversions) recurses
    // once per level: a body nested past the bound reaches no script. Any
    // other body that is no JSON is null.
    Json json = nullptr;
    if (auto read = corvane::read_json(body)) {
        json = std::move(*read);
    } else if (read.error().too_deep) {
        return corvane::Err{std::string("request body nests too deeply to pass to a script")};
    }

    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(10);  // members are moved in, never copied by a reallocation
    out["body"] = std::move(body);
    out["config"] = config;
    out["headers"] = object_of(headers);
    out["json"] = std::move(json);
    out["method"] = request.method;
    out["params"] = object_of(request.params);
    out["path"] = request_path(request.target);
    out["query"] = object_of(query);
    out["user"] = or_null(request.user_id);
    out["user_id"] = or_null(request.user_id);
    return out;
}

}  // namespace brenlow::routes
