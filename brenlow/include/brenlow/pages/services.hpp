#pragma once
// What the built-in pages use: the widget section (its default model).
#include "corvane/config/server_config.hpp"

namespace brenlow::pages {

struct Services {
    corvane::config::WidgetConfig widget;
};

}  // namespace brenlow::pages
