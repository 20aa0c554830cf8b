// The reading and writing functions of the area's settings section.
#include "brenlow/pages/settings.hpp"

#include "corvane/config/register_section.hpp"

template class corvane::config::Section<corvane::config::ServerConfig, brenlow::pages::WidgetConfig>;
