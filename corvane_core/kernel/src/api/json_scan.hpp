#pragma once
// A check of JSON text that keeps no tree and no recursion, so that nesting
// of any depth is checked without risk to the stack. It can also blank out
// the containers that sit deeper than any typed body reaches, so that the
// tree-building reader never meets their depth.
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/util/result.hpp"

namespace corvane::api::detail {

struct ScanOptions {
    // Containers may nest this many levels (the outermost value is level 1);
    // 0 for no limit.
    int max_depth = 0;
    // Containers opened at this level are replaced by `0` padded with
    // blanks (line breaks kept), so every later line and column stays where
    // it was; 0 to keep everything.
    int blank_depth = 0;
};

struct ScanError {
    std::string message;
    config::Mark mark;
};

// The text as the reader is to see it, or the first syntax error.
Result<std::string, ScanError> scan_json(std::string_view text, const ScanOptions& options);

}  // namespace corvane::api::detail
