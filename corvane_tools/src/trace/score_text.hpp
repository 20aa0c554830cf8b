#pragma once
// A search score as the trace tool prints it: two decimals.
#include <cstdio>
#include <string>

namespace corvane::tools::trace_tool {

inline std::string score_text(double score) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", score);
    return buf;
}

}  // namespace corvane::tools::trace_tool
