#include "brenlow/site/site_config.hpp"

#include "corvane/config/readers.hpp"

namespace brenlow::site {

corvane::Result<SiteConfig, corvane::config::ConfigError> read_site_config(std::string_view text,
                                                                         std::string_view file) {
    return corvane::config::read_yaml_text<SiteConfig>(text, file);
}

}  // namespace brenlow::site
