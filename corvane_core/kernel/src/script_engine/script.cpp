#include "corvane/script_engine/script.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::script_engine {
namespace {

Result<std::string, std::string> read_text(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int e = errno ? errno : ENOENT;
        return Err{std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err{std::string("read error")};
    if (!util::is_valid_utf8(text)) return Err{std::string("stream did not contain valid UTF-8")};
    return text;
}

bool is_javascript_file(const std::filesystem::path& path) {
    const std::string file = path.filename().native();
    const auto dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = file.substr(dot + 1);
    return ext == "js" || ext == "mjs" || ext == "cjs";
}

}  // namespace

Result<Script, std::string> Script::compile(const std::filesystem::path& path, std::uint64_t max_operations) {
    auto source = read_text(path);
    if (!source.ok()) return Err{source.error()};
    std::string name = path.native();
    if (is_javascript_file(path)) {
        auto compiled = js::compile(std::move(*source), name, max_operations);
        if (!compiled.ok()) return Err{compiled.error()};
        return Script(std::move(name), std::make_shared<const js::JsScript>(std::move(*compiled)));
    }
    auto program = rhai_arm::build_engine(*source, name, max_operations);
    if (!program.ok()) return Err{program.error()};
    return Script(std::move(name), std::move(*program));
}

bool Script::has_fn(std::string_view function) const {
    if (auto* js = std::get_if<std::shared_ptr<const js::JsScript>>(&engine_)) return js::has_fn(**js, function);
    return rhai_arm::ast_has_fn(*std::get<std::shared_ptr<const rhai_arm::RhaiProgram>>(engine_), function);
}

Result<Json, std::string> Script::call(std::string_view function, std::vector<Json> args,
                                       ScriptCallContext ctx) const {
    if (auto* js = std::get_if<std::shared_ptr<const js::JsScript>>(&engine_))
        return js::call_fn(**js, function, std::move(args), std::move(ctx));
    return rhai_arm::call_fn(*std::get<std::shared_ptr<const rhai_arm::RhaiProgram>>(engine_), function,
                             std::move(args), std::move(ctx));
}

const std::string& Script::name() const { return name_; }

}  // namespace corvane::script_engine
