/*
 * Reads a SiteConfig from YAML text through the shared reader, passing the file name along.
 */
#include "corvane/config/site_config.hpp"

#include "corvane/config/readers.hpp"

namespace corvane::config_yaml {

Result<config::SiteConfig, config::ConfigError> read_site_config(std::string_view text, std::string_view file) {
    return config::read_yaml_text<config::SiteConfig>(text, file);
}

}  // namespace corvane::config_yaml
