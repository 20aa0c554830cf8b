#pragma once
// The Jinja-style template engine: environments, compiled templates, values.
#include "corvane/jinja/args.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/error.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/state.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/jinja/value.hpp"
