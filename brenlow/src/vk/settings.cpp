// The reading and writing functions of the area's settings section.
#include "brenlow/vk/settings.hpp"

#include "corvane/config/register_section.hpp"

template class corvane::config::Section<corvane::config::AgentConfig, std::optional<brenlow::vk::VkConfig>>;
