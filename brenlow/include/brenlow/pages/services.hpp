#pragma once
// What the built-in pages use: the configuration (the widget's default model).
#include "corvane/config/server_config.hpp"

namespace brenlow::pages {

struct Services {
    corvane::config::ServerConfig config;
};

}  // namespace brenlow::pages
