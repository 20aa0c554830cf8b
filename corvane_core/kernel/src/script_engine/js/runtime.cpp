// One JavaScript operation: runtime, limits, globals, evaluation, call.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "corvane/platform/stack_guard.hpp"
#include "binding.hpp"
#include "corvane/script_engine/js.hpp"
#include "corvane/script_engine/limits.hpp"
#include "corvane/util/json.hpp"

namespace corvane::script_engine::js {
namespace {

struct Interrupt {
    std::atomic<std::uint64_t> counter{0};
    std::uint64_t budget = 1;
};

int on_interrupt(JSRuntime*, void* opaque) {
    auto* state = static_cast<Interrupt*>(opaque);
    return state->counter.fetch_add(1) >= state->budget ? 1 : 0;
}

// The runtime's allocator: the engine's own accounting (each block's usable
// size and 8 bytes of overhead, as its default allocator counts) against the
// memory limit. When the limit first refuses a block, a small reserve above
// it opens, so that the engine can still make its "out of memory" error: what
// the script built holds the memory until that error unwinds it, and without
// room for an error object the script would fail with a bare null.
struct Memory {
    static constexpr std::size_t kOverhead = 8;
    static constexpr std::size_t kReserve = std::size_t{256} << 10;
    std::size_t limit = 0;  // 0: none
    bool refused = false;

    bool admits(const JSMallocState& s, std::size_t more) {
        if (limit == 0 || s.malloc_size + more <= limit + (refused ? kReserve : 0)) return true;
        refused = true;
        return false;
    }
};

void* js_alloc(JSMallocState* s, std::size_t size) {
    if (!static_cast<Memory*>(s->opaque)->admits(*s, size)) return nullptr;
    void* p = std::malloc(size);
    if (!p) return nullptr;
    s->malloc_count++;
    s->malloc_size += malloc_usable_size(p) + Memory::kOverhead;
    return p;
}

void js_release(JSMallocState* s, void* p) {
    if (!p) return;
    s->malloc_count--;
    s->malloc_size -= malloc_usable_size(p) + Memory::kOverhead;
    std::free(p);
}

void* js_resize(JSMallocState* s, void* p, std::size_t size) {
    if (!p) return size == 0 ? nullptr : js_alloc(s, size);
    const std::size_t old_size = malloc_usable_size(p);
    if (size == 0) {
        js_release(s, p);
        return nullptr;
    }
    if (size > old_size && !static_cast<Memory*>(s->opaque)->admits(*s, size - old_size)) return nullptr;
    void* q = std::realloc(p, size);
    if (!q) return nullptr;
    s->malloc_size = s->malloc_size - old_size + malloc_usable_size(q);
    return q;
}

std::size_t js_usable_size(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

constexpr JSMallocFunctions kAllocator = {js_alloc, js_release, js_resize, js_usable_size};

// The engine's stack limit on this thread: 16 MiB, or what is left of the
// thread's stack less a safety margin when that is smaller.
std::size_t stack_limit_here() {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t lowest = platform::stack_limit_for_this_thread();  // includes the margin
    if (here <= lowest) return 64 * 1024;
    return std::min<std::size_t>(kMaxStack, here - lowest);
}

// Owns the engine objects of one operation.
class Operation {
public:
    Operation(const JsScript& script, ScriptCallContext ctx) : state_{std::move(ctx)} {
        memory_.limit = static_cast<std::size_t>(memory_limits().js_runtime_bytes);
        rt_ = JS_NewRuntime2(&kAllocator, &memory_);
        if (!rt_) return;
        JS_SetMaxStackSize(rt_, stack_limit_here());
        if (script.max_operations > 0) {
            interrupt_ = std::make_shared<Interrupt>();
            interrupt_->budget = std::max<std::uint64_t>(1, script.max_operations / 10000);
            JS_SetInterruptHandler(rt_, &on_interrupt, interrupt_.get());
        }
        ctx_ = JS_NewContext(rt_);
        if (ctx_) JS_SetContextOpaque(ctx_, &state_);
    }
    ~Operation() {
        if (ctx_) JS_FreeContext(ctx_);
        if (rt_) JS_FreeRuntime(rt_);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    JSContext* ctx() const { return ctx_; }

    // Creates the engine, defines the globals and evaluates the source.
    Result<void, std::string> start(const JsScript& script) {
        if (!rt_) return Err{std::string("could not create a JavaScript runtime")};
        if (!ctx_) return Err{std::string("could not create a JavaScript context")};
        auto registered = register_globals(ctx_);
        if (!registered.ok()) return registered;
        JSValue result = JS_Eval(ctx_, script.source.c_str(), script.source.size(), "eval_script",
                                 JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
        if (JS_IsException(result)) return Err{take_exception_text(ctx_)};
        JS_FreeValue(ctx_, result);
        return {};
    }

    // The global function of that name, or the failure's text.
    Result<JSValue, std::string> function(std::string_view name) {
        JSValue global = JS_GetGlobalObject(ctx_);
        JSValue fn = JS_GetPropertyStr(ctx_, global, std::string(name).c_str());
        JS_FreeValue(ctx_, global);
        if (JS_IsException(fn)) return Err{take_exception_text(ctx_)};
        if (!JS_IsFunction(ctx_, fn)) {
            const std::string text = conversion_error(type_name(ctx_, fn), "function");
            JS_FreeValue(ctx_, fn);
            return Err{text};
        }
        return fn;
    }

private:
    OpState state_;
    std::shared_ptr<Interrupt> interrupt_;
    Memory memory_;  // outlives the runtime, which allocates through it
    JSRuntime* rt_ = nullptr;
    JSContext* ctx_ = nullptr;
};

}  // namespace

Result<JsScript, std::string> compile(std::string source, std::string name, std::uint64_t max_operations) {
    JsScript script{std::move(source), std::move(name), max_operations};
    Operation op(script, ScriptCallContext{});
    auto started = op.start(script);
    if (!started.ok()) return Err{"script '" + script.name + "' compile error: " + started.error()};
    return script;
}

bool has_fn(const JsScript& script, std::string_view function) {
    Operation op(script, ScriptCallContext{});
    if (!op.start(script).ok()) return false;
    auto fn = op.function(function);
    if (!fn.ok()) return false;
    JS_FreeValue(op.ctx(), *fn);
    return true;
}

Result<Json, std::string> call_fn(const JsScript& script, std::string_view function, std::vector<Json> args,
                                  ScriptCallContext ctx) {
    config::Boxed<Json> config = std::move(ctx.config);
    ctx.config.reset();
    Operation op(script, std::move(ctx));
    auto started = op.start(script);
    if (!started.ok()) return Err{started.error()};
    JSContext* c = op.ctx();
    if (config) args.push_back(std::move(*config));
    std::vector<JSValue> values;
    auto free_values = [&] {
        for (auto& v : values) JS_FreeValue(c, v);
        values.clear();
    };
    for (const auto& a : args) {
        JSValue v = json_to_js(c, a);
        if (JS_IsException(v)) {
            free_values();
            return Err{take_exception_text(c)};
        }
        values.push_back(v);
    }
    auto fn = op.function(function);
    if (!fn.ok()) {
        free_values();
        return Err{"script '" + script.name + "': " + std::string(function) + " is not defined: " + fn.error()};
    }
    JSValue result = JS_Call(c, *fn, JS_UNDEFINED, static_cast<int>(values.size()), values.data());
    JS_FreeValue(c, *fn);
    free_values();
    if (JS_IsException(result))
        return Err{"script '" + script.name + "' error in " + std::string(function) + ": " + take_exception_text(c)};
    auto json = js_to_json(c, result);
    JS_FreeValue(c, result);
    return json;
}

}  // namespace corvane::script_engine::js
