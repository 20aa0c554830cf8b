#pragma once
// Bringing the agent configuration into the running kernel: templates, the
// tool and hook files they name, and budget groups. Used at start-up, after
// every repository sync and by the file watcher.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "brenlow/config/watcher.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/tool_factory.hpp"


namespace brenlow::config {


// Adds and replaces tools, hooks and budget groups (never removes one) and
// replaces the kernel's templates when at least one agent file reads. An
// agent, tool or hook file that does not read keeps what it gave at the
// previous load (the kernel's config_load_record) and is listed among the
// record's problems; an agent file that never read gives no template, and
// its agent's sessions are refused. Returns the templates it installed;
// empty when no agent file read (the kernel then keeps its templates, or
// gets the built-in defaults when there is no agent file at all). Never
// fails: every problem is logged and recorded.
boost::asio::awaitable<std::vector<corvane::AgentConfig>> reload_config(corvane::KernelParts kernel,
                                                                        corvane::config::ConfigDir config_dir,
                                                                        const corvane::ToolLoaders& loaders);

struct ReloadOutcome {
    std::vector<corvane::AgentConfig> templates;
    // No template parsed and the kernel kept the ones it had: what was built
    // from the templates before (cron jobs, routes) stays as it is too.
    bool kept_previous = false;
};
boost::asio::awaitable<ReloadOutcome> reload_config_outcome(corvane::KernelParts kernel,
                                                            corvane::config::ConfigDir config_dir,
                                                            const corvane::ToolLoaders& loaders);

// A step that runs after the agents were reloaded (workflows and cron jobs,
// site, custom routes), given the templates the reload installed.
using ReloadStep = std::function<boost::asio::awaitable<void>(const std::vector<corvane::AgentConfig>&)>;

// A step of the reload sequence. One that does not depend on the agent
// templates (`always`) runs also when the reload kept the previous ones.
struct PlanStep {
    ReloadStep run;
    bool always = false;
    PlanStep(ReloadStep step, bool always_run = false) : run(std::move(step)), always(always_run) {}
};

// The reload sequence run by the file watcher and the repository poll: the
// agent reload, then each step in order; when the reload kept the previous
// templates only the `always` steps run.
ReloadPlan make_reload_plan(corvane::KernelParts kernel, corvane::config::ConfigDir config_dir,
                            std::shared_ptr<const corvane::ToolLoaders> loaders, std::vector<PlanStep> steps);

}  // namespace brenlow::config
