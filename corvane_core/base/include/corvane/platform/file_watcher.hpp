#pragma once
// Recursive file-system watching. Events are delivered from the watcher's own
// thread into an unbounded channel; dropping the watcher stops it and closes
// the channel.
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvane/async/mpsc.hpp"
#include "corvane/util/result.hpp"

namespace corvane::platform {

struct FsEvent {
    enum class Kind { Any, Access, Create, Modify, Remove, Other };
    enum class ModifyKind { Any, Data, Metadata, Name, Other };
    Kind kind = Kind::Any;
    ModifyKind modify = ModifyKind::Any;  // meaningful for Modify
    std::vector<std::filesystem::path> paths;
};

// A failure the watcher reports while running.
struct FsWatchError {
    std::string message;
};

using FsWatchItem = std::variant<FsEvent, FsWatchError>;

class FileWatcher {
public:
    // Watches `root` and everything below it, including folders created later.
    static Result<std::unique_ptr<FileWatcher>, std::string> watch_recursive(
        const std::filesystem::path& root, async::UnboundedSender<FsWatchItem> sink);
    virtual ~FileWatcher() = default;
};

}  // namespace corvane::platform
