// A for_each step: one run of its nested steps per array element, at most
// `concurrency` at a time, interleaved on the run's own strand.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "brenlow/workflow/engine.hpp"
#include "brenlow/workflow/events.hpp"
#include "brenlow/workflow/values.hpp"
#include "corvane/async/mpsc.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::Json;

namespace {

// Items finish in any order, so each report carries its index, by which the results are put back
// into array order.
struct ItemFinished {
    std::size_t index = 0;
    corvane::Result<WorkflowEngine::ItemDone, std::string> outcome;
};
using FinishedSender = corvane::async::UnboundedSender<ItemFinished>;

// The index counts from zero: the third element gives "for_each item 2: ..." before the error.
std::string item_error(std::size_t index, const std::string& error) {
    return "for_each item " + std::to_string(index) + ": " + error;
}

// The raw pointers stay usable because run_for_each, whose arguments they refer to, waits for as
// many reports as there are items. The element and the snapshot are owned by the task itself.
boost::asio::awaitable<void> item_task(WorkflowEngine* engine, const ForEachStep* step, std::size_t index, Json value,
                                       std::shared_ptr<const Json> snapshot, const RunIdentity* run,
                                       FinishedSender done) {
    auto outcome = co_await engine->run_for_each_item(*step, index, std::move(value), *snapshot, *run);
    done.send(ItemFinished{index, std::move(outcome)});
}

}  // namespace

// Each item works on its own copy of the context, with its own status list and its own session
// scope, so items running at the same time do not see each other's changes.
boost::asio::awaitable<corvane::Result<WorkflowEngine::ItemDone, std::string>> WorkflowEngine::run_for_each_item(
    const ForEachStep& step, std::size_t index, Json value, const Json& snapshot, const RunIdentity& run) {
    const auto kernel = kernel_.lock();
    if (!kernel) co_return Err{item_error(index, "the kernel has shut down")};
    Json context = snapshot;
    // With item "file" over ["a","b"], the nested steps of index 1 read "b" under "file".
    set_context_key(context, step.item, std::move(value));
    std::vector<WorkflowStepStatus> statuses;
    RunScope scope = RunScope::create();
    const std::optional<std::string> parent = step.id;
    auto walked = co_await run_steps(step.steps, context, statuses, scope, run, parent);
    // Comes before the check of walked, so the sessions of a failed item are released as well.
    co_await scope.release(*kernel);
    if (!walked) co_return Err{item_error(index, walked.error())};
    co_return ItemDone{index, std::move(context), std::move(statuses)};
}

boost::asio::awaitable<WorkflowEngine::StepOutcome> WorkflowEngine::run_for_each(
    const Step& step, Json& context, std::vector<WorkflowStepStatus>& statuses, const RunIdentity& run,
    const std::optional<std::string>& parent_step_id) {
    const auto& each = std::get<Step::ForEach>(step.value);
    const auto kernel = kernel_.lock();
    if (!kernel) co_return Err{std::string("the kernel has shut down")};
    co_await emit_step_started(*kernel, run, step, parent_step_id, 0);

    std::optional<std::string> error;
    Json results = Json::array();
    std::vector<WorkflowStepStatus> gathered;
    // A bad path or a value of another type only sets error and does not return, so that the
    // started event above still gets its finished event below.
    auto found = resolve_path(context, each.over);
    if (!found) {
        error = "for_each '" + each.id + "': cannot resolve '" + each.over + "'";
    } else if (!found->is_array()) {
        error = "for_each '" + each.id + "': '" + each.over + "' is not an array";
    } else {
        Json items = std::move(*found);
        std::size_t count = items.size();
        // Elements beyond max_items are not run: 10 elements with max_items 3 give 3 items. A
        // larger limit changes nothing.
        if (each.max_items && *each.max_items < count) count = static_cast<std::size_t>(*each.max_items);
        // With a concurrency of 0 no item would start, and the loop below would wait for a report
        // that never comes.
        const std::uint64_t limit = std::max<std::uint64_t>(each.concurrency, 1);
        // One read-only copy, taken before the first item starts and shared by all of them.
        auto snapshot = std::make_shared<const Json>(context);
        auto [tx, rx] = corvane::async::make_unbounded<ItemFinished>();
        const auto executor = co_await boost::asio::this_coro::executor;
        std::size_t started = 0;
        // Must be called only while started is below count; each call takes the next element,
        // which is moved out once.
        auto start_next = [&] {
            const std::size_t index = started++;
            // item_task reports its own outcome, and the completion handler adds a report only
            // when the task ended in an exception. The loop below counts on getting one report for
            // each item.
            boost::asio::co_spawn(executor, item_task(this, &each, index, std::move(items[index]), snapshot, &run, tx),
                                  [tx, index](std::exception_ptr failure) mutable {
                                      if (failure)
                                          tx.send(ItemFinished{index, Err{item_error(index, "the item run failed")}});
                                  });
        };
        while (started < count && started < limit) start_next();
        std::vector<ItemFinished> outcomes;
        outcomes.reserve(count);
        // Every report makes room for one more item. With 5 items and a limit of 2, items 0 and 1
        // start at once and the next three reports start 2, 3 and 4. A failed item does not stop
        // the others; all are run.
        while (outcomes.size() < count) {
            auto next = co_await rx.recv();
            if (!next) break;
            outcomes.push_back(std::move(*next));
            if (started < count) start_next();
        }
        // The failure that finished first decides.
        for (auto& o : outcomes)
            if (!o.outcome) {
                error = std::move(o.outcome.error());
                break;
            }
        if (!error) {
            // Sorted only now, since the search for the error relies on the order of finishing.
            // From here on, entry i of results belongs to element i.
            std::sort(outcomes.begin(), outcomes.end(),
                      [](const ItemFinished& a, const ItemFinished& b) { return a.index < b.index; });
            for (auto& o : outcomes) {
                // A result is the whole context as the item left it, not just the output of its
                // last step.
                results.push_back(std::move(o.outcome->context));
                for (auto& s : o.outcome->statuses) gathered.push_back(std::move(s));
            }
        }
    }

    if (!error && each.collect.is_object()) {
        // The templates read from this copy, so "results" does not stay in the run's context and
        // no collected key sees another one from the same pass.
        Json render_context = context;
        set_context_key(render_context, "results", results);
        std::vector<std::string> keys;
        for (auto it = each.collect.begin(); it != each.collect.end(); ++it) keys.push_back(it.key());
        // A fixed order makes the reported error the same each time when several templates fail.
        std::sort(keys.begin(), keys.end());
        for (const auto& key : keys) {
            auto rendered = render_value(each.collect.at(key), render_context);
            if (!rendered) {
                error = std::move(rendered.error());
                break;
            }
            set_context_key(context, key, std::move(*rendered));
        }
    }

    if (error) {
        // The event gets a copy of the error, which is still needed for the return value.
        co_await emit_step_finished(*kernel, run, step, "error", parent_step_id, error, std::nullopt, 0);
        co_return Err{std::move(*error)};
    }
    const std::string at = corvane::util::format_rfc3339_offset(corvane::platform::utc_now());
    // The step's own status comes before those of its items. The results can be moved now, because
    // collect has already worked on a copy.
    statuses.push_back(WorkflowStepStatus{each.id, "success", std::move(results), std::nullopt, 0, at, at});
    for (auto& s : gathered) statuses.push_back(std::move(s));
    co_await emit_step_finished(*kernel, run, step, "success", parent_step_id, std::nullopt, std::nullopt, 0);
    co_return StepOutcome{};
}

}  // namespace brenlow::workflow
