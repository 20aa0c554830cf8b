#pragma once
// One front for the scripts of the system: a file compiled once, asked
// whether it defines a function, and called with JSON arguments and a call
// context. ".js", ".mjs" and ".cjs" files are JavaScript; every other file is Rhai.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/script_engine/context.hpp"
#include "corvane/script_engine/js.hpp"
#include "corvane/script_engine/rhai_arm.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script_engine {

class Script {
public:
    // Reads and compiles the file. A file that cannot be read as UTF-8 text
    // gives the file system's error; otherwise the engine's compile error.
    static Result<Script, std::string> compile(const std::filesystem::path& path, std::uint64_t max_operations);

    // Any failure counts as false.
    bool has_fn(std::string_view function) const;

    // Synchronous: blocks the calling thread until the function returned.
    Result<Json, std::string> call(std::string_view function, std::vector<Json> args, ScriptCallContext ctx) const;

    // The path as it was given.
    const std::string& name() const;
    bool is_javascript() const { return std::holds_alternative<std::shared_ptr<const js::JsScript>>(engine_); }

private:
    using Engine = std::variant<std::shared_ptr<const js::JsScript>, std::shared_ptr<const rhai_arm::RhaiProgram>>;
    Script(std::string name, Engine engine) : name_(std::move(name)), engine_(std::move(engine)) {}
    std::string name_;
    Engine engine_;
};

}  // namespace corvane::script_engine
