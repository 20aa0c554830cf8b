/*
 * Creates, forks, links, finds and ends processes in the kernel's process table, and tells
 * listeners about it through events. A change is made inside a short callback on processes_, which
 * hands back copies of what is needed; events are awaited after the callback has returned. New
 * processes pass through insert_process, which gives them an event route, and then a Spawned event
 * goes out. Ended ones stay in the table as terminated rows, and the ending methods call
 * trim_terminated afterwards. A pid without a row shows up as an empty optional or as false, so
 * callers can pass one that has already gone.
 */
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

Pid Kernel::insert_process(Process process) {
    process.mark_ready();
    // The pid is copied out first because the process is moved into the table below.
    Pid pid = process.pid;
    auto [tx, rx] = async::make_broadcast<KernelEvent>(kEventChannelCapacity);
    // The receiving end made with the channel is dropped at once: only subscribers listen.
    event_channels_.insert(pid, EventRoute{std::move(tx), nullptr, std::make_shared<EventRoute::Watch>()});
    // The row goes in after its event route, so whoever finds the new pid in the table finds a
    // channel for it as well.
    processes_.insert(std::move(process));
    return pid;
}

std::optional<ProcessState> Kernel::process_state(const Pid& pid) const {
    return processes_.with_shared(pid, [](const Process& p) { return p.state; });
}

// The name lookup and the row check are separate calls, so a pid without a row at the second call
// is passed over. With several live processes of one name, the first one listed wins.
std::optional<Pid> Kernel::find_process_by_name(const std::string& name) const {
    for (const Pid& pid : processes_.named(name))
        if (processes_.contains(pid)) return pid;
    return std::nullopt;
}

std::optional<Pid> Kernel::find_unbound_process_by_name(const std::string& name) const {
    // Whether `pid` or one of its ancestors is a session's process: a
    // sub-agent of a conversation holds that conversation too.
    auto in_session_tree = [&](Pid at) {
        std::set<Pid> seen;
        // The walk ends at a root, at a missing row, or at a pid seen before, so a cycle of parent
        // links cannot hold it. With A bound to a session, B its child and C the child of B,
        // asking about C visits C, B, A and gives true.
        for (std::optional<Pid> next = at; next && seen.insert(*next).second;) {
            if (sessions_->session_of_pid(*next)) return true;
            // The table wraps the parent, itself optional, in a second optional; value_or folds
            // "no row" and "no parent" into the same empty value.
            next = processes_.with_shared(*next, [](const Process& p) { return p.parent; }).value_or(std::nullopt);
        }
        return false;
    };
    for (const Pid& pid : processes_.named(name))
        if (processes_.contains(pid) && !in_session_tree(pid)) return pid;
    return std::nullopt;
}

// Writes no state itself: the caller has already changed the row and passes both values in, and
// this announces the change. Equal states give no event.
boost::asio::awaitable<void> Kernel::set_state(const Pid& pid, ProcessState from, ProcessState to) {
    if (from == to) co_return;
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(
        events::StateChange{pid, id.session_id, id.user_id, from.to_string(), to.to_string(), platform::utc_now()});
    co_await emit_event(std::move(ev));
}

boost::asio::awaitable<void> Kernel::block_process(const Pid& pid, std::string reason) {
    auto old = processes_.with(pid, [&](Process& p) {
        // The previous state is copied before it is overwritten, in the same callback, so the
        // event names the state that was really replaced.
        ProcessState prev = p.state;
        p.state = ProcessState::blocked(reason);
        return prev;
    });
    if (!old) co_return;
    co_await set_state(pid, std::move(*old), ProcessState::blocked(reason));
    co_await emit_process_event(pid, std::move(reason));
}

// The result tells whether the pid has a row, not whether anything was reset: a live process is
// left as it is and still gives true. Output and exit reason are cleared with the state so that an
// earlier run's result is not taken for the next one's.
bool Kernel::reset_terminated(const Pid& pid) {
    return processes_.with(pid, [](Process& p) {
        if (p.state.is_terminated()) {
            p.state = ProcessState::ready();
            p.output.reset();
            p.exit_reason.reset();
        }
    });
}

