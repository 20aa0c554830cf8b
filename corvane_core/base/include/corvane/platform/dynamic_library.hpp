#pragma once
// Shared libraries loaded at run time: open by path, look up an export by
// name, close when the last holder lets go.
#include <memory>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::platform {

class DynamicLibrary {
public:
    // Loads the library with all its symbols resolved now and kept local. A
    // path without "/" is searched on the system's library path. Fails with
    // "dlopen failed: " and the system's reason, or "dlopen failed" alone.
    static Result<std::shared_ptr<DynamicLibrary>, std::string> open(const std::string& path);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of the export `name`. Fails with "dlsym failed: " and the
    // system's reason, or "dlsym failed" alone.
    Result<void*, std::string> symbol(const std::string& name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The address of the export `name` of the program or of a library it has
// loaded already, or null when none has it.
void* loaded_symbol(const std::string& name);

}  // namespace corvane::platform
