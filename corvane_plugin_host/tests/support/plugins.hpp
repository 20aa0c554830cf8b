#pragma once
// The test plug-ins and a way to reach their cv_test_* exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

namespace corvane::plugin_host::test_plugins {

inline const std::string kFull = CV_TEST_FULL_PATH;
inline const std::string kInit0 = CV_TEST_INIT_0_PATH;
inline const std::string kInit2 = CV_TEST_INIT_2_PATH;
inline const std::string kInitMinus1 = CV_TEST_INIT_MINUS1_PATH;
inline const std::string kSharedA = CV_TEST_SHARED_A_PATH;
inline const std::string kSharedB = CV_TEST_SHARED_B_PATH;
inline const std::string kNoExport = CV_TEST_NO_EXPORT_PATH;
inline const std::string kHugeAlloc = CV_TEST_HUGE_ALLOC_PATH;
inline const std::string kDbInit = CV_TEST_DB_INIT_PATH;
inline const std::string kThrowing = CV_TEST_THROWING_PATH;
inline const std::string kThrowingInit = CV_TEST_THROWING_INIT_PATH;
inline const std::string kMinimal = CV_TEST_MINIMAL_PATH;

// The plug-in, loaded (once per process) or the test fails.
inline std::shared_ptr<const LoadedPlugin> loaded(const std::string& path) {
    auto plugin = load_plugin(path);
    EXPECT_TRUE(plugin.ok()) << (plugin.ok() ? "" : plugin.error());
    return plugin.ok() ? *plugin : nullptr;
}

// An export of a plug-in that is loaded already.
template <class Fn>
Fn* export_of(const std::string& path, const char* name) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* address = ::dlsym(handle, name);
    ::dlclose(handle);
    return reinterpret_cast<Fn*>(address);
}

// Whether a library is loaded in the process.
inline bool is_loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

inline AbiStr text(const char* s) { return AbiStr{reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)}; }
inline std::string text_of(AbiStr s) {
    return s.ptr ? std::string(reinterpret_cast<const char*>(s.ptr), static_cast<std::size_t>(s.len)) : std::string();
}

// A plug-in-less table for calling callbacks directly.
struct HostTable {
    PluginLibrary library;
    HostTable() { library.host_api = make_static_table(); }
    const HostApi* static_table() const { return &library.host_api; }
};

}  // namespace corvane::plugin_host::test_plugins
