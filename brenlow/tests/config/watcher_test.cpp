/*
 * Drives the config watcher in two ways: with scripted FsWatchItem values sent through a channel
 * into run_config_watcher, and with real file changes under a temporary folder given to
 * start_config_watcher. The reload coroutine of each ReloadPlan loads nothing; it counts its
 * calls, and the tests compare that count with the number of change bursts. Channel tests stop by
 * emptying the sender, which closes the channel and ends the watcher task, so io.run() can return.
 * The real-folder test bounds its waits with run_for instead. Timing is real, so pauses must stay
 * clearly below or above the quiet period they are set against.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>

#include "brenlow/config/watcher.hpp"
#include "corvane/log/log.hpp"

using namespace brenlow::config;
using corvane::platform::FsEvent;
using corvane::platform::FsWatchError;
using corvane::platform::FsWatchItem;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

FsEvent ev(FsEvent::Kind kind, std::string path, FsEvent::ModifyKind m = FsEvent::ModifyKind::Any) {
    return FsEvent{kind, m, {fs::path(path)}};
}

// Feeds scripted items with pauses into the batching task and counts reloads.
struct Script {
    // The pause comes after the item is sent, not before it. A step without an item sends nothing
    // and only waits.
    struct Step {
        std::optional<FsWatchItem> item;
        std::chrono::milliseconds pause{0};
    };
    std::vector<Step> steps;

    // Returns the number of reloads after the channel has closed. It blocks in real time for the
    // sum of the pauses plus the final 200 ms. Context, channel and counter are made anew on each
    // call, so one run leaves nothing behind for the next.
    int run(corvane::log::CaptureSink* logs = nullptr) {
        boost::asio::io_context io;
        auto [tx, rx] = corvane::async::make_unbounded<FsWatchItem>();
        int reloads = 0;
        ReloadPlan plan{[&]() -> boost::asio::awaitable<void> {
            ++reloads;
            co_return;
        }};
        // The last argument is the quiet period. Against 50 ms, script pauses of 0, 10 or 30 ms
        // keep a batch open, while 150 ms closes it.
        boost::asio::co_spawn(io, run_config_watcher(std::move(rx), "/cfg", plan, 50ms), boost::asio::detached);
        // co_spawn keeps the lambda object until its coroutine ends, so the sender it owns and its
        // references stay usable across the waits.
        boost::asio::co_spawn(
            io,
            [&, sender = std::move(tx)]() mutable -> boost::asio::awaitable<void> {
                boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
                for (auto& s : steps) {
                    if (s.item) sender.send(*s.item);
                    t.expires_after(s.pause);
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
                t.expires_after(200ms);  // let the last quiet period pass
                co_await t.async_wait(boost::asio::use_awaitable);
                sender = {};  // close the channel: the task ends
            },
            boost::asio::detached);
        io.run();
        return reloads;
    }
};

}  // namespace

// Metadata and access events open no batch, but may fall inside one: Create at 0, Access at 30 and
// Metadata at 60 ms give one reload. An error closes the open batch at once, so Create, error,
// Create without any pause gives two.
TEST(ConfigWatcher, BatchesAndIgnoredKinds) {
    using K = FsEvent::Kind;
    using M = FsEvent::ModifyKind;
    struct Case {
        const char* name;
        Script script;
        int reloads;
    } cases[] = {
        {"editor save in steps", {{{ev(K::Create, "/cfg/a/x.tmp"), 10ms}, {ev(K::Modify, "/cfg/a/x.tmp", M::Data), 10ms},
                                   {ev(K::Modify, "/cfg/a/agent.yaml", M::Name), 0ms}}}, 1},
        {"metadata only", {{{ev(K::Modify, "/cfg/a/agent.yaml", M::Metadata), 0ms}, {ev(K::Access, "/cfg/x"), 0ms}}}, 0},
        {"two batches", {{{ev(K::Remove, "/cfg/a"), 150ms}, {ev(K::Create, "/cfg/b"), 0ms}}}, 2},
        {"ignored kinds extend the quiet period", {{{ev(K::Create, "/cfg/a"), 30ms}, {ev(K::Access, "/cfg/a"), 30ms},
                                                     {ev(K::Modify, "/cfg/a", M::Metadata), 0ms}}}, 1},
        {"an error alone reloads nothing", {{{FsWatchItem(FsWatchError{"overflow"}), 0ms}}}, 0},
        {"an error cuts the quiet period", {{{ev(K::Create, "/cfg/a"), 0ms}, {FsWatchItem(FsWatchError{"x"}), 0ms},
                                              {ev(K::Create, "/cfg/b"), 0ms}}}, 2},
    };
    for (auto& c : cases) EXPECT_EQ(c.script.run(), c.reloads) << c.name;
}

// The first two changes are 10 ms apart and share a batch; the third comes 150 ms later and starts
// another. Only the first batch touches server.yaml, hence one warning, and that warning does not
// replace the reload.
TEST(ConfigWatcher, ServerYamlChangeWarnsOncePerBatch) {
    corvane::log::ScopedCapture logs;
    using K = FsEvent::Kind;
    Script s{{{ev(K::Modify, "/cfg/server.yaml", FsEvent::ModifyKind::Data), 10ms},
              {ev(K::Create, "/cfg/agents/x"), 150ms},
              {ev(K::Create, "/cfg/agents/y"), 0ms}}};
    EXPECT_EQ(s.run(), 2);
    EXPECT_EQ(logs->count("/cfg/server.yaml changed — restart required to apply server settings."), 1u);
    EXPECT_EQ(logs->count("Config change detected — reloading"), 2u);
}

TEST(ConfigWatcher, RealDirectoryOneReloadPerBurst) {
    // The process id keeps test processes that run at the same time apart; the removal below
    // clears what an earlier process with the same id may have left.
    fs::path root = fs::temp_directory_path() / ("corvane-watch-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "agents" / "a");
    boost::asio::io_context io;
    int reloads = 0;
    ReloadPlan plan{[&]() -> boost::asio::awaitable<void> {
        ++reloads;
        co_return;
    }};
    auto watcher = start_config_watcher(root, plan, io.get_executor(), 100ms);
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the rename.
    std::ofstream(root / "agents" / "a" / "agent.yaml.tmp") << "name: a\n";
    fs::rename(root / "agents" / "a" / "agent.yaml.tmp", root / "agents" / "a" / "agent.yaml");
    fs::create_directories(root / "agents" / "b" / "tools");
    std::ofstream(root / "agents" / "b" / "tools" / "t.yaml") << "kind: x\n";
    // The four changes above fall into one 100 ms quiet period and must count as one burst.
    // run_for returns after 600 ms even when the watcher still has work waiting.
    io.run_for(600ms);
    EXPECT_EQ(reloads, 1);
    fs::permissions(root / "agents" / "a" / "agent.yaml", fs::perms::owner_read, fs::perm_options::replace);
    io.run_for(400ms);
    EXPECT_EQ(reloads, 1);  // a permissions change alone
    std::ofstream(root / "agents" / "b" / "tools" / "t.yaml", std::ios::app) << "more: 1\n";  // a folder made later
    io.run_for(600ms);
    EXPECT_EQ(reloads, 2);
    // The watcher goes first, so that removing the tree below is not one more watched change.
    watcher.value().reset();
    io.run_for(100ms);
    fs::remove_all(root);
}

// The reload does not take the gate itself: whoever calls it must hold a permit, as the polling
// loop below does. The test shows that the watcher takes the same gate.
TEST(ConfigWatcher, ReloadsFromWatcherAndPollNeverOverlap) {
    boost::asio::io_context io;
    int running = 0, most = 0, reloads = 0;
    ReloadPlan plan{[&]() -> boost::asio::awaitable<void> {
        ++reloads;
        // The count stays raised across the 80 ms wait. A second reload that started meanwhile
        // would therefore record 2, even though one thread runs everything.
        most = std::max(most, ++running);
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 80ms);
        co_await t.async_wait(boost::asio::use_awaitable);
        --running;
    }};
    auto [tx, rx] = corvane::async::make_unbounded<FsWatchItem>();
    boost::asio::co_spawn(io, run_config_watcher(std::move(rx), "/cfg", plan, 10ms), boost::asio::detached);
    // What the repository poll does after each sync, three times in a row.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                // The permit lives to the end of the loop body, so it covers the whole reload and
                // is given up before the next pass.
                auto permit = co_await plan.gate->acquire();
                co_await plan.reload();
            }
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        io,
        [&, sender = std::move(tx)]() mutable -> boost::asio::awaitable<void> {
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
            for (int i = 0; i < 3; ++i) {
                sender.send(ev(FsEvent::Kind::Create, "/cfg/agents/a" + std::to_string(i)));
                t.expires_after(60ms);
                co_await t.async_wait(boost::asio::use_awaitable);
            }
            t.expires_after(600ms);
            co_await t.async_wait(boost::asio::use_awaitable);
            sender = {};
        },
        boost::asio::detached);
    io.run();
    // The poll makes three reloads. Events that arrive while the watcher is busy may merge into
    // one batch, so its three events give two or three more.
    EXPECT_GE(reloads, 5);
    EXPECT_EQ(most, 1);
}
