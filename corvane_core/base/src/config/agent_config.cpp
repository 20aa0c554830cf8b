/*
 * Turns an agent configuration into a JSON value or JSON text through the shared writers.
 */
#include "corvane/config/agent_config.hpp"

#include "corvane/config/boxed.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

Json AgentConfig::serialize() const { return json_value(*this); }

std::string AgentConfig::write_json() const { return json_text(*this); }

}  // namespace corvane::config
