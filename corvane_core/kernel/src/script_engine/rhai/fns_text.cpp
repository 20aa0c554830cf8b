// Text, URL, time, JSON and encoding functions.
#include "corvane/route/codec.hpp"
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {

NativeResult now(NativeContext&, Args) { return Value(host_now()); }

NativeResult sleep_ms(NativeContext&, Args a) {
    host_sleep_ms(integer(a, 0));
    return Value();
}

NativeResult env_var(NativeContext&, Args a) {
    return Value(host_env_var(text(a, 0), "corvane_core::script_engine::rhai"));
}

NativeResult url_encode(NativeContext&, Args a) { return Value(route::url_encode(text(a, 0))); }

NativeResult url_decode(NativeContext&, Args a) { return Value(route::url_decode(text(a, 0))); }

NativeResult ord(NativeContext&, Args a) { return Value(host_ord(text(a, 0))); }

NativeResult chr(NativeContext&, Args a) { return Value(host_chr(integer(a, 0))); }

NativeResult matches(NativeContext&, Args a) { return Value(host_matches(text(a, 0), text(a, 1))); }

NativeResult replace_re(NativeContext&, Args a) {
    return Value(host_replace_re(text(a, 0), text(a, 1), text(a, 2)));
}

NativeResult join(NativeContext&, Args a) {
    const auto& items = *a[0]->as<Value::Array>();
    const std::string& separator = text(a, 1);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += interp::to_display(items[i]);
    }
    return Value(std::move(out));
}

NativeResult extract_script_json(NativeContext&, Args a) {
    auto found = host_extract_script_json(text(a, 0), text(a, 1));
    if (!found) return Value();
    return json_to_value(*found);
}

NativeResult json_get(NativeContext&, Args a) {
    auto json = to_json(*a[0]);
    if (!json.ok()) return Value();
    auto found = host_json_get(*json, text(a, 1));
    if (!found) return Value();
    return json_to_value(*found);
}

NativeResult base64_encode(NativeContext&, Args a) { return Value(host_base64_encode(text(a, 0))); }

NativeResult base64_decode(NativeContext&, Args a) {
    auto decoded = host_base64_decode(text(a, 0));
    if (!decoded.ok()) return fail(std::move(decoded.error()));
    return Value(std::move(*decoded));
}

}  // namespace corvane::script_engine::rhai::natives
