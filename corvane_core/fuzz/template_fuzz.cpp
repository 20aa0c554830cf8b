// libFuzzer target: arbitrary text as a template of the default environment,
// compiled, then rendered with a small context (a string, a number, a list,
// a nested object, markup). Every compile and render ends in a text or an
// error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/util/json.hpp"

namespace {

const corvane::jinja::Context& context() {
    static const auto ctx = [] {
        auto made = corvane::jinja::Context::from_json(corvane::Json::parse(R"({
            "name": "Ada", "count": 3, "ratio": 0.5, "empty": "", "none": null, "yes": true,
            "items": [1, "two", 3.5, null, [4, 5], {"k": "v"}],
            "user": {"name": "Bob", "age": 36, "tags": ["a", "b"], "address": {"city": "Oslo"}},
            "html": "<b>bold</b> & \"quoted\"", "text": "Hello, World! éÄß 日本"
        })"));
        return std::move(*made);
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto env = corvane::jinja::default_environment();
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    auto compiled = env->compile(source, "fuzz");
    if (!compiled) return 0;
    auto rendered = compiled->render(context());
    return rendered ? 0 : 0;
}
