#include "corvane_tools/tessfold/safe_join.hpp"

#include "corvane/util/text.hpp"

namespace corvane::tools::tessfold {

Result<std::filesystem::path, std::string> safe_join(const std::filesystem::path& dir, std::string_view name) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return Err{"invalid temp file name: " + util::debug_quote(name)};
    return dir / std::string(name);
}

}  // namespace corvane::tools::tessfold
