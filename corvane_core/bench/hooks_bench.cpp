// The cost of the turn hooks, each beside a baseline:
// - a user message sent through the inject and escalation hooks and a Rhai
//   script hook, against a process without hooks;
// - recall's candidate selection over 200 facts of one scope, against the
//   plain SELECT of those rows;
// - the FAQ overlap scoring of 5 candidates, against five token_similarity calls.
//
//   build/release/bin/corvane_core_bench --benchmark_filter=Hook
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/duckdb/collect.hpp"
#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/hooks/script_hook.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text_tokens.hpp"

#include "bench_dir.hpp"

using namespace corvane;

namespace {

using bench::BenchDir;

// Runs one awaitable to its end on a context of its own, blocking the caller. T cannot be void,
// because the result passes through std::optional<T>.
template <class T>
T run(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io,
        [](boost::asio::awaitable<T> a, std::optional<T>& o) -> boost::asio::awaitable<void> {
            // The awaitable and the result slot come in as parameters, which the coroutine frame
            // keeps. Captures would live in the temporary lambda, which is gone before io.run()
            // resumes the body.
            o.emplace(co_await std::move(a));
        }(std::move(aw), out),
        [](std::exception_ptr e) {
            // Rethrown here, the exception leaves through io.run(), so the empty optional below is
            // never dereferenced.
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

// Both variants do the same setup, hook registration included. Only the hook names in the spawn
// spec differ, so the gap between the two results is the cost of running the hooks.
void send_messages(benchmark::State& state, bool hooked) {
    BenchDir dir;
    const std::string script_path = dir.file("tag.rhai");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is compiled.
    std::ofstream(script_path) << "fn before_user_message(ctx, msg) {\n"
                                  "    #{ replace_message: #{ role: \"user\", content: msg.content + \" [\" + ctx.agent + \"]\" } }\n"
                                  "}\n";
    config::ScriptHookConfig script_config;
    script_config.name = "tag";
    auto script = script_engine::Script::compile(script_path, script_config.max_operations);
    if (!script.ok()) {
        state.SkipWithError(script.error().c_str());
        return;
    }
    auto kernel = std::make_shared<Kernel>();
    config::InjectConfig inject;
    inject.messages = {{"system", "Answer about {{question}} briefly."}};
    config::EscalateConfig escalate;
    escalate.message = "Write to help@example.org";
    escalate.off_topic_keywords = {"погода", "курс валют", "weather forecast"};
    std::vector<HookEntry> entries;
    // The names given to these entries are the ones spec.hooks lists below; change them together.
    entries.push_back(HookEntry{std::string("inject"), Json::object(), std::make_shared<hooks::InjectHook>(inject)});
    entries.push_back(
        HookEntry{std::string("escalate"), Json::object(), std::make_shared<hooks::EscalateHook>(escalate)});
    entries.push_back(HookEntry{std::string("tag"), Json::object(),
                                std::make_shared<hooks::ScriptHook>(std::move(*script), script_config)});
    // Returns a dummy int because run() needs a value. The kernel and entries are parameters for
    // the same lifetime reason as in run().
    run([](std::shared_ptr<Kernel> k, std::vector<HookEntry> e) -> boost::asio::awaitable<int> {
        co_await k->hooks().register_hooks(std::move(e));
        co_return 0;
    }(kernel, std::move(entries)));
    SpawnSpec spec;
    spec.name = "agent";
    if (hooked) spec.hooks = {"inject", "escalate", "tag"};
    Pid pid = run(kernel->spawn_process(spec)).value();
    for (auto _ : state) {
        auto sent = run(kernel->send_message(pid, Message::user("Сколько стоит доставка в Ригу на завтра?")));
        benchmark::DoNotOptimize(sent);
        // With the clock stopped, the context is cut back to its first message, so messages from
        // earlier iterations do not pile up and slow later sends.
        state.PauseTiming();
        kernel->with_process_mut(pid, [](Process& p) { p.context.messages.resize(1); });
        state.ResumeTiming();
    }
}

void BM_HookSendMessageInjectEscalateScript(benchmark::State& state) { send_messages(state, true); }
void BM_HookSendMessageBaseline(benchmark::State& state) { send_messages(state, false); }

// dir is declared before hook so that it is destroyed after it: this reference to the hook is
// released before the directory with its database is removed.
struct RecallSetup {
    BenchDir dir;
    std::shared_ptr<hooks::MemoryHook> hook;
    RecallSetup() {
        config::MemoryConfig cfg;
        cfg.db_path = dir.file("memory.db");
        hook = hooks::MemoryHook::open(cfg, "bench").value();
        // Topics repeat every 17 facts and importance cycles through 0.0 to 0.9, while the item
        // numbers are all distinct. The recall query's topic3 is in 12 facts (3, 20, up to 190);
        // item42 is in none, as i would have to be 518.
        for (int i = 0; i < 200; ++i)
            hook->upsert_fact("u", "The user fact number " + std::to_string(i) + " mentions topic" +
                                       std::to_string(i % 17) + " and item" + std::to_string(i * 7919 % 1000),
                              (i % 10) / 10.0);
    }
};

// The setup is built before the loop, so opening the database and storing the facts are not timed.
void BM_HookRecallCandidates(benchmark::State& state) {
    RecallSetup s;
    for (auto _ : state) benchmark::DoNotOptimize(s.hook->recall_candidates("u", "Tell me about topic3 and item42"));
}

// Uses its own copy of the same 200 facts and reads them by scope alone, without the message text
// that recall_candidates gets.
void BM_HookRecallPlainSelect(benchmark::State& state) {
    RecallSetup s;
    for (auto _ : state) {
        auto rows = s.hook->connection().with(std::vector<duckdb::MemoryRow>{}, [](duckdb::SharedConnectionPtr& db) {
            auto conn = db->lock();
            // The parameter is the same "u" the setup stored the facts under. Rows are collected
            // inside the callback, while conn is still held.
            auto r = conn->query(
                "SELECT id, content, importance, CAST(created_at AS VARCHAR) FROM memories WHERE scope_key = ? AND "
                "COALESCE(stale, 0) = 0 ORDER BY id DESC",
                {std::string("u")});
            return r.ok() ? duckdb::collect_memory_rows(*r) : std::vector<duckdb::MemoryRow>{};
        });
        benchmark::DoNotOptimize(rows);
    }
}

// Shared by both FAQ benchmarks, so they compare the same pairs. The first candidate has most of
// its words in common with kQuestion; the Russian one brings in non-ASCII text.
const std::vector<hooks::faq_cache::Candidate> kCandidates = {
    {"How do I reset my password?", ""},
    {"Where can I find the invoice for my last order?", ""},
    {"Как изменить адрес доставки заказа?", ""},
    {"Do you ship to Latvia and Estonia?", ""},
    {"What are your opening hours on public holidays?", ""},
};
const std::string kQuestion = "How can I reset the password of my account?";

void BM_HookFaqOverlapScores(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hooks::faq_cache::overlap_scores(kQuestion, kCandidates));
}

// One iteration makes five calls, one per candidate, so its time compares directly with a single
// overlap_scores call over the whole list.
void BM_HookFaqTokenSimilarityTimesFive(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& c : kCandidates) benchmark::DoNotOptimize(token_similarity(kQuestion, c.question));
}

}  // namespace

BENCHMARK(BM_HookSendMessageInjectEscalateScript);
BENCHMARK(BM_HookSendMessageBaseline);
BENCHMARK(BM_HookRecallCandidates);
BENCHMARK(BM_HookRecallPlainSelect);
BENCHMARK(BM_HookFaqOverlapScores);
BENCHMARK(BM_HookFaqTokenSimilarityTimesFive);
