// The web-fetch tool's template environment and the renders done in it.
#include "corvane/jinja/retype.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"

namespace corvane::tools::pagedrift {
namespace {

// Each render in this file passes this name, so failures from any of them refer to the same
// template name.
const std::string kTemplateName(kFetchTemplateName);

}  // namespace

// Shared last step for plain text templates. The engine's error is flattened to its message here,
// so callers handle strings only and never see the engine's error type.
Result<std::string, std::string> render_in(const jinja::Environment& env, std::string_view text,
                                           const jinja::Context& context) {
    auto rendered = env.render(text, context, kTemplateName);
    if (!rendered) return Err{rendered.error().to_string()};
    return std::move(*rendered);
}

// The filters become part of the environment here. The render functions below take a finished
// environment and can't add any.
Environment build_jinja(const std::map<std::string, LookupFilter>& filters) {
    return build_fetch_environment(filters);
}

// The template sees a single variable, "input". A value the context refuses is reported as an
// error before anything is rendered.
Result<std::string, std::string> render_template(const jinja::Environment& env, std::string_view template_text,
                                                 const Json& input) {
    jinja::Context context;
    if (auto set = context.set_json("input", input); !set) return Err{set.error().to_string()};
    return render_in(env, template_text, context);
}

// Renders a whole JSON template and gives JSON back, where render_in gives text. The retype rule
// passed here decides how rendered text is turned back into JSON values. The caller fills the
// context.
Result<Json, std::string> template_value_to_json(const jinja::Environment& env, const Json& tmpl,
                                                 const jinja::Context& context) {
    auto out = jinja::render_json_template(env, tmpl, context, jinja::RetypeRule::LiteralsThenJson, kTemplateName);
    if (!out) return Err{out.error().to_string()};
    return std::move(*out);
}

// Like template_value_to_json, but builds the context itself, with "extracted" next to "input", so
// one template can combine the request with values already pulled from a response.
Result<Json, std::string> render_input_template(const jinja::Environment& env, const Json& tmpl, const Json& input,
                                                const Json& extracted) {
    jinja::Context context;
    if (auto set = context.set_json("input", input); !set) return Err{set.error().to_string()};
    if (auto set = context.set_json("extracted", extracted); !set) return Err{set.error().to_string()};
    return template_value_to_json(env, tmpl, context);
}

// Has no error channel: a context that can't be set or a condition that fails to render counts as
// false. In apply_transforms this means that a broken condition drops the elements instead of
// stopping the whole list of steps.
bool item_condition_holds(const Json& input, const jinja::Environment& env, std::string_view condition,
                          const Json& item) {
    jinja::Context context;
    if (!context.set_json("item", item) || !context.set_json("input", input)) return false;
    auto rendered = env.render(condition, context, kTemplateName);
    if (!rendered) return false;
    return jinja::item_condition_text_holds(*rendered);
}

}  // namespace corvane::tools::pagedrift
