#pragma once
// The temporary directories of sessions, one per session under a root that
// is set once.
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/util/set_once.hpp"

namespace corvane {

class SessionTempDirs {
public:
    // Sets the root; later calls are ignored.
    void set_root(std::optional<std::filesystem::path> root) { root_.set(std::move(root)); }
    // The session's directory, made when missing; nothing without a root or
    // a session, or when it cannot be made.
    std::optional<std::filesystem::path> dir_of(const std::optional<std::string>& session_id) const;
    // Removes the session's directory; a failure other than its absence is logged.
    void remove(const std::string& session_id) const;

private:
    SetOnce<std::optional<std::filesystem::path>> root_;
};

}  // namespace corvane
