#pragma once
// The working directory of one office-documents call: inside the session's
// scratch directory (kept after the call, named office_<pid>_<n> with one
// counter for the whole process), or a private one removed with the call.
#include <filesystem>
#include <optional>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::tessfold {

class CallWorkDir {
public:
    CallWorkDir(std::filesystem::path path, bool kept) : path_(std::move(path)), kept_(kept) {}
    CallWorkDir(CallWorkDir&& other) noexcept;
    CallWorkDir& operator=(CallWorkDir&&) = delete;
    CallWorkDir(const CallWorkDir&) = delete;
    CallWorkDir& operator=(const CallWorkDir&) = delete;
    ~CallWorkDir();

    // Absolute.
    const std::filesystem::path& path() const { return path_; }
    bool kept() const { return kept_; }

private:
    std::filesystem::path path_;
    bool kept_;
    bool owned_ = true;
};

// The call's working directory; fails only when a private one cannot be made.
Result<CallWorkDir, std::string> make_tempdir(const ToolContext* ctx);

}  // namespace corvane::tools::tessfold
