// File functions: reads anywhere, writes only inside the call's scratch directory.
#include <algorithm>

#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {

NativeResult fs_read(NativeContext&, Args a) {
    auto content = host_fs_read(text(a, 0));
    if (!content.ok()) return fail(std::move(content.error()));
    return Value(std::move(*content));
}

NativeResult fs_read_bytes(NativeContext&, Args a) {
    auto data = host_fs_read_bytes(text(a, 0));
    if (!data.ok()) return fail(std::move(data.error()));
    return Value(std::move(*data));
}

// Directory names carry a trailing "/" and sort with it.
NativeResult fs_list(NativeContext&, Args a) {
    auto entries = host_fs_list(text(a, 0));
    if (!entries.ok()) return fail(std::move(entries.error()));
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const auto& e : *entries) names.push_back(e.is_dir ? e.name + "/" : e.name);
    std::sort(names.begin(), names.end());
    Value::Array out;
    out.reserve(names.size());
    for (auto& n : names) out.emplace_back(std::move(n));
    return Value(std::move(out));
}

NativeResult fs_write(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto written = host_fs_write(*call, text(a, 0), text(a, 1));
    if (!written.ok()) return fail(std::move(written.error()));
    return Value();
}

NativeResult fs_write_bytes(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto written = host_fs_write_bytes(*call, text(a, 0), text(a, 1));
    if (!written.ok()) return fail(std::move(written.error()));
    return Value();
}

}  // namespace corvane::script_engine::rhai::natives
