// Readers of host JSON values. A NULL address reads as JSON null; a value of
// the wrong kind gives the neutral result.
#include <limits>

#include "callbacks.hpp"
#include "corvane/util/json.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/plugin_json.hpp"

namespace corvane::plugin_host::callbacks {

namespace {
const PluginJson& null_value() {
    static const PluginJson null;
    return null;
}
const PluginJson& as_json(const JsonValue* value) {
    return value ? *reinterpret_cast<const PluginJson*>(value) : null_value();
}
const JsonValue* as_abi(const PluginJson& value) { return reinterpret_cast<const JsonValue*>(&value); }
}  // namespace

uint32_t json_type(const HostApi*, const JsonValue* value) {
    switch (as_json(value).type()) {
        case PluginJson::value_t::boolean: return CV_JSON_BOOL;
        case PluginJson::value_t::number_integer:
        case PluginJson::value_t::number_unsigned: return CV_JSON_INTEGER;
        case PluginJson::value_t::number_float: return CV_JSON_FLOAT;
        case PluginJson::value_t::string: return CV_JSON_STRING;
        case PluginJson::value_t::array: return CV_JSON_ARRAY;
        case PluginJson::value_t::object: return CV_JSON_OBJECT;
        default: return CV_JSON_NULL;
    }
}

const JsonValue* json_member(const HostApi*, const JsonValue* object, AbiStr key) {
    const PluginJson& v = as_json(object);
    if (!v.is_object()) return nullptr;
    std::string name = key.ptr ? std::string(reinterpret_cast<const char*>(key.ptr), key.len) : std::string();
    auto it = v.find(name);
    if (it == v.end()) return nullptr;
    return as_abi(*it);
}

const JsonValue* json_at(const HostApi*, const JsonValue* array, uint32_t index) {
    const PluginJson& v = as_json(array);
    if (!v.is_array() || index >= v.size()) return nullptr;
    return as_abi(v[static_cast<std::size_t>(index)]);
}

AbiStr json_str(const HostApi*, const JsonValue* value) {
    const PluginJson& v = as_json(value);
    if (!v.is_string()) return AbiStr{nullptr, 0};
    return abi_view(v.get_ref<const std::string&>());
}

uint8_t json_bool(const HostApi*, const JsonValue* value) {
    const PluginJson& v = as_json(value);
    return v.is_boolean() && v.get<bool>() ? 1 : 0;
}

int64_t json_int(const HostApi*, const JsonValue* value) {
    const PluginJson& v = as_json(value);
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                          : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return 0;
}

double json_float(const HostApi*, const JsonValue* value) {
    const PluginJson& v = as_json(value);
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return 0.0;
}

uint32_t json_len(const HostApi*, const JsonValue* value) {
    const PluginJson& v = as_json(value);
    if (!v.is_array() && !v.is_object()) return 0;
    return static_cast<uint32_t>(v.size());
}

}  // namespace corvane::plugin_host::callbacks
