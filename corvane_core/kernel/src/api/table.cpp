#include "corvane/api/table.hpp"

#include "corvane/config/write.hpp"
#include "read_parts.hpp"

// Members are set in ascending order of their names, the order in which the
// JSON text lists them.
namespace corvane::api {

Json TableColumn::serialize() const {
    Json out = Json::object();
    if (align) out["align"] = *align;
    out["key"] = key;
    if (title) out["title"] = *title;
    return out;
}

Result<TableColumn, std::string> TableColumn::deserialize(const Json& value) {
    return detail::read_part<TableColumn>(value);
}

Json PageInfo::serialize() const {
    Json out = Json::object();
    out["has_more"] = has_more;
    if (next_token) out["next_token"] = *next_token;
    if (returned) out["returned"] = *returned;
    if (total) out["total"] = *total;
    return out;
}

Result<PageInfo, std::string> PageInfo::deserialize(const Json& value) { return detail::read_part<PageInfo>(value); }

Json TableOptions::serialize() const {
    Json out = Json::object();
    out["paged"] = paged;
    out["searchable"] = searchable;
    out["sortable"] = sortable;
    return out;
}

Result<TableOptions, std::string> TableOptions::deserialize(const Json& value) {
    return detail::read_part<TableOptions>(value);
}

Json Continuation::serialize() const {
    Json out = Json::object();
    if (args) out["args"] = config::sort_keys(*args);
    if (id) out["id"] = *id;
    return out;
}

Result<Continuation, std::string> Continuation::deserialize(const Json& value) {
    return detail::read_part<Continuation>(value);
}

}  // namespace corvane::api
