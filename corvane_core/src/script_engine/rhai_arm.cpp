// The Rhai arm as far as it reaches before the Rhai bridge: compiling and
// looking up functions. Calls need the bridge's value conversions and host
// functions.
#include "corvane/script_engine/rhai_arm.hpp"

#include "corvane/rhai/engine.hpp"

namespace corvane::script_engine::rhai_arm {

struct RhaiProgram {
    rhai::Ast ast;
    std::string name;
    std::uint64_t max_operations = 0;
};

Result<std::shared_ptr<const RhaiProgram>, std::string> build_engine(std::string_view source, std::string name,
                                                                     std::uint64_t max_operations) {
    rhai::Engine engine;
    auto ast = engine.compile(source, name);
    if (!ast.ok()) return Err{"script '" + name + "' compile error: " + ast.error().render()};
    auto program = std::make_shared<RhaiProgram>();
    program->ast = std::move(*ast);
    program->name = std::move(name);
    program->max_operations = max_operations;
    return std::shared_ptr<const RhaiProgram>(std::move(program));
}

bool ast_has_fn(const RhaiProgram& program, std::string_view function) { return program.ast.has_fn(function); }

Result<Json, std::string> call_fn(const RhaiProgram& program, std::string_view function, std::vector<Json>,
                                  ScriptCallContext) {
    return Err{"script '" + program.name + "' error in " + std::string(function) +
               ": Rhai scripts cannot be called in this build"};
}

}  // namespace corvane::script_engine::rhai_arm
