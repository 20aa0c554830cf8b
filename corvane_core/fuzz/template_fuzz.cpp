// libFuzzer target: arbitrary text as a template, compiled with the default
// environment and rendered with a small context. Every template ends in a
// text or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto env = jinja::default_environment();
    static const Json context = Json::parse(R"({"name": "Ann", "n": 3, "items": [1, 2.5, "x", null, true],
        "user": {"id": "u1", "tags": ["a", "b"]}, "html": "<b>&</b>"})");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto compiled = env->compile(text, "fuzz");
    if (!compiled) return 0;
    (void)compiled->free_variables();
    auto rendered = compiled->render_json(context);
    return rendered && rendered->size() == static_cast<std::size_t>(-1) ? 1 : 0;
}