// The link is kept on both rows because both directions are walked: find_unbound_process_by_name
// climbs by parent and descendants goes down by children. The two rows are changed one after the
// other, not in nested callbacks.
void Kernel::set_parent(const Pid& pid, const std::optional<Pid>& parent) {
    processes_.with(pid, [&](Process& p) { p.parent = parent; });
    if (!parent) return;
    processes_.with(*parent, [&](Process& p) {
        p.children.add(pid);
    });
}

void Kernel::pin_model_config(const Pid& pid, std::string name) {
    processes_.with(pid, [&](Process& p) { p.model_config = std::move(name); });
}

// A schema has two effects: tool_offered_to then offers job_done even if it is not in the tool
// list, and complete_job checks the arguments of job_done against it.
void Kernel::set_output_schema(const Pid& pid, std::optional<Json> schema) {
    processes_.with(pid, [&](Process& p) { p.output_schema = std::move(schema); });
}

// Walks breadth first and leaves the root out of the result. A root R with children A and B, where
// A has a child C, gives A, B, C. An unknown root gives an empty list.
std::vector<Pid> Kernel::descendants(const Pid& root) const {
    std::vector<Pid> out;
    auto root_children = processes_.with_shared(root, [](const Process& p) { return p.children.to_vector(); });
    if (!root_children) return out;
    // A visited set keeps the walk finite when parent links form a cycle.
    std::unordered_set<Pid> seen{root};
    std::deque<Pid> queue(root_children->begin(), root_children->end());
    while (!queue.empty()) {
        Pid next = queue.front();
        queue.pop_front();
        if (!seen.insert(next).second) continue;
        // The pid is listed before its row is read, so a child whose row is gone still appears;
        // callers must cope with that.
        out.push_back(next);
        auto kids = processes_.with_shared(next, [](const Process& p) { return p.children.to_vector(); });
        if (kids) queue.insert(queue.end(), kids->begin(), kids->end());
    }
    return out;
}

bool Kernel::tool_offered_to(const Pid& pid, const std::string& tool) const {
    return processes_
        .with_shared(pid,
                     [&](const Process& p) {
                         if (std::find(p.tools.begin(), p.tools.end(), tool) != p.tools.end()) return true;
                         return tool == "job_done" && p.output_schema.has_value();
                     })
        .value_or(false);
}

boost::asio::awaitable<KernelResult<Pid>> Kernel::spawn_process(SpawnSpec spec) {
    // These fields are read before the spec is moved into Process::create; afterwards it must not
    // be read.
    const bool inherit = spec.inherit_budget;
    const bool workflow_root = spec.workflow_root;
    const bool pinned_like_parent = spec.pinned_like_parent;
    std::optional<std::string> model = std::move(spec.model);
    Process child = Process::create(std::move(spec), workflow_root);
    const Pid pid = child.pid;
    const std::optional<Pid> parent = child.parent;
    const std::string name = child.name;
    // Sharing the group makes the child draw on the parent's budget. If the parent has no row, the
    // child keeps the group it was created with.
    if (inherit && parent) {
        auto link = processes_.with_shared(*parent, [](const Process& p) { return p.budget_group; });
        if (link) {
            child.budget_group = *link;
            log::debug(kKernelLogTarget, "child inherits budget group",
                       {{"pid", pid.short_str()}, {"parent", log_full(parent)}, {"group", log_full(*link)}});
        }
    }
    if (workflow_root)
        child.state = ProcessState::running();
    else
        child.mark_ready();
    // The parent lists the child before the child's own row exists, which the walks tolerate
    // because they treat a missing row as having no children.
    if (parent)
        processes_.with(*parent, [&](Process& p) {
            p.children.add(pid);
        });
    if (workflow_root)
        log::info(kKernelLogTarget, "spawned workflow process",
                  {{"pid", pid.short_str()}, {"display_name", name}, {"parent", log_full(parent)}});
    else
        log::info(kKernelLogTarget, "spawned process",
                  {{"pid", pid.short_str()}, {"name", name}, {"parent", log_full(parent)}});
    insert_process(std::move(child));
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(events::Spawned{pid, id.session_id, id.user_id, name, parent, platform::utc_now()});
    co_await emit_event(std::move(ev));
    if (pinned_like_parent && parent) {
        auto pinned = processes_.with_shared(*parent, [](const Process& p) { return p.model_config; });
        // Two levels are tested: the parent's row was found, and that parent has a pin. Otherwise
        // the child stays unpinned.
        if (pinned && *pinned) pin_model_config(pid, **pinned);
    }
    if (model && !util::is_blank(*model)) processes_.with(pid, [&](Process& p) { p.model = *model; });
    co_return pid;
}

