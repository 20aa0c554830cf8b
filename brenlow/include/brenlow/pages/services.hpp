#pragma once
// What the built-in pages use: the widget section (its default model).
#include "brenlow/pages/settings.hpp"

namespace brenlow::pages {

struct Services {
    WidgetConfig widget;
};

}  // namespace brenlow::pages
