// The Rhai arm of the script front: the Rhai bridge's entry points.
#include "corvane/script_engine/rhai_arm.hpp"

#include "corvane/script_engine/rhai/bridge.hpp"
#include "corvane/util/json.hpp"

namespace corvane::script_engine::rhai_arm {

struct RhaiProgram {
    rhai::RhaiScript script;
};

Result<std::shared_ptr<const RhaiProgram>, std::string> build_engine(std::string_view source, std::string name,
                                                                     std::uint64_t max_operations) {
    auto script = rhai::build_engine(source, std::move(name), max_operations);
    if (!script.ok()) return Err{std::move(script.error())};
    auto program = std::make_shared<RhaiProgram>();
    program->script = std::move(*script);
    return std::shared_ptr<const RhaiProgram>(std::move(program));
}

bool ast_has_fn(const RhaiProgram& program, std::string_view function) {
    return rhai::ast_has_fn(program.script, function);
}

Result<Json, std::string> call_fn(const RhaiProgram& program, std::string_view function, std::vector<Json> args,
                                  ScriptCallContext ctx) {
    return rhai::call_fn(program.script, function, std::move(args), std::move(ctx));
}

}  // namespace corvane::script_engine::rhai_arm
