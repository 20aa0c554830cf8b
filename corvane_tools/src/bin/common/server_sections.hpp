#pragma once
// The sections of server.yaml that only the server's own areas read (their
// records are theirs, registered in the server). A run of a tool reads the
// file for its `tools` and `logging`; these it takes as any value and leaves
// alone, so that they are not reported as unknown keys here. The ranks are
// the server's.
#include "corvane/config/register_section.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/util/json.hpp"

namespace corvane::devcli {

using ServerOnlySection = config::Section<config::ServerConfig, Json>;

inline const ServerOnlySection kServerOnlyAuth{"auth", 5};
inline const ServerOnlySection kServerOnlyProxy{"proxy", 10};
inline const ServerOnlySection kServerOnlyInbound{"inbound", 30};
inline const ServerOnlySection kServerOnlyWidget{"widget", 40};
inline const ServerOnlySection kServerOnlyChat{"chat", 50};
inline const ServerOnlySection kServerOnlyListener{"listener", 60};
inline const ServerOnlySection kServerOnlyRoutes{"routes", 70};
inline const ServerOnlySection kServerOnlyScripts{"scripts", 80};
inline const ServerOnlySection kServerOnlyCron{"cron", 90};

}  // namespace corvane::devcli
