/*
 * Watches feeds and plugin sources and starts a conversation when new items appear. start_monitors
 * builds one context per spec and spawns run_monitor, which calls poll_once on a fixed time grid.
 * Each poll reads the cursor, asks the source for what came after it, runs the kernel on the
 * formatted items, delivers a report to the sinks and then stores the new cursor. Store and plugin
 * calls go through run_blocking, so they do not hold up the coroutine's thread.
 */
#include "brenlow/monitor/monitor.hpp"
#include "brenlow/text/replace.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brenlow/outbound/kernel_reach.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

namespace brenlow::monitor {

namespace log = corvane::log;
using corvane::Err;

namespace {

constexpr std::string_view kTarget = "brenlow::monitor";

// Without a store the cursor comes from memory and is lost when the process ends. An empty
// optional is no error: it means nothing was recorded yet, which poll_once treats as a first poll.
boost::asio::awaitable<corvane::Result<std::optional<std::string>>> read_cursor(const MonitorContext& monitor) {
    if (!monitor.store) co_return *monitor.memory_cursor;
    auto work = [store = monitor.store, name = monitor.name] { return store->get_cursor(name); };
    co_return co_await corvane::platform::run_blocking(std::move(work));
}

boost::asio::awaitable<corvane::Result<void>> write_cursor(const MonitorContext& monitor, std::string cursor) {
    if (!monitor.store) {
        *monitor.memory_cursor = std::move(cursor);
        co_return corvane::Result<void>{};
    }
    // The work owns a store pointer and copies of its strings, so it does not depend on the
    // context while it runs on another thread.
    auto work = [store = monitor.store, name = monitor.name, cursor = std::move(cursor)] {
        return store->set_cursor(name, cursor);
    };
    co_return co_await corvane::platform::run_blocking(std::move(work));
}

}  // namespace

// Builds one Markdown list line per item, with newlines between lines but none at the end. Title A
// with link u gives - [A](u), and title B without a link gives - B.
std::string format_items(const std::vector<FeedItem>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        if (items[i].link.empty()) {
            out += "- " + items[i].title;
        } else {
            out += "- [" + items[i].title + "](" + items[i].link + ")";
        }
    }
    return out;
}

corvane::Result<std::shared_ptr<PluginSource>> PluginSource::create(const std::string& kind,
                                                                    const corvane::Json& config) {
    auto handle = corvane::plugin_host::PluginRegistry::instance().create_source(kind, config);
    if (!handle) return Err{handle.error()};
    return std::make_shared<PluginSource>(std::move(*handle));
}

// The parameter is already moved from when name_ is set, so the name is read through handle_.
// Members are initialised in declaration order, so handle_ has to be declared before name_.
PluginSource::PluginSource(std::shared_ptr<corvane::plugin_host::PluginSourceHandle> handle)
    : handle_(std::move(handle)), name_(handle_->name()) {}

// Runs the plugin's blocking poll off the coroutine's thread. The lambda holds its own handle,
// which keeps the plugin source alive until the call returns, and converts the plugin's items to
// feed items there.
boost::asio::awaitable<corvane::Result<PollResult>> PluginSource::poll(std::optional<std::string> cursor) {
    auto work = [handle = handle_, cursor = std::move(cursor)]() -> corvane::Result<PollResult> {
        auto polled = handle->poll(cursor);
        if (!polled) return Err{polled.error()};
        PollResult result;
        result.cursor = std::move(polled->cursor);
        for (auto& item : polled->items)
            result.items.push_back({std::move(item.guid), std::move(item.title), std::move(item.link),
                                    std::move(item.description)});
        return result;
    };
    co_return co_await corvane::platform::run_blocking(std::move(work));
}

boost::asio::awaitable<corvane::Result<void>> poll_once(const MonitorContext& monitor) {
    auto cursor = co_await read_cursor(monitor);
    if (!cursor) co_return Err{cursor.error()};
    // With no stored cursor the source's present content is only recorded as seen, so a new
    // monitor does not trigger on old items.
    const bool catch_up = !cursor->has_value();
    auto polled = co_await monitor.source->poll(*cursor);
    if (!polled) co_return Err{polled.error()};
    if (catch_up || polled->items.empty()) {
        // Nothing to hand over: what the source gave counts as seen.
        auto stored = co_await write_cursor(monitor, polled->cursor);
        if (!stored) co_return Err{stored.error()};
        if (catch_up) log::info(kTarget, "first poll — catching up, no trigger", {{"monitor", monitor.name}});
        co_return corvane::Result<void>{};
    }
    log::info(kTarget, "monitor triggered by new items",
              {{"monitor", monitor.name}, {"new_items", polled->items.size()}});
    // A copy, since the context is const and its prompt is needed again at the next poll.
    std::string prompt = monitor.prompt;
    prompt = brenlow::text::replace_all(prompt, "{{items}}", format_items(polled->items));

    // Locked only after the poll, when there is work for the kernel. If it has shut down, the
    // cursor stays where it was.
    const std::optional<corvane::KernelParts> kernel = monitor.kernel.lock();
    if (!kernel) co_return Err{std::string("the kernel has shut down")};
    const auto& conversations = kernel->conversations;
    // Built from the name alone, so it is the same at each poll: news gives monitor:news.
    const std::string session_id = "monitor:" + monitor.name;
    // The cursor moves only once the items were handled: a failure before
    // that offers them again at the next poll.
    auto created = co_await conversations->create_session(session_id, monitor.template_, std::nullopt, std::nullopt);
    if (!created) co_return Err{created.error().to_string()};
    const corvane::Pid pid = created->first;
    auto sent = co_await conversations->send_message(pid, corvane::Message::user(std::move(prompt)));
    // Logged here and returned as success, so run_monitor does not warn a second time. The cursor
    // is not written, so the items come up again.
    if (!sent) {
        log::warn(kTarget, "monitor inject failed", {{"monitor", monitor.name}, {"error", sent.error().to_string()}});
        co_return corvane::Result<void>{};
    }
    auto outcome = co_await kernel->runner->run_and_collect(pid, std::nullopt);
    outbound::RunReport report;
    report.producer = "monitor";
    report.source = monitor.name;
    report.template_ = monitor.template_;
    // The way the run ended goes into the report and does not decide whether the cursor moves.
    report.status = std::string(corvane::status_text(outcome.ended.status()));
    report.answer = std::move(outcome.text);
    report.session_id = session_id;
    report.pid = pid.short_str();
    // Micros to dollars: 2500000 becomes 2.5.
    report.cost_usd = static_cast<double>(outcome.cost_micros) / 1'000'000.0;
    const outbound::SinkReach reach = outbound::sink_reach(*kernel);
    // Sinks are served one after another, so a slow one delays the cursor write and the next poll.
    for (const auto& sink : monitor.notify) co_await outbound::deliver(reach, sink, report);
    auto stored = co_await write_cursor(monitor, polled->cursor);
    if (!stored) co_return Err{stored.error()};
    co_return corvane::Result<void>{};
}

