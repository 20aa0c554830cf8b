/*
 * Obtains a server, plays the scenarios found on disk against it and writes up the outcome.
 * run_program connects to or starts the server and hands it to run_bench, whose coroutine spawns
 * one task per selected scenario. Each task sends one message into a channel when it ends, and the
 * same coroutine takes these messages out again, which both bounds the tasks in progress and
 * gathers the results. The server is shut down after the last message and before the report is
 * built.
 */
#include "loadwren/driver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "corvane/async/mpsc.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/unicode.hpp"
#include "loadwren/bench_files.hpp"
#include "loadwren/report.hpp"
#include "loadwren/scenario_run.hpp"
#include "loadwren/text_checks.hpp"

namespace loadwren {

namespace asio = boost::asio;

namespace {

// What a scenario task hands back: its results, or nothing when it ended abnormally.
using Finished = std::optional<std::vector<TurnResult>>;

}  // namespace

asio::awaitable<int> run_bench(const BenchOptions& options, ServerHandle server, std::filesystem::path root) {
    // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto discover = [root] { return discover_bench_files(root); };
    auto entries = co_await corvane::platform::run_blocking(std::move(discover));
    std::size_t available = 0;
    for (const auto& e : entries) available += e.scenarios.size();
    print_out(banner_text(options, entries.size(), available));

    const auto start = std::chrono::steady_clock::now();
    auto ex = co_await asio::this_coro::executor;
    auto [done_tx, done_rx] = corvane::async::make_unbounded<Finished>();
    std::vector<TurnResult> collected;
    std::uint64_t started = 0;
    std::size_t in_progress = 0;
    // The only reader of the channel. The counter and the results are touched by this coroutine
    // alone, so they need no lock. A nullopt from a task that threw still lowers the counter;
    // otherwise the final wait would never end. Results pile up in order of finishing.
    auto collect_one = [&]() -> asio::awaitable<void> {
        auto finished = co_await done_rx.recv();
        --in_progress;
        if (finished && *finished) {
            print_turn(**finished);
            for (auto& r : **finished) collected.push_back(std::move(r));
        }
    };

    bool limit_reached = false;
    for (auto& entry : entries) {
        if (limit_reached) break;
        if (!options.agent_filter.empty() &&
            corvane::util::unicode_lower(entry.model).find(options.agent_filter) == std::string::npos)
            continue;
        for (auto& scenario : entry.scenarios) {
            if (!name_matches(scenario.name, options.name_filter)) continue;
            // Tested after both filters, so only matching scenarios use up the limit: with max 2
            // and three matches, the third sets the flag that also ends the outer loop.
            if (options.max != 0 && started >= options.max) {
                limit_reached = true;
                break;
            }
            ++started;
            while (in_progress >= options.parallel) co_await collect_one();
            ++in_progress;
            asio::co_spawn(asio::make_strand(ex),
                           run_scenario(server.base_url, entry.model, std::move(scenario), options.timeout),
                           [tx = done_tx](std::exception_ptr failure, std::vector<TurnResult> results) mutable {
                               if (failure) tx.send(std::nullopt);
                               else tx.send(std::move(results));
                           });
        }
    }
    // A task that ended abnormally is passed over here too, so that no
    // finished scenario's results are lost.
    while (in_progress > 0) co_await collect_one();
    // Taken before the shutdown, so the time the server needs to stop is not counted.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    co_await shutdown_server(server);

    // started may exceed the scenarios seen in the results, since one that ended abnormally adds
    // no turns.
    BenchReport report = build_report(options.args, started, elapsed, std::move(collected));
    print_out(summary_line(report));
    const std::string text = report_text(report);
    const std::string name = report_file_name();
    // text is captured by reference; it outlives the write because this frame waits for it below.
    auto write = [path = root / name, &text] {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    };
    co_await corvane::platform::run_blocking(std::move(write));
    print_out("  Report \u2192 " + name + "\n");
    co_return 0;
}

asio::awaitable<int> run_program(BenchOptions options, ServerSlot* started) {
    std::optional<ServerHandle> server;
    if (options.url) {
        server = co_await connect_server(*options.url);
    } else {
        auto got = co_await start_server(options.port, started);
        if (!got) {
            auto [message, child] = std::move(got.error());
            // child is null when spawning itself failed; stop_child accepts that.
            co_await stop_child(child);
            message += "\n";
            std::fwrite(message.data(), 1, message.size(), stderr);
            co_return 101;
        }
        server = std::move(*got);
    }
    std::error_code ec;
    auto root = std::filesystem::current_path(ec);
    if (ec) root = ".";
    co_return co_await run_bench(options, std::move(*server), root);
}

}  // namespace loadwren
