/*
 * Writes JSON on one line, replacing invalid UTF-8 instead of throwing.
 */
#include "corvane/util/json.hpp"

namespace corvane {

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane
