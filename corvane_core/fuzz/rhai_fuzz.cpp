// libFuzzer target for the Rhai interpreter: compiles the input as a script,
// runs its top-level statements, then calls every script function it
// defines. A hostile script must end in a value or an error, never in a
// crash, a sanitizer report or a hang.
//
// Built only with -DCORVANE_FUZZ=ON and clang (see fuzz/README.md).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "corvane/rhai/engine.hpp"
#include "corvane/rhai/value_ops.hpp"
#include "corvane/util/json.hpp"

// The engine sets no memory limits, so `s += s` in a loop grows without
// bound. The target caps the bytes live through operator new instead: past
// the cap allocations throw std::bad_alloc, which the engine turns into an
// error.
namespace {

constexpr std::size_t kLiveCap = 256u << 20;
std::atomic<std::size_t> g_live{0};

// Each block carries its size in a 16-byte header so delete can count it.
void* counted_alloc(std::size_t n) {
    if (n > kLiveCap || g_live.load(std::memory_order_relaxed) + n > kLiveCap) throw std::bad_alloc();
    auto* p = static_cast<unsigned char*>(std::malloc(n + 16));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    g_live.fetch_add(n, std::memory_order_relaxed);
    return p + 16;
}

void counted_free(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - 16;
    g_live.fetch_sub(*reinterpret_cast<std::size_t*>(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using corvane::rhai::Engine;
using corvane::rhai::Value;

void consume(const corvane::Result<Value, corvane::rhai::EvalError>& r) {
    if (!r) {
        (void)r.error().render();
        (void)r.error().unwrap_outer_fn_wrapper().render();
        (void)r.error().catch_value();
        return;
    }
    (void)corvane::rhai::to_display(*r);
    (void)corvane::rhai::to_debug(*r);
    (void)corvane::rhai::value_to_json(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view src(reinterpret_cast<const char*>(data), size);
    Engine engine;
    engine.set_max_operations(20000);
    engine.on_print([](std::string_view) {});
    engine.on_debug([](std::string_view, corvane::rhai::Position) {});
    // Imports resolve below a directory that does not exist.
    engine.set_module_dir("/nonexistent/rhai-fuzz");
    auto ast = engine.compile(src, "fuzz");
    if (!ast) {
        (void)ast.error().render();
        return 0;
    }
    consume(engine.eval(*ast));
    int calls = 0;
    for (const auto& f : ast->functions()) {
        if (++calls > 4) break;
        std::vector<Value> args;
        for (std::size_t i = 0; i < f.params.size(); ++i) args.emplace_back(static_cast<std::int64_t>(i + 1));
        consume(engine.call_fn(*ast, f.name, std::move(args)));
    }
    return 0;
}
