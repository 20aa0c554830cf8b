#pragma once
// Additions of the workflow and visual template environments.
//   workflow: env_var(name) ("" when unset, never logged) and tojson
//   visual:   tojson
// Their tojson writes compact JSON, accepts and ignores any further
// arguments, and gives "" for values without a JSON form.
#include "corvane/jinja/environment.hpp"

namespace brenlow::workflow {

void add_workflow_additions(corvane::jinja::EnvironmentBuilder& builder);
void add_visual_additions(corvane::jinja::EnvironmentBuilder& builder);

}  // namespace brenlow::workflow
