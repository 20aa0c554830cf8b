#pragma once
// Arguments the script benchmarks pass to the calls they measure.
#include <string>

#include "corvane/util/json.hpp"

namespace corvane::bench {

// An object of 24 text fields: about 1 KiB of JSON text.
inline Json kilobyte_argument() {
    Json arg = Json::object();
    for (int i = 0; i < 24; ++i) arg["field_" + std::to_string(i)] = "value number " + std::to_string(i) + " abcdefgh";
    return arg;
}

}  // namespace corvane::bench
