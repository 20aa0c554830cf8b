#pragma once
// The JSON values plug-ins read through the host's JSON callbacks: object
// members in ascending byte order of their keys, numbers held as unsigned,
// signed or floating-point as they were parsed.
#include <nlohmann/json_fwd.hpp>

#include "corvane/util/json_fwd.hpp"

namespace corvane::plugin_host {

using PluginJson = nlohmann::json;

PluginJson to_plugin_json(const Json& value);
Json from_plugin_json(const PluginJson& value);

}  // namespace corvane::plugin_host