// Loops without a normal end. Taking the shared pointer by value keeps the context alive for the
// detached coroutine.
boost::asio::awaitable<void> run_monitor(std::shared_ptr<const MonitorContext> monitor) {
    log::info(kTarget, "monitor started", {{"monitor", monitor->name}, {"source", monitor->source->describe()}});
    // Polls are at least 10 seconds apart, even when poll_secs is 0.
    const std::uint64_t period_secs = std::max<std::uint64_t>(monitor->poll_secs, 10);
    // A period past the clock's range: one poll at start, none after.
    constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600;
    const auto period = std::chrono::seconds(static_cast<std::int64_t>(std::min(period_secs, kLongest)));
    const auto start = corvane::platform::mono_now();
    std::int64_t tick = 0;
    while (true) {
        auto done = co_await poll_once(*monitor);
        // A failed poll is only logged; the loop goes on and tries again at the next tick.
        if (!done) log::warn(kTarget, "monitor poll failed", {{"monitor", monitor->name}, {"error", done.error()}});
        // Missed ticks are dropped: the next poll waits for the next tick.
        const auto elapsed = corvane::platform::mono_now() - start;
        const std::int64_t passed = elapsed / period;
        // Ticks are counted from the start, so poll time does not add drift. With a 60 second
        // period, a first poll that ends at 130 seconds has passed 2 ticks, so the next is tick 3,
        // at 180. The tick + 1 part keeps the count rising even if the clock reads slightly before
        // the last tick.
        tick = std::max(tick + 1, passed + 1);
        co_await corvane::platform::sleep_until(corvane::platform::saturating_add(start, period * tick));
    }
}

corvane::Result<std::vector<MonitorSpec>> load_monitors(const std::string& path) {
    return load_monitors_file(path);
}

namespace {
constexpr std::string_view kStartTarget = "brenlow";
}

// A null result is valid and means cursors are kept in memory. An empty path asks for that; a
// failed open is logged and leads to the same, so monitors still start.
std::shared_ptr<MonitorStore> open_monitor_store(const std::string& path) {
    if (path.empty()) return nullptr;
    auto opened = MonitorStore::open(path);
    if (opened) return std::move(*opened);
    log::error(kStartTarget, "failed to open monitor store — cursors won't persist", {{"error", opened.error()}});
    return nullptr;
}

// Specs are copied into each context, so the list may go away after this returns. All monitors
// share the one store, where cursors are kept by monitor name.
void start_monitors(const corvane::KernelParts& kernel, std::shared_ptr<MonitorStore> store,
                    const std::vector<MonitorSpec>& specs, boost::asio::any_io_executor executor) {
    for (const auto& spec : specs) {
        auto context = std::make_shared<MonitorContext>();
        if (auto* rss = std::get_if<SourceSpec::Rss>(&spec.source.value)) {
            context->source = std::make_shared<RssSource>(rss->url, build_http_client());
        } else if (auto* plugin = std::get_if<SourceSpec::Plugin>(&spec.source.value)) {
            auto source = PluginSource::create(plugin->kind, plugin->config);
            if (!source) {
                log::warn(kStartTarget, "plugin source failed to load — skipping monitor",
                          {{"monitor", spec.name}, {"error", source.error()}});
                // Only this monitor is dropped; the remaining specs are still started.
                continue;
            }
            context->source = std::move(*source);
        }
        context->name = spec.name;
        context->template_ = spec.template_;
        context->prompt = spec.prompt;
        context->notify = spec.notify;
        context->poll_secs = spec.poll_secs;
        context->kernel = kernel;
        context->store = store;
        // The context is moved away here, so the log line below takes the name from the spec.
        boost::asio::co_spawn(executor, run_monitor(std::move(context)), boost::asio::detached);
        log::info(kStartTarget, "Monitor started: " + spec.name);
    }
}

}  // namespace brenlow::monitor
