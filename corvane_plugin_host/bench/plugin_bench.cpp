// The cost of crossing into a plug-in, each beside a baseline without it:
// one before_user_message of the C test plug-in that rewrites the message
// against a C++ hook doing the same, and one state_get callback against a
// direct read of the store.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/registry/plugin_hook.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

using namespace corvane;
using namespace corvane::plugin_host;

namespace {

// The C++ counterpart of the plug-in's rewrite.
class RewriteHook final : public Hook {
public:
    HookOutcome call(const HookContext&, Message& message) const {
        if (message.content == "rewrite") message.content = "rewritten";
        return {};
    }
};

std::shared_ptr<Hook> plugin_hook() {
    static std::shared_ptr<Hook> hook = [] {
        auto plugin = load_plugin(CV_TEST_FULL_PATH);
        if (!plugin) throw std::runtime_error(plugin.error());
        return PluginRegistry::instance().create_hook("full_hook", "bench", Json::object()).value().hook;
    }();
    return hook;
}

void PluginHookRewrite(benchmark::State& state) {
    auto hook = plugin_hook();
    auto& plugin = dynamic_cast<PluginHook&>(*hook);
    HookContext ctx;
    ctx.session_id = "s1";
    ctx.user_id = "u1";
    ctx.template_name = "tpl";
    for (auto _ : state) {
        Message message = Message::user("rewrite");
        HookOutcome out = plugin.call_before_user_message(ctx, message);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(PluginHookRewrite);

void CppHookRewrite(benchmark::State& state) {
    RewriteHook hook;
    HookContext ctx;
    ctx.session_id = "s1";
    ctx.user_id = "u1";
    ctx.template_name = "tpl";
    for (auto _ : state) {
        Message message = Message::user("rewrite");
        HookOutcome out = hook.call(ctx, message);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(CppHookRewrite);

std::shared_ptr<StateStore> bench_store() {
    static std::shared_ptr<StateStore> store = [] {
        // A store in memory (tmpfs where the machine has one), so the figure is
        // the callback's cost and not the disk's.
        const std::filesystem::path dir =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        auto path = dir / "corvane-plugin-bench-state.db";
        std::filesystem::remove(path);
        auto s = StateStore::open(path.string()).value();
        s->set(StateScope{StateScope::Kind::User, "u1"}, "k", Json{{"a", 1}}, std::nullopt);
        return s;
    }();
    return store;
}

void PluginStateGet(benchmark::State& state) {
    PluginLibrary library;
    library.host_api = make_static_table();
    PluginCallContext ctx;
    ctx.user_id = "u1";
    ctx.state = bench_store();
    CallTable table(library, std::move(ctx));
    const HostApi* host = table.host();
    const AbiStr scope{reinterpret_cast<const std::uint8_t*>("user"), 4};
    const AbiStr key{reinterpret_cast<const std::uint8_t*>("k"), 1};
    for (auto _ : state) {
        const JsonValue* value = nullptr;
        benchmark::DoNotOptimize(host->state_get(host, scope, key, &value));
        benchmark::DoNotOptimize(value);
        // Keep the arena from growing across iterations, as a call's context would.
        table.context().values.clear();
    }
}
BENCHMARK(PluginStateGet);

void DirectStateGet(benchmark::State& state) {
    auto store = bench_store();
    const StateScope scope{StateScope::Kind::User, "u1"};
    for (auto _ : state) {
        auto value = store->get(scope, "k");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(DirectStateGet);

}  // namespace
