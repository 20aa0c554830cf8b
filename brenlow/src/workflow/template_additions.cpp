/*
 * Registers the extra function and filter that templates can use. The workflow environment gets
 * env_var and tojson, the visual one only tojson. Both prefer empty text to a failed render when
 * there is no value to give, but env_var still rejects a wrong argument count.
 */
#include "brenlow/workflow/template_additions.hpp"

#include "corvane_tools/util/template_common.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::Result;
using corvane::jinja::Args;
using corvane::jinja::EnvironmentBuilder;
using corvane::jinja::Error;
using corvane::jinja::ErrorKind;
using corvane::jinja::State;
using corvane::jinja::Value;
using corvane::jinja::make_error;
using corvane::tools::compact_json;
using corvane::tools::read_env_var;

namespace {

// Any further arguments are accepted and ignored.
Result<Value, Error> lenient_tojson(State&, const Value& input, Args&) {
    return Value(compact_json(input).value_or(std::string()));
}

Result<Value, Error> quiet_env_var(State&, Args& args) {
    // All keyword arguments together count as one. A lone keyword thus passes the count checks and
    // gets the more precise error below, while a positional argument plus a keyword counts as 2
    // and is too many.
    const std::size_t count = args.positional.size() + (args.keyword.empty() ? 0 : 1);
    if (count == 0) return Err{make_error(ErrorKind::MissingArgument, "env_var() needs the variable name")};
    if (count > 1) return Err{make_error(ErrorKind::TooManyArguments, "env_var() takes exactly one argument")};
    if (args.positional.empty())
        return Err{make_error(ErrorKind::BadArgument, "env_var() needs the variable name as text, not a keyword map")};
    return Value(read_env_var(args.positional[0].to_display()).value_or(std::string()));
}

}  // namespace

void add_workflow_additions(EnvironmentBuilder& builder) {
    builder.add_function("env_var", quiet_env_var);
    builder.add_filter("tojson", lenient_tojson);
}

void add_visual_additions(EnvironmentBuilder& builder) { builder.add_filter("tojson", lenient_tojson); }

}  // namespace brenlow::workflow
