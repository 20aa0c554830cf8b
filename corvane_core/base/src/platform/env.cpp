#include "corvane/platform/env.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "corvane/util/utf8.hpp"

namespace corvane::platform {
namespace {

struct Overrides {
    std::mutex mu;
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    std::optional<std::string> value;
    {
        auto& o = overrides();
        std::lock_guard lock(o.mu);
        if (auto it = o.values.find(name); it != o.values.end()) {
            value = it->second;
        } else if (const char* raw = std::getenv(std::string(name).c_str())) {
            value = std::string(raw);
        }
    }
    if (value && !util::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

bool set_env(std::string_view name, std::string_view value, bool overwrite) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
        value.find('\0') != std::string_view::npos)
        return false;
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    if (auto it = o.values.find(name); it != o.values.end()) {
        if (it->second && !overwrite) return false;
        it->second = std::string(value);
        return true;
    }
    const std::string key(name);
    if (!overwrite && std::getenv(key.c_str()) != nullptr) return false;
    return ::setenv(key.c_str(), std::string(value).c_str(), 1) == 0;
}

ScopedEnv& ScopedEnv::set(std::string_view name, std::string_view value) { return put(name, std::string(value)); }

ScopedEnv& ScopedEnv::unset(std::string_view name) { return put(name, std::nullopt); }

ScopedEnv& ScopedEnv::put(std::string_view name, std::optional<std::string> value) {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    Saved saved{std::string(name), false, std::nullopt};
    if (auto it = o.values.find(name); it != o.values.end()) {
        saved.had_override = true;
        saved.previous = it->second;
    }
    saved_.push_back(std::move(saved));
    o.values[std::string(name)] = std::move(value);
    return *this;
}

ScopedEnv::~ScopedEnv() {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->had_override) {
            o.values[it->name] = it->previous;
        } else {
            o.values.erase(it->name);
        }
    }
}

}  // namespace corvane::platform
