#include "corvane_plugin_host/lib/plugin_json.hpp"

#include "corvane/util/json.hpp"

namespace corvane::plugin_host {

PluginJson to_plugin_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            PluginJson out = PluginJson::object();
            for (const auto& [key, member] : value.items()) out[key] = to_plugin_json(member);
            return out;
        }
        case Json::value_t::array: {
            PluginJson out = PluginJson::array();
            for (const auto& element : value) out.push_back(to_plugin_json(element));
            return out;
        }
        case Json::value_t::string: return PluginJson(value.get_ref<const std::string&>());
        case Json::value_t::boolean: return PluginJson(value.get<bool>());
        case Json::value_t::number_unsigned: return PluginJson(value.get<std::uint64_t>());
        case Json::value_t::number_integer: return PluginJson(value.get<std::int64_t>());
        case Json::value_t::number_float: return PluginJson(value.get<double>());
        default: return PluginJson(nullptr);
    }
}

Json from_plugin_json(const PluginJson& value) {
    switch (value.type()) {
        case PluginJson::value_t::object: {
            Json out = Json::object();
            for (const auto& [key, member] : value.items()) out[key] = from_plugin_json(member);
            return out;
        }
        case PluginJson::value_t::array: {
            Json out = Json::array();
            for (const auto& element : value) out.push_back(from_plugin_json(element));
            return out;
        }
        case PluginJson::value_t::string: return Json(value.get_ref<const std::string&>());
        case PluginJson::value_t::boolean: return Json(value.get<bool>());
        case PluginJson::value_t::number_unsigned: return Json(value.get<std::uint64_t>());
        case PluginJson::value_t::number_integer: return Json(value.get<std::int64_t>());
        case PluginJson::value_t::number_float: return Json(value.get<double>());
        default: return Json(nullptr);
    }
}

}  // namespace corvane::plugin_host
