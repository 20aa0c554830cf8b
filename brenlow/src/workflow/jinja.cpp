/*
 * Renders workflow templates against a JSON context, using one template environment that is built
 * on first use with the workflow additions. render first turns the context into template variables
 * and then runs the source through JINJA; a failure of either step comes back as text prefixed
 * with "template error: ".
 */
#include "brenlow/workflow/jinja.hpp"

#include "brenlow/workflow/template_additions.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/template.hpp"

namespace brenlow::workflow {

std::shared_ptr<const corvane::jinja::Environment> init_env() {
    corvane::jinja::EnvironmentBuilder builder;
    add_workflow_additions(builder);
    return builder.build();
}

const corvane::jinja::Environment& SharedEnvironment::operator*() const {
    // Created once, even when several threads arrive together; read-only afterwards.
    static const std::shared_ptr<const corvane::jinja::Environment> env = init_env();
    return *env;
}

corvane::Result<std::string, std::string> render(std::string_view source, const corvane::Json& context) {
    auto vars = corvane::jinja::Context::from_json(context);
    if (!vars) return corvane::Err{"template error: " + vars.error().to_string()};
    auto text = JINJA->render(source, *vars);
    if (!text) return corvane::Err{"template error: " + text.error().to_string()};
    return std::move(*text);
}

}  // namespace brenlow::workflow
