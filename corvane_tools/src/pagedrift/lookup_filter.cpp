#include "corvane_tools/pagedrift/lookup_filter.hpp"

#include "corvane/config/json_first.hpp"

namespace corvane::tools::pagedrift {

Result<LookupFilter, std::string> parse_filter(const Json& value) {
    LookupFilter out;
    if (value.is_string()) return out;
    if (!value.is_object()) return Err{std::string("filter must be a mapping")};
    for (const auto& [key, member] : value.items()) {
        if (key == "case_insensitive") {
            if (!member.is_boolean()) return Err{std::string("`case_insensitive` must be a boolean")};
            out.case_insensitive = member.get<bool>();
        } else if (key == "default") {
            if (!member.is_string()) return Err{std::string("`default` must be a string")};
            out.default_value = member.get<std::string>();
        } else {
            if (!member.is_string()) return Err{"filter value for `" + key + "` must be a string"};
            out.table[key] = member.get<std::string>();
        }
    }
    return out;
}

}  // namespace corvane::tools::pagedrift

namespace corvane::config {

Status ValueReader<tools::pagedrift::LookupFilter>::read(ReadContext& cx, const Node* node,
                                                         tools::pagedrift::LookupFilter& out) {
    return read_json_first(cx, node, [&](const Json& value) -> Status {
        auto filter = tools::pagedrift::parse_filter(value);
        if (!filter) return Err{make_error(std::move(filter.error()))};
        out = std::move(*filter);
        return {};
    });
}

Json ValueWriter<tools::pagedrift::LookupFilter>::write(const tools::pagedrift::LookupFilter& value,
                                                        const WriteOptions&) {
    Json table = Json::object();
    for (const auto& [k, v] : value.table) table[k] = v;
    return Json{{"table", table},
                {"default", value.default_value ? Json(*value.default_value) : Json(nullptr)},
                {"case_insensitive", value.case_insensitive}};
}

}  // namespace corvane::config
