#include "corvane_tools/visual/data_parameter.hpp"

#include "corvane/config/write.hpp"

namespace corvane::tools::visual_tool {

Json with_data_parameter(const Json& parameters, std::string_view description) {
    Json out = parameters;
    if (!out.is_object()) return out;
    if (!out.contains("properties")) out["properties"] = Json::object();
    Json& properties = out["properties"];
    if (!properties.is_object() || properties.contains("data")) return out;
    properties["data"] = Json{{"description", std::string(description)}};
    // Members stay ordered by name, as in every schema read from a file.
    return config::sort_keys(out);
}

}  // namespace corvane::tools::visual_tool
