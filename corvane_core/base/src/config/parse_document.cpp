// The first parse of a configuration document, on its own so that what
// needs only it (the tool file readers, their fuzz target) links no other
// reader.
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config_yaml {

using namespace corvane::config;

Result<Json, ConfigError> parse_document(std::string_view text, std::string_view file) {
    return read_yaml_text<Json>(text, file);
}

Result<Json, ConfigError> parse_document(std::string_view text, std::string_view file, const ReadRules& rules) {
    return read_yaml_text<Json>(text, file, rules);
}

}  // namespace corvane::config_yaml
