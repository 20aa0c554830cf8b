// The load cache: one loaded plug-in per canonical path for the life of the process.
#include <map>
#include <mutex>

#include "corvane/platform/fs.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

namespace corvane::plugin_host {
namespace {

struct LoadCache {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const LoadedPlugin>> plugins;
};

LoadCache& cache() {
    static LoadCache* c = new LoadCache();  // never destroyed: libraries stay loaded to the end
    return *c;
}

std::string cache_key(const std::string& path) {
    auto canonical = platform::canonical_path(path);
    return canonical ? canonical->string() : path;
}

}  // namespace

Result<std::shared_ptr<const LoadedPlugin>, std::string> load_plugin(const std::string& path) {
    const std::string key = cache_key(path);
    {
        std::lock_guard lock(cache().mu);
        auto it = cache().plugins.find(key);
        if (it != cache().plugins.end()) return it->second;
    }
    // Loaded from the path as given; the mutex is not held while the plug-in initialises.
    auto library = platform::DynamicLibrary::open(path);
    if (!library) return Err{library.error()};
    auto init = (*library)->symbol("cv_plugin_init");
    if (!init) return Err{init.error()};
    auto loaded = init_plugin(std::move(*library), reinterpret_cast<CvPluginInitFn>(*init));
    if (!loaded) return Err{loaded.error()};
    std::lock_guard lock(cache().mu);
    cache().plugins[key] = *loaded;
    return *loaded;
}

}  // namespace corvane::plugin_host
