#include "callbacks.hpp"
#include "corvane/util/json.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host {

HostApi make_static_table() {
    using namespace callbacks;
    HostApi t{};
    t.abi_version = CV_ABI_VERSION;
    t.alloc = host_alloc;
    t.free = host_free;
    t.alloc_buffer = host_alloc;
    t.free_buffer = host_free;
    t.log = host_log;
    t.json_type = json_type;
    t.json_member = json_member;
    t.json_at = json_at;
    t.json_str = json_str;
    t.json_bool = json_bool;
    t.json_int = json_int;
    t.json_float = json_float;
    t.json_len = json_len;
    t.context = nullptr;
    t.llm = llm;
    t.state_get = state_get;
    t.state_set = state_set;
    t.state_delete = state_delete;
    t.state_keys = state_keys;
    t.db_open = db_open;
    t.db_execute = db_execute;
    t.db_query = db_query;
    t.db_close = db_close;
    t.result_rows = result_rows;
    t.result_columns = result_columns;
    t.result_column_name = result_column_name;
    t.result_cell = result_cell;
    t.is_cancelled = is_cancelled;
    t.sleep_ms = sleep_ms;
    t.now = now;
    t.run_agent = run_agent;
    return t;
}

CallTable::CallTable(const PluginLibrary& plugin, PluginCallContext context)
    : context_(std::move(context)), table_(plugin.host_api) {
    table_.context = &context_;
}

PluginCallContext* call_context(const HostApi* host) {
    if (!host) return nullptr;
    return static_cast<PluginCallContext*>(host->context);
}

const PluginJson* PluginCallContext::keep(PluginJson value) {
    values.push_back(std::move(value));
    return &values.back();
}

AbiStr PluginCallContext::keep_text(std::string text) {
    const PluginJson* kept = keep(PluginJson(std::move(text)));
    const auto& s = kept->get_ref<const std::string&>();
    return AbiStr{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace corvane::plugin_host
