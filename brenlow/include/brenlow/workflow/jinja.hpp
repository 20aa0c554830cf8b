#pragma once
// The template environment of workflows: the engine's defaults plus the
// global function env_var and the filter tojson. Built once, at its first
// use, and shared by every run and thread.
#include <string>
#include <string_view>

#include "corvane/jinja/environment.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::workflow {

// A new environment with the workflow additions (only JINJA calls it).
std::shared_ptr<const corvane::jinja::Environment> init_env();

// The one environment, created on first use.
struct SharedEnvironment {
    const corvane::jinja::Environment& operator*() const;
    const corvane::jinja::Environment* operator->() const { return &**this; }
};
inline constexpr SharedEnvironment JINJA{};

// Renders `source` against the run context (each top-level key a variable);
// the error is "template error: " and the engine's description.
corvane::Result<std::string, std::string> render(std::string_view source, const corvane::Json& context);

}  // namespace brenlow::workflow
