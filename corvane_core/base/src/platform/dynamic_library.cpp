#include "corvane/platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace corvane::platform {
namespace {

// dlerror's text is per thread but its state is shared with every other
// caller on the thread; take it at once.
std::string failure(std::string_view what) {
    const char* reason = ::dlerror();
    if (!reason || !*reason) return std::string(what);
    return std::string(what) + ": " + reason;
}

}  // namespace

Result<std::shared_ptr<DynamicLibrary>, std::string> DynamicLibrary::open(const std::string& path) {
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Err{failure("dlopen failed")};
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) ::dlclose(handle_);
}

Result<void*, std::string> DynamicLibrary::symbol(const std::string& name) const {
    ::dlerror();
    void* address = ::dlsym(handle_, name.c_str());
    if (!address) return Err{failure("dlsym failed")};
    return address;
}

void* loaded_symbol(const std::string& name) { return ::dlsym(RTLD_DEFAULT, name.c_str()); }

}  // namespace corvane::platform
