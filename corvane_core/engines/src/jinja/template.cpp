/*
 * Connects a compiled program to its renderer and its variable analysis. Each render builds a new
 * Renderer over the program and the given context, and JSON input is first converted to a context.
 */
#include "corvane/jinja/template.hpp"

#include <algorithm>

#include "ast.hpp"
#include "freevars.hpp"
#include "renderer.hpp"

namespace corvane::jinja {

Result<std::string, Error> Template::render(const Context& context) const {
    detail::Renderer renderer(*program_, context);
    return renderer.run();
}

Result<std::string, Error> Template::render_json(const Json& object) const {
    auto ctx = Context::from_json(object);
    if (!ctx) {
        Error e = std::move(ctx.error());
        // Conversion fails before a renderer exists, so the template name is filled in here.
        e.name = program_->name;
        return Err{std::move(e)};
    }
    return render(*ctx);
}

std::vector<std::string> Template::free_variables() const { return detail::free_variables(*program_); }

bool Template::reads_variable(std::string_view name) const {
    auto vars = free_variables();
    return std::find(vars.begin(), vars.end(), name) != vars.end();
}

const std::string& Template::name() const { return program_->name; }

}  // namespace corvane::jinja
