// Shell commands and programs: every outcome comes back as the result map.
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {

// host_shell and host_exec count a time-out below 1 as their default of 30 s.
NativeResult shell(NativeContext&, Args a) {
    const std::int64_t timeout = a.size() > 1 ? integer(a, 1) : 0;
    return json_to_value(host_shell(text(a, 0), timeout));
}

NativeResult exec(NativeContext&, Args a) {
    std::vector<std::string> args;
    for (const auto& item : *a[1]->as<Value::Array>()) args.push_back(interp::to_display(item));
    const std::int64_t timeout = a.size() > 2 ? integer(a, 2) : 0;
    return json_to_value(host_exec(text(a, 0), std::move(args), timeout));
}

}  // namespace corvane::script_engine::rhai::natives