boost::asio::awaitable<Pid> ProcessControl::spawn_workflow_process(std::string name, std::optional<Pid> parent) {
    SpawnSpec spec;
    spec.name = std::move(name);
    spec.max_context_tokens = 1;
    spec.parent = parent;
    spec.workflow_root = true;
    // value() relies on the spawn giving a pid; Kernel::spawn_process has no failing return.
    co_return (co_await spawn_process(std::move(spec))).value();
}

boost::asio::awaitable<void> Kernel::terminate(const Pid& pid, std::int32_t exit_code) {
    const ProcessState to = ProcessState::terminated(exit_code);
    // The test and the write share one callback, so of two callers ending the same process one
    // gets the old state and the other an empty value. The first exit code stands, and the events
    // go out once.
    auto from = processes_.with(pid, [&](Process& p) -> std::optional<ProcessState> {
        if (p.state.is_terminated()) return std::nullopt;
        ProcessState old = p.state;
        p.state = to;
        return old;
    });
    // The outer optional is empty when the row is missing, the inner one when the process had
    // already terminated.
    if (!from || !*from) co_return;
    co_await set_state(pid, std::move(**from), to);
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(events::Terminated{pid, id.session_id, id.user_id, exit_code, platform::utc_now()});
    co_await emit_event(std::move(ev));
    trim_terminated();
}

boost::asio::awaitable<KernelResult<Pid>> Kernel::fork_process(const Pid& source, std::string name) {
    // The copy is built inside one read of the source, so it shows the source at a single moment,
    // and it is inserted after that read has ended.
    auto copy = processes_.with_shared(source, [&](const Process& p) {
        Process c = Process::fork(p, name);
        c.mark_ready();
        return std::make_shared<Process>(std::move(c));
    });
    if (!copy) co_return Err{KernelError::process_not_found(source)};
    const Pid pid = (*copy)->pid;
    processes_.with(source, [&](Process& p) { p.children.add(pid); });
    log::info(kKernelLogTarget, "forked process", {{"child_pid", pid.short_str()}, {"parent", source.short_str()}});
    insert_process(std::move(**copy));
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(events::Spawned{pid, id.session_id, id.user_id, name, source, platform::utc_now()});
    co_await emit_event(std::move(ev));
    co_return pid;
}

boost::asio::awaitable<KernelResult<std::size_t>> Kernel::kill_process_tree(const Pid& pid) {
    if (!processes_.contains(pid)) co_return Err{KernelError::process_not_found(pid)};
    // Descendants come first and the root last. The list is a snapshot: children added during the
    // awaits below are not in it.
    std::vector<Pid> order = descendants(pid);
    order.push_back(pid);
    std::size_t count = 0;
    for (const Pid& p : order) {
        // Each row is tested again when its turn comes, since the awaits between rows let other
        // work run. Rows that are missing or already terminated are neither counted nor announced:
        // a root with two children, one already ended, gives a count of 2 and two events.
        bool killed = processes_
                          .with(p,
                                [](Process& proc) {
                                    if (proc.state.is_terminated()) return false;
                                    proc.state = ProcessState::terminated(9);
                                    // It stays in the table for a while; the copy of
                                    // its conversation its requests were written
                                    // from goes now.
                                    proc.context.forget_written();
                                    return true;
                                })
                          .value_or(false);
        if (!killed) continue;
        ++count;
        EventIdentity id = sessions_->identity_of(p);
        KernelEvent ev(events::Terminated{p, id.session_id, id.user_id, 9, platform::utc_now()});
        co_await emit_event(std::move(ev));
    }
    log::info(kKernelLogTarget, "killed process tree", {{"root_pid", pid.short_str()}, {"count", count}});
    if (count > 0) trim_terminated();
    co_return count;
}

}  // namespace corvane
